// Writes from a scan's callback that change what the scan reads through.
// A scan of a key index turns its row ids into rows through the directory
// of the table's time index; a callback that empties the table drops that
// directory, and the scan, still under way, goes on through the copy it
// holds: every later row id resolves to nothing, never to a freed page or
// freed memory (ASan's use-after-free is the failure).
#include <gtest/gtest.h>

#include <set>

#include "DB/core/condition.h"
#include "DB/core/query.h"
#include "DB/core/row_codec.h"
#include "core/db_fixture.h"

namespace orvl::core {
namespace {

TEST_F(DbTest, AWriteFromAScansCallbackThatDropsTheTimeDirectoryLeavesTheScanItsCopy) {
  const struct {
    const char* why;
    page::IndexType kind;
  } cases[] = {
      {"through a secondary tree", page::IndexType::kBTree},
      {"through a compose index, whose own directory the emptying drops too", page::IndexType::kCompose},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::filesystem::remove(path_);
    auto db = OpenDb();
    ASSERT_NE(db, nullptr);
    db->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    auto made = db->CreateTable("t", {{types::kInt64, "_ts"}, {types::kInt64, "Tag"}});
    ASSERT_TRUE(made.ok());
    Table* t = *made;
    ASSERT_TRUE(t->CreateIndex("ts", page::IndexType::kTime, {0}).ok());
    ASSERT_TRUE(t->CreateIndex("tag", c.kind, {1}).ok());
    constexpr std::uint64_t kRows = 300;
    auto insert = [&](std::uint64_t ts) {
      const std::vector<types::FieldValue> row = {{"_ts", ts}, {"Tag", ts}};
      ASSERT_TRUE(t->InsertRow(row).ok()) << ts;
    };
    // Late times too, so that the directory knows rows on several pages.
    for (std::uint64_t ts = 1; ts <= kRows; ++ts) insert(ts % 2 == 0 ? ts : kRows * 2 - ts);
    ASSERT_TRUE(db->Commit().ok());

    std::set<std::uint64_t> seen;
    bool emptied = false;
    const util::Status scan =
        Query(*t).Where(Ge("Tag", std::uint64_t{0}, types::kInt64)).Scan([&](const Row& r) {
          seen.insert(std::get<std::uint64_t>(r[0].value));
          if (!emptied) {
            emptied = true;
            for (std::uint64_t ts = 1; ts <= kRows; ++ts) {
              EXPECT_TRUE(t->DeleteRow("ts", util::U64ToBE(ts % 2 == 0 ? ts : kRows * 2 - ts)).ok()) << ts;
            }
            // The index is empty; the next write lets its directory go.
            insert(10 * kRows);
          }
          return true;
        });
    ASSERT_TRUE(scan.ok()) << scan.message();
    // The first row, and perhaps the one the callback inserted; none of the
    // deleted ones after the first.
    EXPECT_LE(seen.size(), 2u);
    for (std::uint64_t ts : seen) EXPECT_TRUE(ts == 2 || ts == 10 * kRows) << ts;
    const std::vector<Row> left = [&] {
      std::vector<Row> rows;
      EXPECT_TRUE(Query(*t).Scan([&](const Row& r) {
                    rows.push_back(r);
                    return true;
                  }).ok());
      return rows;
    }();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(std::get<std::uint64_t>(left[0][0].value), 10 * kRows);
    ASSERT_TRUE(db->Close().ok());
  }
}

// A table "t" of `_id` and `Tag`, keyed by its primary index "pk", with
// kPageRows rows whose Tag is their id: one data page, in a database that
// commits at once when its threshold is reached. Null on a failure, which
// the checks report.
constexpr std::uint64_t kPageRows = 40;
Table* OnePageTable(DB& db) {
  db.SetAutoCommitDelay(std::chrono::nanoseconds(0));
  auto made = db.CreateTable("t", {{types::kInt64, "_id"}, {types::kInt64, "Tag"}});
  if (!made.ok()) {
    ADD_FAILURE() << made.status().message();
    return nullptr;
  }
  Table* t = *made;
  EXPECT_TRUE(t->CreateIndex("pk", page::IndexType::kPrimary, {0}).ok());
  for (std::uint64_t i = 1; i <= kPageRows; ++i) {
    const std::vector<types::FieldValue> row = {{"Tag", i}};
    EXPECT_TRUE(t->InsertRow(row).ok()) << i;
  }
  return t;
}

// Sets every row's Tag of OnePageTable to its id + 1000, in place.
void RewriteEveryTag(Table& t) {
  for (std::uint64_t id = 1; id <= kPageRows; ++id) {
    const std::vector<types::FieldValue> row = {{"Tag", id + 1000}};
    EXPECT_TRUE(t.UpdateRow("pk", util::U64ToBE(id), row).ok()) << id;
  }
}

// A full scan hands its rows out from the page it pinned. A callback that
// rewrites the rows still ahead on that page (in place, same length), with
// the pool's copy of the page dirty or clean, must not change what the
// scan hands out: every row comes out as the scan first read it.
TEST_F(DbTest, AFullScanHandsOutRowsAsItReadThemWhileItsCallbackRewritesThem) {
  for (const bool dirty_before : {false, true}) {
    SCOPED_TRACE(dirty_before ? "the page dirty before the scan" : "the page clean before the scan");
    std::filesystem::remove(path_);
    auto db = OpenDb();
    ASSERT_NE(db, nullptr);
    Table* t = OnePageTable(*db);
    ASSERT_NE(t, nullptr);
    if (!dirty_before) {
      ASSERT_TRUE(db->Commit().ok());
    }

    std::vector<std::uint64_t> tags;
    const util::Status scan = Query(*t).Scan([&](const Row& r) {
      tags.push_back(std::get<std::uint64_t>(r[1].value));
      if (tags.size() == 1) {
        RewriteEveryTag(*t);
      }
      return true;
    });
    ASSERT_TRUE(scan.ok()) << scan.message();
    ASSERT_EQ(tags.size(), kPageRows);
    for (std::uint64_t i = 0; i < kPageRows; ++i) EXPECT_EQ(tags[i], i + 1) << "row " << i + 1;
    // The rewrites themselves took.
    auto after = t->SearchByIndex("pk", util::U64ToBE(kPageRows));
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(std::get<std::uint64_t>((*after)[1].value), kPageRows + 1000);
    ASSERT_TRUE(db->Close().ok());
  }
}

// The same scan run where its pages are lent on a count rather than shared
// (inside a write: here the row writer of an insert), and a callback that
// commits as well as rewrites: the commit takes the pool's copies while the
// scan holds one, and the pool must keep the lent copy as it was until the
// scan lets go of it. The rows come out as first read, and the rewrites and
// the inserted row are in the file after a reopen.
TEST_F(DbTest, AScanInsideAWriteKeepsItsPageThroughRewritesAndCommitsOfItsCallback) {
  const struct {
    const char* why;
    bool in_write;
    bool commit;
  } cases[] = {
      {"inside a write, rewritten", true, false},
      {"inside a write, rewritten and committed", true, true},
      {"inside a read, rewritten and committed", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::filesystem::remove(path_);
    auto db = OpenDb();
    ASSERT_NE(db, nullptr);
    Table* t = OnePageTable(*db);
    ASSERT_NE(t, nullptr);

    std::vector<std::uint64_t> tags;
    const auto scan = [&] {
      const util::Status s = Query(*t).Scan([&](const Row& r) {
        tags.push_back(std::get<std::uint64_t>(r[1].value));
        if (tags.size() == 1) {
          RewriteEveryTag(*t);
          if (c.commit) {
            EXPECT_TRUE(db->Commit().ok());
          }
        }
        // A page of the scan rewritten again after the commit.
        if (tags.size() == kPageRows / 2) {
          const std::vector<types::FieldValue> row = {{"Tag", std::uint64_t{7}}};
          EXPECT_TRUE(t->UpdateRow("pk", util::U64ToBE(kPageRows), row).ok());
        }
        return true;
      });
      EXPECT_TRUE(s.ok()) << s.message();
    };
    if (c.in_write) {
      const std::vector<types::FieldValue> extra = {{"Tag", std::uint64_t{5000}}};
      ASSERT_TRUE(t->InsertRowWith([&](const Table::NewRow& row) {
                     scan();
                     core::SerializeRowInto(row.schema, extra, row.bytes);
                     return util::Status();
                   }).ok());
    } else {
      scan();
    }
    ASSERT_EQ(tags.size(), kPageRows);
    for (std::uint64_t i = 0; i < kPageRows; ++i) EXPECT_EQ(tags[i], i + 1) << "row " << i + 1;
    ASSERT_TRUE(db->Close().ok());

    db = OpenDb();
    ASSERT_NE(db, nullptr);
    t = db->FindTable("t");
    ASSERT_NE(t, nullptr);
    for (std::uint64_t id = 1; id <= kPageRows; ++id) {
      auto got = t->SearchByIndex("pk", util::U64ToBE(id));
      ASSERT_TRUE(got.ok()) << id;
      EXPECT_EQ(std::get<std::uint64_t>((*got)[1].value), id == kPageRows ? 7 : id + 1000) << id;
    }
    auto extra = t->SearchByIndex("pk", util::U64ToBE(kPageRows + 1));
    EXPECT_EQ(extra.ok(), c.in_write) << "the row the writer filled in";
    if (extra.ok()) {
      EXPECT_EQ(std::get<std::uint64_t>((*extra)[1].value), 5000u);
    }
    ASSERT_TRUE(db->Close().ok());
  }
}


// A scan through a key index resolves each row id through the table's
// primary index; a callback that creates more indexes grows the registry
// under it, and the scan must go on finding every row.
TEST_F(DbTest, IndexesCreatedFromAScansCallbackLeaveTheScanWhole) {
  auto db = OpenDb();
  ASSERT_NE(db, nullptr);
  db->SetAutoCommitDelay(std::chrono::nanoseconds(0));
  auto made = db->CreateTable("t", {{types::kInt64, "Id"}, {types::kInt64, "Tag"}, {types::kInt64, "Other"}});
  ASSERT_TRUE(made.ok());
  Table* t = *made;
  ASSERT_TRUE(t->CreateIndex("id", page::IndexType::kPrimary, {0}).ok());
  ASSERT_TRUE(t->CreateIndex("tag", page::IndexType::kBTree, {1}).ok());
  constexpr std::uint64_t kRows = 500;
  for (std::uint64_t i = 1; i <= kRows; ++i) {
    const std::vector<types::FieldValue> row = {{"Tag", i}, {"Other", i % 7}};
    ASSERT_TRUE(t->InsertRow(row).ok()) << i;
  }
  ASSERT_TRUE(db->Commit().ok());
  std::set<std::uint64_t> seen;
  int made_indexes = 0;
  const util::Status scan =
      Query(*t).Where(Ge("Tag", std::uint64_t{0}, types::kInt64)).Scan([&](const Row& r) {
        seen.insert(std::get<std::uint64_t>(r[1].value));
        if (seen.size() % 50 == 1 && made_indexes < 8) {
          const std::string name = "other" + std::to_string(made_indexes++);
          EXPECT_TRUE(t->CreateIndex(name, page::IndexType::kBTree, {2}).ok()) << name;
        }
        return true;
      });
  ASSERT_TRUE(scan.ok()) << scan.message();
  EXPECT_EQ(made_indexes, 8);
  EXPECT_EQ(seen.size(), kRows);
  ASSERT_TRUE(db->Close().ok());
}

}  // namespace
}  // namespace orvl::core
