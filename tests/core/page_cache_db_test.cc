// The clean-page cache seen through the database: whatever it holds, every
// answer is what the file and the pool hold. A cached page never outlives a
// write, a failed read, a commit or a drop; a budget too small for anything
// answers as a large one; readers that share the lock see whole pages.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "DB/core/query.h"
#include "db_fixture.h"
#include "testutil/must.h"

namespace orvl::core {
namespace {

using testutil::Must;

// Fails every read while armed; otherwise the real file.
class FailingReads final : public OsFile {
 public:
  FailingReads(std::unique_ptr<OsFile> base, std::shared_ptr<std::atomic<bool>> armed)
      : base_(std::move(base)), armed_(std::move(armed)) {}
  util::Status ReadAt(std::uint64_t offset, util::MutableByteView buf) override {
    if (armed_->load()) return util::Status::Error("injected read failure");
    return base_->ReadAt(offset, buf);
  }
  util::Status WriteAt(std::uint64_t offset, util::ByteView buf) override { return base_->WriteAt(offset, buf); }
  util::Status Sync() override { return base_->Sync(); }
  util::Result<std::uint64_t> Size() override { return base_->Size(); }
  util::Status Close() override { return base_->Close(); }

 private:
  std::unique_ptr<OsFile> base_;
  std::shared_ptr<std::atomic<bool>> armed_;
};

constexpr std::uint64_t kRows = 3000;  // some forty data pages

std::vector<types::FieldValue> Person(std::int32_t age) {
  return {{"Dept", util::ToBytes("d" + std::to_string(age))}, {"Age", age}};
}

std::int32_t AgeOf(const std::vector<types::FieldValue>& row) {
  for (const auto& v : row) {
    if (v.field_name == "Age") return std::get<std::int32_t>(v.value);
  }
  return -1;
}

class PageCacheDbTest : public DbTest {
 protected:
  std::unique_ptr<DB> Open(std::size_t cache_bytes) {
    OpenOptions o;
    o.page_cache_bytes = cache_bytes;
    o.wrap_file = [armed = armed_](std::unique_ptr<OsFile> base) -> std::unique_ptr<OsFile> {
      return std::make_unique<FailingReads>(std::move(base), armed);
    };
    return Must(DB::Open(path_, std::move(o)));
  }
  static Table* Fill(DB& db, const char* name, std::int32_t base) {
    Table* t = Must(db.CreateTable(name, PeopleColumns()));
    EXPECT_TRUE(t->CreateIndex("pk", page::IndexType::kPrimary, {0}).ok());
    for (std::uint64_t i = 1; i <= kRows; ++i) EXPECT_TRUE(t->InsertRow(Person(base + static_cast<std::int32_t>(i))).ok());
    return t;
  }
  static std::int32_t Age(Table& t, std::uint64_t id) {
    auto row = t.SearchByIndex("pk", IdKey(id));
    return row.ok() ? AgeOf(*row) : -1;
  }

