// The auto-commit timer's thread against the program's thread: a write loop
// of row inserts with a delay short enough that timer commits fall between
// them, Close racing a pending or running timer commit, and writers, queries
// and schema changes on several threads at once. Run under the
// thread sanitizer (ORVL_TSAN) as well as in the ordinary test build.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "DB/core/page/page_buf.h"
#include "DB/core/query.h"
#include "core/table_agreement.h"
#include "testutil/deadline.h"
#include "db_fixture.h"
#include "testutil/mem_handle.h"

namespace orvl::core {
namespace {

using namespace std::chrono_literals;

Table* PeopleWithIndexes(DB& db) { return CreatePeople(db, {{"dept", page::IndexType::kBTree, 1}}); }

std::vector<types::FieldValue> Row(std::uint64_t id) {
  return {{"_id", id}, {"Dept", util::Bytes(16, static_cast<std::uint8_t>(id))}, {"Age", std::int32_t{1}}};
}

TEST_F(DbTest, TimerCommitsBetweenTheRowsOfAWriteLoop) {
  auto db = OpenDb();
  ASSERT_NE(db, nullptr);
  Table* t = PeopleWithIndexes(*db);
  db->SetAutoCommitDelay(200us);
  const std::uint64_t txn = db->GetDebugState().next_txn_id;
  constexpr std::uint64_t kRows = 400;
  for (std::uint64_t i = 0; i < kRows; ++i) {
    ASSERT_TRUE(t->InsertRow(Row(t->NextRowId())).ok());
    if (i % 50 == 0) std::this_thread::sleep_for(1ms);  // room for the timer to fire
  }
  EXPECT_GT(db->GetDebugState().next_txn_id, txn) << "the timer committed during the loop";
  ASSERT_TRUE(db->Close().ok());

  db = OpenDb();
  ASSERT_NE(db, nullptr);
  t = db->FindTable("People");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->TotalRows(), kRows);
  for (std::uint64_t id = 1; id <= kRows; ++id) EXPECT_TRUE(t->SearchByIndex("pk", IdKey(id)).ok()) << id;
}

TEST_F(DbTest, CloseStopsAPendingOrRunningTimerCommit) {
  for (int round = 0; round < 20; ++round) {
    auto db = OpenDb();
    ASSERT_NE(db, nullptr);
    Table* t = db->FindTable("People");
    if (t == nullptr) t = PeopleWithIndexes(*db);
    db->SetAutoCommitDelay(std::chrono::microseconds(50 * (round % 4)));  // 0 on every fourth round
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(t->InsertRow(Row(t->NextRowId())).ok());
    if (round % 2 == 1) std::this_thread::sleep_for(std::chrono::microseconds(60));
    ASSERT_TRUE(db->Close().ok());
  }
  auto db = OpenDb();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->FindTable("People")->TotalRows(), 100u);
}

// Writers, queries and schema changes on one table from four threads, with
// the timer committing between them and a small threshold committing inside
// them: every public table operation holds the database lock, so the thread
// sanitizer sees no race and the table ends consistent.
TEST_F(DbTest, WritersQueriesAndSchemaChangesRunTogether) {
  auto db = OpenDb();
  ASSERT_NE(db, nullptr);
  Table* t = PeopleWithIndexes(*db);
  db->SetAutoCommitDelay(100us);
  db->SetDirtyThreshold(8);
  constexpr int kPerWriter = 150;
  std::atomic<int> writers_done{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kPerWriter; ++i) {
        util::Result<std::uint64_t> id = t->InsertRow(Row(0));
        EXPECT_TRUE(id.ok()) << id.status().message();
        if (!id.ok()) break;
        if (i % 5 == 4) {
          EXPECT_TRUE(t->UpdateRow("pk", IdKey(*id), Row(*id)).ok());
        }
        if (i % 7 == 6 + w) {
          EXPECT_TRUE(t->DeleteRow("pk", IdKey(*id)).ok());
        }
      }
      ++writers_done;
    });
  }
  threads.emplace_back([&] {
    while (writers_done < 2) {
      Query q(*t);
      q.Where(Ge("Age", std::int32_t{0}, types::kInt32)).OrderBy("_id", true).Limit(20);
      EXPECT_TRUE(q.Find().ok());
      EXPECT_TRUE(Query(*t).Count().status.ok());
      (void)t->SearchByIndex("dept", util::Bytes(16, 3));
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; writers_done < 2; ++i) {
      // Each change adds a schema version, and the versions must fit the
      // table's schema area: a bounded number of changes.
      const std::string col = "Extra" + std::to_string(i / 2 % 3);
      if (i >= 40) {
        std::this_thread::yield();
      } else if (i % 2 == 0) {
        const util::Status s = t->AddField({types::kInt64, col});
        EXPECT_TRUE(s.ok()) << i << ": " << s.message();
      } else {
        const util::Status s = t->DropField(col);
        EXPECT_TRUE(s.ok()) << i << ": " << s.message();
      }
      if (i < 4) {
        EXPECT_TRUE(t->CreateIndex("age" + std::to_string(i), page::IndexType::kBTree, {2}).ok());
      }
      (void)t->GetActiveFieldNames();
      std::this_thread::sleep_for(200us);
    }
  });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(testing::Disagreement(*t), "");
  const std::uint64_t rows = t->TotalRows();
  ASSERT_TRUE(db->Close().ok());

  db = OpenDb();
  ASSERT_NE(db, nullptr);
  t = db->FindTable("People");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->TotalRows(), rows);
  EXPECT_EQ(testing::Disagreement(*t), "");
}

