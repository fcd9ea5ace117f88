// The model layer's handle shared by threads: inserts that number their
// records, binders that change one table's schema, a Close from inside a
// callback, and writers, readers, binders and Close all at once, with what
// every thread saw succeed checked after a reopen. Run under the thread
// sanitizer as well as in the ordinary test build.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "DB/core/catalogue_errors.h"
#include "model/model_fixture.h"
#include "model/records.h"
#include "testutil/deadline.h"

namespace orvl::DB {
namespace {

using namespace std::chrono_literals;
using testrec::Employee;
using testrec::PersonV1;
using testrec::PersonV2;

Employee Emp(std::int64_t age, std::string name = "e") {
  Employee e;
  e.Name = std::move(name);
  e.Age = age;
  e.Score = age * 3;
  e.Dept = "d" + std::to_string(age % 7);
  return e;
}

TEST_F(ModelTest, InsertsThatNumberTheirRecordsFromManyThreadsAllSucceed) {
  // Each record's key is the row id its own insert took, whatever the
  // other threads insert meanwhile.
  Table<Employee> t = Bind<Employee>();
  constexpr int kThreads = 4, kPerThread = 3000;
  std::vector<std::vector<std::pair<std::uint64_t, std::int64_t>>> got(kThreads);
  std::atomic<int> failures{0};
  std::string first_failure;
  std::mutex failure_mu;
  std::vector<std::thread> threads;
  for (int w = 0; w < kThreads; ++w) {
    threads.emplace_back([&, w, t] {
      for (int i = 0; i < kPerThread; ++i) {
        Employee e = Emp(w * kPerThread + i);
        const util::Status s = t.Insert(e);
        if (!s.ok()) {
          if (failures++ == 0) {
            const std::lock_guard<std::mutex> l(failure_mu);
            first_failure = s.message();
          }
          continue;
        }
        got[w].emplace_back(e.base.ID, e.Age);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures, 0) << first_failure;

  Reopen();
  t = Bind<Employee>();
  std::set<std::uint64_t> keys;
  for (const auto& rows : got) {
    for (const auto& [key, age] : rows) {
      EXPECT_TRUE(keys.insert(key).second) << "key " << key << " given twice";
      util::Result<Employee> e = t.Find(key);
      ASSERT_TRUE(e.ok()) << key << ": " << e.status().message();
      EXPECT_EQ(e->Age, age) << key;
    }
  }
  EXPECT_EQ(keys.size(), static_cast<std::size_t>(kThreads * kPerThread));
  EXPECT_EQ(*t.Count(), kThreads * kPerThread);
}

TEST_F(ModelTest, BindersOfOneTableOnManyThreads) {
  // Two record types that disagree on a column, bound in turn from two
  // threads: every binding succeeds and reads the table it found. And
  // threads binding a table that does not exist yet: one creates it, the
  // others find it.
  constexpr int kRounds = 300;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        const util::Status s = w == 0 ? UseTable<PersonV1>(*db_, "person").status()
                                      : UseTable<PersonV2>(*db_, "person").status();
        if (!s.ok()) ++failures;
      }
    });
  }
  for (int w = 0; w < 6; ++w) {
    threads.emplace_back([&] {
      auto bound = UseTable<Employee>(*db_, "fresh");
      if (!bound.ok()) {
        ++failures;
        return;
      }
      Employee e = Emp(1);
      if (!bound->Insert(e).ok()) ++failures;
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  Table<Employee> fresh = Bind<Employee>("fresh");
  EXPECT_EQ(*fresh.Count(), 6);
}

TEST_F(ModelTest, CloseFromInsideACallbackIsRefusedWhileACommitIsDue) {
  // A pending automatic commit waits for the lock the callback holds; a
  // Close there would wait for that commit for ever.
  Table<Employee> t = Bind<Employee>();
  for (int i = 0; i < 20; ++i) {
    Employee e = Emp(i);
    ASSERT_TRUE(t.Insert(e).ok());
  }
  ASSERT_TRUE(db_->Commit().ok());
  db_->SetAutoCommitDelay(1ms);
  Employee late = Emp(99);
  ASSERT_TRUE(t.Insert(late).ok());  // the commit is due in 1 ms
  util::Status in_select;
  testutil::FinishesWithin(10000ms, [&] {
    ASSERT_TRUE(t.Select([&](Employee&) {
                   std::this_thread::sleep_for(20ms);  // the timer is waiting for the lock now
                   in_select = db_->Close();
                   return false;
                 }).ok());
  });
  EXPECT_TRUE(in_select.Is(core::ErrCloseInOperation)) << in_select.message();
  // Refused, it changed nothing: the database works and closes as ever.
  EXPECT_EQ(*t.Count(), 21);
  Reopen();
  EXPECT_EQ(*Bind<Employee>().Count(), 21);
}

// Writers, readers, binders and a Close, all on one handle. Each writer
// owns the records it inserts, so what it saw succeed says what the file
// must hold: after the Close every write that returned success is there.
TEST_F(ModelTest, WritersReadersBindersAndCloseTogether) {
  db_->SetAutoCommitDelay(200us);
  db_->SetDirtyThreshold(16);
  Table<Employee> t = Bind<Employee>();
  // Sixteen threads in all, with the binders below.
  constexpr int kWriters = 8, kReaders = 6, kBinders = 2;
  std::atomic<bool> closed{false};
  std::atomic<int> unexpected{0};
  std::mutex why_mu;
  std::string why;
  const auto fail = [&](const util::Status& s) {
    if (s.Is(core::ErrDatabaseClosed)) return;
    if (unexpected++ == 0) {
      const std::lock_guard<std::mutex> l(why_mu);
      why = s.message();
    }
  };
  // key -> age, per writer; absent once deleted.
  std::vector<std::map<std::uint64_t, std::int64_t>> expected(kWriters);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w, t] {
      std::mt19937 rng(w);
      auto& mine = expected[w];
      for (int i = 0; !closed; ++i) {
        const int action = static_cast<int>(rng() % 10);
        if (action < 6 || mine.empty()) {
          Employee e = Emp(i);
          const util::Status s = t.Insert(e);
          if (s.ok()) mine[e.base.ID] = e.Age; else fail(s);
        } else {
          auto it = mine.begin();
          std::advance(it, rng() % mine.size());
          if (action < 8) {
            Employee e = Emp(it->second + 1000);
            e.base.ID = it->first;
            const util::Status s = t.Update(e);
            if (s.ok()) it->second = e.Age; else fail(s);
          } else {
            const util::Status s = t.Delete(it->first);
            if (s.ok()) mine.erase(it); else fail(s);
          }
        }
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r, t] {
      for (std::uint64_t k = 1; !closed; ++k) {
        switch ((k + r) % 4) {
          case 0: {
            util::Result<Employee> e = t.Find(k % 500 + 1);
            if (!e.ok() && !e.status().Is(core::ErrFieldNotFound) && !e.status().Is(page::ErrNotFound)) fail(e.status());
            break;
          }
          case 1: {
            util::Result<std::int64_t> n = t.Count();
            if (!n.ok()) fail(n.status());
            break;
          }
          case 2: {
            auto rows = t.Where("Age", ">=", 1000).OrderBy("Age").Limit(5).Find();
            if (!rows.ok()) fail(rows.status());
            break;
          }
          default: {
            int seen = 0;
            const util::Status s = t.Select([&](Employee&) { return ++seen < 50; });
            if (!s.ok()) fail(s);
          }
        }
      }
    });
  }
  for (int b = 0; b < kBinders; ++b) {
    threads.emplace_back([&, b] {
      for (int i = b; !closed; ++i) {
        // The writers' table, bound again as it is, and a table of its own
        // whose schema goes back and forth.
        util::Status s = UseTable<Employee>(*db_).status();
        if (!s.ok()) fail(s);
        s = i % 2 == 0 ? UseTable<PersonV1>(*db_, "person").status() : UseTable<PersonV2>(*db_, "person").status();
        if (!s.ok()) fail(s);
      }
    });
  }
  std::this_thread::sleep_for(1500ms);
  const util::Status close = db_->Close();
  closed = true;
  for (std::thread& th : threads) th.join();
  EXPECT_TRUE(close.ok()) << close.message();
  EXPECT_EQ(unexpected, 0) << why;

  db_.reset();
  Reopen();
  t = Bind<Employee>();
  std::size_t rows = 0;
  for (const auto& mine : expected) {
    for (const auto& [key, age] : mine) {
      util::Result<Employee> e = t.Find(key);
      ASSERT_TRUE(e.ok()) << "row " << key << " a writer saw stored is gone: " << e.status().message();
      EXPECT_EQ(e->Age, age) << key;
      ++rows;
    }
  }
  EXPECT_GT(rows, 0u);
  EXPECT_EQ(*t.Count(), static_cast<std::int64_t>(rows)) << "rows no writer kept";
}

}  // namespace
}  // namespace orvl::DB