  std::shared_ptr<std::atomic<bool>> armed_ = std::make_shared<std::atomic<bool>>(false);
};

// Every page a lookup cached is then written (a row update), committed,
// read again after a failed read of the file, and given up by a drop whose
// pages a new table takes: each read answers with the bytes of that moment.
TEST_F(PageCacheDbTest, ACachedPageNeverOutlivesItsBytes) {
  auto db = Open(pool::PageCache::kDefaultBudget);
  Table* t = Fill(*db, "People", 0);
  ASSERT_TRUE(db->Commit().ok());
  EXPECT_EQ(Age(*t, 1500), 1500);  // cached now

  ASSERT_TRUE(t->UpdateRow("pk", IdKey(1500), Person(-7)).ok());
  EXPECT_EQ(Age(*t, 1500), -7) << "a write";
  ASSERT_TRUE(db->Commit().ok());
  EXPECT_EQ(Age(*t, 1500), -7) << "a commit";

  // A page never cached yet: the failed read leaves nothing behind, and
  // the next read of it goes to the file.
  armed_->store(true);
  EXPECT_FALSE(t->SearchByIndex("pk", IdKey(2900)).ok()) << "the read must reach the file and fail";
  armed_->store(false);
  EXPECT_EQ(Age(*t, 2900), 2900) << "a failed read";

  ASSERT_TRUE(db->DropTable("People").ok());
  ASSERT_TRUE(db->Commit().ok());
  Table* u = Fill(*db, "Other", 100000);
  ASSERT_TRUE(db->Commit().ok());
  for (std::uint64_t id : {std::uint64_t{1}, std::uint64_t{1500}, std::uint64_t{2900}}) {
    EXPECT_EQ(Age(*u, id), 100000 + static_cast<std::int32_t>(id)) << "a drop, row " << id;
  }
  std::uint64_t rows = 0;
  ASSERT_TRUE(Query(*u).ScanEncoded([&](util::ByteView) { return ++rows, true; }).ok());
  EXPECT_EQ(rows, kRows) << "the scan met pages of the dropped table";
  ASSERT_TRUE(db->Close().ok());
  db = Open(pool::PageCache::kDefaultBudget);
  EXPECT_EQ(Age(*db->FindTable("Other"), 1500), 101500) << "after reopen";
}

// The same random work under a budget of a single page and under a large
// one gives the same answers, lookups and whole scans, before and after
// commits and a reopen.
TEST_F(PageCacheDbTest, ATinyBudgetAnswersAsALargeOne) {
  auto answers = [&](std::size_t budget) {
    std::filesystem::remove(path_);
    std::vector<std::int64_t> out;
    auto db = Open(budget);
    Table* t = Fill(*db, "People", 0);
    std::mt19937 rng(11);
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 400; ++i) {
        const std::uint64_t id = 1 + rng() % kRows;
        switch (rng() % 3) {
          case 0: out.push_back(Age(*t, id)); break;
          case 1: out.push_back(t->UpdateRow("pk", IdKey(id), Person(static_cast<std::int32_t>(rng() % 1000))).ok()); break;
          case 2: out.push_back(t->DeleteRow("pk", IdKey(id)).ok()); break;
        }
      }
      EXPECT_TRUE(Query(*t).ScanEncoded([&](util::ByteView row) {
                    out.push_back(static_cast<std::int64_t>(util::LoadU64BE(row, 0)));
                    return true;
                  }).ok());
      EXPECT_TRUE(db->Commit().ok());
      if (round == 1) {
        EXPECT_TRUE(db->Close().ok());
        db = Open(budget);
        t = db->FindTable("People");
      }
    }
    EXPECT_TRUE(db->Close().ok());
    return out;
  };
  const std::vector<std::int64_t> large = answers(pool::PageCache::kDefaultBudget);
  const std::vector<std::int64_t> tiny = answers(page::kPageSize);
  ASSERT_EQ(large.size(), tiny.size());
  EXPECT_TRUE(large == tiny) << "a tiny cache answered otherwise";
}

// Readers on several threads share the lock and a cache of two pages, so
// pages are evicted and read again under them all the time, while a
// writer changes rows: every row a reader sees is whole, its two columns
// from the same write.
TEST_F(PageCacheDbTest, ReadersSharingTheLockSeeWholePages) {
  auto db = Open(2 * page::kPageSize);
  Table* t = Fill(*db, "People", 0);
  ASSERT_TRUE(db->Commit().ok());
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  auto check = [&](const std::vector<types::FieldValue>& row) {
    const std::int32_t age = AgeOf(row);
    util::Bytes want = util::ToBytes("d" + std::to_string(age));
    want.resize(16, 0);
    for (const auto& v : row) {
      if (v.field_name == "Dept" && std::get<util::Bytes>(v.value) != want) ++torn;
    }
  };
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&, r] {
      std::mt19937 rng(r);
      while (!stop.load()) {
        auto row = t->SearchByIndex("pk", IdKey(1 + rng() % kRows));
        if (row.ok()) check(*row);
        if (rng() % 64 == 0) {
          (void)Query(*t).Limit(200).ScanEncoded([&](util::ByteView) { return true; });
        }
      }
    });
  }
  std::mt19937 rng(99);
  for (int i = 0; i < 300; ++i) {
    const auto age = static_cast<std::int32_t>(rng() % 100000);
    EXPECT_TRUE(t->UpdateRow("pk", IdKey(1 + rng() % kRows), Person(age)).ok());
    if (i % 50 == 0) {
      EXPECT_TRUE(db->Commit().ok());
    }
  }
  stop.store(true);
  for (std::thread& th : readers) th.join();
  EXPECT_EQ(torn.load(), 0);
  ASSERT_TRUE(db->Close().ok());
}

}  // namespace
}  // namespace orvl::core