// Two reads on two threads hold the lock at once: each waits, inside its
// operation, until the other is inside too.
TEST_F(DbTest, ReadersRunSideBySide) {
  auto db = OpenDb();
  ASSERT_NE(db, nullptr);
  Table* t = PeopleWithIndexes(*db);
  for (std::uint64_t i = 1; i <= 50; ++i) ASSERT_TRUE(t->InsertRow(Row(i)).ok());
  const auto both_inside = [&](const std::function<void(const std::function<void()>&)>& second) {
    testutil::Meeting inside(2);
    bool met_in_scan = false, met_in_second = false;
    std::thread other([&] { second([&] { met_in_second = inside.Arrive(); }); });
    ASSERT_TRUE(Query(*t).Scan([&](const auto&) {
                   met_in_scan = inside.Arrive();
                   return false;
                 }).ok());
    other.join();
    EXPECT_TRUE(met_in_scan && met_in_second) << "the second read waited for the first";
  };
  // A scan beside a scan, a query's Find (through its sort) and a count:
  // each holds its read while it hands out a row.
  both_inside([&](const std::function<void()>& arrive) {
    (void)Query(*t).Scan([&](const auto&) {
      arrive();
      return false;
    });
  });
  both_inside([&](const std::function<void()>& arrive) {
    Query q(*t);
    q.OrderBy("Age");
    (void)q.Scan([&](const auto&) {
      arrive();
      return false;
    });
  });
  // Lookups, counts and finds from a second thread while the scan is inside.
  both_inside([&](const std::function<void()>& arrive) {
    EXPECT_TRUE(t->SearchByIndex("pk", IdKey(7)).ok());
    EXPECT_TRUE(t->SearchByIndex("dept", util::Bytes(16, 7)).ok());
    EXPECT_EQ(Query(*t).Count().count, 50);
    EXPECT_NE(db->FindTable("People"), nullptr);
    arrive();
  });
}

// Long full scans, which read their pages ahead, on several threads at once
// beside a writer: each scan hands out every row once, and only one of them
// at a time owns the read-ahead.
TEST_F(DbTest, LongScansOnSeveralThreadsAtOnce) {
  constexpr std::uint64_t kRows = 30000;  // well over the pages read-ahead needs
  {
    auto db = OpenDb();
    ASSERT_NE(db, nullptr);
    Table* t = PeopleWithIndexes(*db);
    for (std::uint64_t i = 1; i <= kRows; ++i) ASSERT_TRUE(t->InsertRow(Row(i)).ok());
    ASSERT_TRUE(db->CreateTable("Other", PeopleColumns()).ok());
    ASSERT_TRUE(db->Close().ok());
  }
  auto db = OpenDb();
  ASSERT_NE(db, nullptr);
  Table* t = db->FindTable("People");
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(db->FindTable("Other")->CreateIndex("pk", page::IndexType::kPrimary, {0}).ok());
  db->SetAutoCommitDelay(200us);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    Table* other = db->FindTable("Other");
    while (!stop) EXPECT_TRUE(other->InsertRow(Row(0)).ok());
  });
  std::vector<std::thread> scanners;
  for (int s = 0; s < 3; ++s) {
    scanners.emplace_back([&, s] {
      for (int round = 0; round < 3; ++round) {
        std::uint64_t rows = 0, ids = 0;
        const util::Status st = Query(*t).ScanEncoded([&](util::ByteView row) {
          ++rows;
          ids += util::LoadU64BE(row, 1);
          return true;
        });
        EXPECT_TRUE(st.ok()) << st.message();
        EXPECT_EQ(rows, kRows) << "scanner " << s;
        EXPECT_EQ(ids, kRows * (kRows + 1) / 2) << "scanner " << s;
      }
    });
  }
  for (std::thread& th : scanners) th.join();
  stop = true;
  writer.join();
  ASSERT_TRUE(db->Close().ok());
}

// A write from a scan's callback waits until its thread is the only reader
// and then runs; a second thread's callback that writes meanwhile is
// refused at once rather than waiting for the first for ever.
TEST_F(DbTest, AWriteFromAReadsCallbackRunsOnceItIsTheOnlyReader) {
  auto db = OpenDb();
  ASSERT_NE(db, nullptr);
  Table* t = PeopleWithIndexes(*db);
  for (std::uint64_t i = 1; i <= 10; ++i) ASSERT_TRUE(t->InsertRow(Row(i)).ok());
  testutil::Meeting inside(2);
  std::atomic<bool> first_writing{false};
  util::Status first, second;
  testutil::FinishesWithin(10000ms, [&] {
    std::thread other([&] {
      (void)Query(*t).Scan([&](const auto&) {
        inside.Arrive();
        while (!first_writing) std::this_thread::yield();
        std::this_thread::sleep_for(20ms);  // the first waits for this read by now
        second = t->UpdateRow("pk", IdKey(2), Row(2));
        return false;
      });
    });
    ASSERT_TRUE(Query(*t).Scan([&](const auto&) {
                   inside.Arrive();
                   first_writing = true;
                   first = t->UpdateRow("pk", IdKey(1), Row(1));
                   return false;
                 }).ok());
    other.join();
  });
  EXPECT_TRUE(first.ok()) << first.message();
  EXPECT_TRUE(second.Is(ErrWriteInRead)) << second.message();
  EXPECT_EQ(testing::Disagreement(*t), "");
}

// Another thread's drop of a table is a write: it waits for a scan of the
// table that is under way, so the scan never meets the drop between two of
// its steps and hands out every row.
TEST_F(DbTest, ADropFromAnotherThreadWaitsForAScanOfTheTable) {
  auto db = OpenDb();
  ASSERT_NE(db, nullptr);
  Table* t = PeopleWithIndexes(*db);
  constexpr int kRows = 2000;
  for (int i = 1; i <= kRows; ++i) ASSERT_TRUE(t->InsertRow(Row(static_cast<std::uint64_t>(i))).ok());
  ASSERT_TRUE(db->Commit().ok());
  std::atomic<bool> drop_returned{false};
  util::Status dropped;
  int seen = 0;
  bool returned_during_scan = false;
  util::Status scanned;
  testutil::FinishesWithin(10000ms, [&] {
    std::thread other;
    scanned = Query(*t).Scan([&](const auto&) {
      if (++seen == 5) {
        other = std::thread([&] {
          dropped = db->DropTable("People");
          if (dropped.ok()) dropped = db->Commit();
          drop_returned = true;
        });
        std::this_thread::sleep_for(20ms);  // the drop waits for this read by now
      }
      returned_during_scan = returned_during_scan || drop_returned;
      return true;
    });
    other.join();
  });
  EXPECT_TRUE(scanned.ok()) << scanned.message();
  EXPECT_EQ(seen, kRows);
  EXPECT_FALSE(returned_during_scan);
  EXPECT_TRUE(dropped.ok()) << dropped.message();
  EXPECT_EQ(db->FindTable("People"), nullptr);
}

// Close from a callback would wait for the lock its own operation holds, and
// so would the automatic commit that is due: it is refused, and the
// database closes as ever once the operation has returned.
TEST_F(DbTest, CloseFromAScanCallbackIsRefused) {
  auto db = OpenDb();
  ASSERT_NE(db, nullptr);
  Table* t = PeopleWithIndexes(*db);
  for (std::uint64_t i = 1; i <= 10; ++i) ASSERT_TRUE(t->InsertRow(Row(i)).ok());
  db->SetAutoCommitDelay(1ms);
  ASSERT_TRUE(t->InsertRow(Row(11)).ok());
  util::Status in_scan, in_nested;
  testutil::FinishesWithin(10000ms, [&] {
    ASSERT_TRUE(Query(*t).Scan([&](const auto&) {
                   std::this_thread::sleep_for(20ms);  // the timer waits for the lock now
                   in_scan = db->Close();
                   // Inside a write nested in the read as well.
                   (void)Query(*t).Count();
                   return false;
                 }).ok());
  });
  EXPECT_TRUE(in_scan.Is(ErrCloseInOperation)) << in_scan.message();
  EXPECT_EQ(t->TotalRows(), 11u);
  ASSERT_TRUE(db->Close().ok());
  db = OpenDb();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->FindTable("People")->TotalRows(), 11u);
}

}  // namespace
}  // namespace orvl::core
