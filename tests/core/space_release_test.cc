// Deletes give space back. Random inserts, updates and deletes through
// every kind of index of a Primary table and of a Time table, against an
// ordered-map model, over the in-memory page handle and over a real file
// with real closes and reopens. After each phase: the model, the full scan
// and every index agree; every page a table reaches is live and of its
// kind, none is named after it was freed, and every page ever handed out is
// either reached or on the free list, once. Repeated rounds of "insert N,
// delete those N" and a queue (insert one, delete the oldest) stop growing
// the file after their first rounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "DB/core/index/datapage/data_page.h"
#include "DB/core/query.h"
#include "core/catalogue_fixture.h"
#include "core/db_fixture.h"
#include "core/table_agreement.h"
#include "testutil/mem_pages.h"
#include "testutil/page_walk.h"

namespace orvl::core {
namespace {

enum class Kind { kPrimary, kTime };

struct Record {
  std::uint64_t key = 0;  // the Time table's _ts; the row id in a Primary table
  std::uint64_t dept = 0;
  std::int32_t age = 0;
  std::uint64_t code = 0;
  bool operator==(const Record&) const = default;
};
using Model = std::map<std::uint64_t, Record>;  // row id -> row

std::vector<types::FieldInfo> Columns(Kind kind) {
  return {{types::kInt64, kind == Kind::kTime ? "_ts" : "_id"},
          {types::kBytes16, "Dept"},
          {types::kInt32, "Age"},
          {types::kInt64, "Code"}};
}

Table* CreateTable(util::Result<Table*> made, Kind kind) {
  if (!made.ok()) {
    ADD_FAILURE() << made.status().message();
    return nullptr;
  }
  Table* t = *made;
  const page::IndexType row_index = kind == Kind::kTime ? page::IndexType::kTime : page::IndexType::kPrimary;
  EXPECT_TRUE(t->CreateIndex("key", row_index, {0}).ok());
  EXPECT_TRUE(t->CreateIndex("dept", page::IndexType::kBTree, {1}).ok());
  EXPECT_TRUE(t->CreateIndex("code", page::IndexType::kCompose, {3}).ok());
  return t;
}

// Unique values from a serial number, in no order: an odd multiplier is a
// bijection of 64-bit numbers.
std::uint64_t Scatter(std::uint64_t serial, std::uint64_t salt) { return (serial ^ salt) * 0x9E3779B97F4A7C15ull; }

// Row changes through every index of one table, with the model they must
// keep agreeing with.
class Workload {
 public:
  Workload(Kind kind, std::uint64_t seed) : kind_(kind), rng_(seed) {}

  void Attach(Table* t) { t_ = t; }
  // Times only ascend from now on: every round of a repeated workload then
  // lays its rows out alike.
  void InOrder() { in_order_ = true; }
  const Model& model() const { return model_; }

  void Insert() {
    Record r;
    r.key = kind_ == Kind::kTime ? FreshTime() : 0;
    // Dept ascends with each insert, as a time would in a secondary index:
    // deletes of the oldest rows empty the secondary tree's first leaves.
    r.dept = ++serial_;
    r.code = Scatter(serial_, 2) >> 1;
    r.age = static_cast<std::int32_t>(rng_() % 100);
    util::Result<std::uint64_t> id = t_->InsertRow(Values(r));
    ASSERT_TRUE(id.ok()) << id.status().message();
    if (kind_ == Kind::kPrimary) r.key = *id;
    model_[*id] = r;
  }

  // Deletes row `id` through one of its indexes, chosen by `way`.
  void Delete(std::uint64_t id, unsigned way) {
    const Record r = model_.at(id);
    util::Status s;
    switch (way % 3) {
      case 0: s = t_->DeleteRow("key", util::U64ToBE(r.key)); break;
      case 1: s = t_->DeleteRow("dept", Dept(r.dept)); break;
      default: s = t_->DeleteRow("code", util::U64ToBE(r.code)); break;
    }
    ASSERT_TRUE(s.ok()) << "row " << id << ": " << s.message();
    model_.erase(id);
  }

  void DeleteOldest() { Delete(model_.begin()->first, static_cast<unsigned>(rng_())); }

  void DeleteAny() {
    auto it = model_.lower_bound(1 + rng_() % model_.rbegin()->first);
    if (it == model_.end()) it = model_.begin();
    Delete(it->first, static_cast<unsigned>(rng_()));
  }

  // A new age, sometimes new key-index keys, and in a Time table sometimes
  // a new time, which moves the row.
  void Update() {
    auto it = model_.lower_bound(1 + rng_() % model_.rbegin()->first);
    if (it == model_.end()) it = model_.begin();
    Record r = it->second;
    const util::Bytes old_key = util::U64ToBE(r.key);
    r.age = static_cast<std::int32_t>(rng_() % 100);
    if (rng_() % 2 == 0) r.dept = ++serial_;
    if (rng_() % 2 == 0) r.code = Scatter(++serial_, 2) >> 1;
    if (kind_ == Kind::kTime && rng_() % 2 == 0) {
      times_.erase(r.key);
      r.key = FreshTime();
    }
    const util::Status s = t_->UpdateRow("key", old_key, Values(r));
    ASSERT_TRUE(s.ok()) << s.message();
    it->second = r;
  }

  // A random mix of `ops` changes around `live` rows.
  void Mix(int ops, std::size_t live) {
    for (int i = 0; i < ops && !::testing::Test::HasFatalFailure(); ++i) {
      const unsigned r = static_cast<unsigned>(rng_() % 100);
      if (model_.empty() || (model_.size() < live && r < 60)) {
        Insert();
      } else if (r < 80) {
        DeleteAny();
      } else {
        Update();
      }
    }
  }

  // The table holds exactly the model, and every index agrees with it.
  void CheckRows() {
    ASSERT_EQ(testing::Disagreement(*t_), "");
    const testing::StoredRows held = testing::ScanRows(*t_);
    ASSERT_EQ(held.size(), model_.size());
    auto it = model_.begin();
    for (const auto& [id, row] : held) {
      ASSERT_EQ(id, it->first);
      const std::vector<types::FieldValue> v = t_->DeserializeRow(row);
      const Record& want = it->second;
      ASSERT_EQ(std::get<std::uint64_t>(v[0].value), want.key) << id;
      ASSERT_EQ(std::get<util::Bytes>(v[1].value), Dept(want.dept)) << id;
      ASSERT_EQ(std::get<std::int32_t>(v[2].value), want.age) << id;
      ASSERT_EQ(std::get<std::uint64_t>(v[3].value), want.code) << id;
      ++it;
    }
  }

 private:
  std::vector<types::FieldValue> Values(const Record& r) const {
    return {{kind_ == Kind::kTime ? "_ts" : "_id", r.key}, {"Dept", Dept(r.dept)}, {"Age", r.age}, {"Code", r.code}};
  }

  // Mostly ascending, sometimes late; never one already held.
  std::uint64_t FreshTime() {
    for (;;) {
      clock_ += 1 + rng_() % 3;
      const bool late = !in_order_ && rng_() % 5 == 0;
      const std::uint64_t t = late ? clock_ - rng_() % std::min<std::uint64_t>(clock_, 400) : clock_;
      if (times_.insert(t).second) return t;
    }
  }

  Kind kind_;
  std::mt19937_64 rng_;
  Table* t_ = nullptr;
  Model model_;
  std::uint64_t serial_ = 0;
  std::uint64_t clock_ = 1000;
  std::set<std::uint64_t> times_;
  bool in_order_ = false;
};

const Kind kKinds[] = {Kind::kPrimary, Kind::kTime};
std::string KindName(const ::testing::TestParamInfo<Kind>& k) { return k.param == Kind::kTime ? "Time" : "Primary"; }

// Over the in-memory page handle: every page ever handed out is reached or
// free, the high-water mark is the handle's.
class SpaceInMemory : public ::testing::TestWithParam<Kind> {
 protected:
  SpaceInMemory() : work_(GetParam(), 7) {
    work_.Attach(CreateTable(db_.cat->Create("t", Columns(GetParam())), GetParam()));
  }

  std::string CheckPages() {
    const testutil::PageWalk walk = testutil::WalkDatabase(db_.handle.get(), db_.first);
    if (!walk.error().empty()) return walk.error();
    return testutil::CheckMemPages(*db_.handle, walk.Live());
  }
  page::PageId HighWater() const { return db_.handle->HighWater(); }

  testing::CatalogueDb db_;
  Workload work_;
};

TEST_P(SpaceInMemory, RandomChangesKeepEveryPageLiveOrFreeOnce) {
  for (int phase = 0; phase < 6; ++phase) {
    // Grow to 3000 rows, shrink to a few, grow again: pages and tree
    // nodes empty, merge and go, and later rows reuse them.
    work_.Mix(2500, phase % 2 == 0 ? 3000 : 50);
    ASSERT_NO_FATAL_FAILURE(work_.CheckRows());
    ASSERT_EQ(CheckPages(), "") << "phase " << phase;
  }
  EXPECT_GT(db_.handle->frees, 0u);
  while (!work_.model().empty()) ASSERT_NO_FATAL_FAILURE(work_.DeleteAny());
  ASSERT_NO_FATAL_FAILURE(work_.CheckRows());
  ASSERT_EQ(CheckPages(), "");
  // An empty table keeps the pages it had before its first row at most:
  // its catalogue, registry, data and heap pages and empty index roots.
  EXPECT_LE(testutil::WalkDatabase(db_.handle.get(), db_.first).Live().size(), 8u);
}

TEST_P(SpaceInMemory, InsertingAndDeletingTheSameRowsStopsGrowing) {
  work_.InOrder();
  std::vector<page::PageId> high;
  for (int round = 0; round < 12; ++round) {
    for (int i = 0; i < 800; ++i) ASSERT_NO_FATAL_FAILURE(work_.Insert());
    while (!work_.model().empty()) ASSERT_NO_FATAL_FAILURE(work_.DeleteOldest());
    high.push_back(HighWater());
  }
  ASSERT_EQ(CheckPages(), "");
  EXPECT_EQ(high.back(), high[2]) << "rounds after the first grew the high-water mark";
}

TEST_P(SpaceInMemory, AQueueKeepsItsPagesBounded) {
  for (int i = 0; i < 1000; ++i) ASSERT_NO_FATAL_FAILURE(work_.Insert());
  // What 1000 rows take when loaded once; late rows keep a few more pages
  // alive in a queue, but never more than as many again.
  const std::size_t loaded = testutil::WalkDatabase(db_.handle.get(), db_.first).Live().size();
  for (int i = 0; i < 30000; ++i) {
    ASSERT_NO_FATAL_FAILURE(work_.Insert());
    ASSERT_NO_FATAL_FAILURE(work_.DeleteOldest());
  }
  ASSERT_NO_FATAL_FAILURE(work_.CheckRows());
  ASSERT_EQ(CheckPages(), "");
  EXPECT_LE(HighWater(), 2 * loaded + 2) << "the queue kept taking new pages";
}

TEST_P(SpaceInMemory, PagesThatAnEarlierEngineKeptStayUsable) {
  // A handle that cannot release pages keeps every page, as the engine did
  // before deletes gave space back: emptied data pages named by the entries
  // of their dead rows, emptied leaves and chain pages in place, and merged
  // nodes allocated though nothing names them.
  db_.handle->SetCanFree(false);
  work_.Mix(6000, 2000);
  while (work_.model().size() > 300) ASSERT_NO_FATAL_FAILURE(work_.DeleteOldest());
  ASSERT_EQ(db_.handle->frees, 0u);
  std::set<page::PageId> kept = testutil::WalkDatabase(db_.handle.get(), db_.first, true).Live();
  for (page::PageId id = 2; id < HighWater(); ++id) kept.insert(id);  // what the old engine lost stays lost
  // Opened by this engine: the old pages still read, and new deletes give
  // space back beside them, which the next rows take again.
  db_.handle->SetCanFree(true);
  db_.Reopen();
  work_.Attach(db_.cat->Find("t"));
  ASSERT_NO_FATAL_FAILURE(work_.CheckRows());
  work_.InOrder();
  std::vector<page::PageId> high;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 2000; ++i) ASSERT_NO_FATAL_FAILURE(work_.Insert());
    while (!work_.model().empty()) ASSERT_NO_FATAL_FAILURE(work_.DeleteOldest());
    ASSERT_NO_FATAL_FAILURE(work_.CheckRows());
    high.push_back(HighWater());
  }
  EXPECT_GT(db_.handle->frees, 0u);
  EXPECT_EQ(high[2], high[1]) << "rows after the first round took new pages, not those it released";
  const testutil::PageWalk walk =
      testutil::WalkDatabase(db_.handle.get(), db_.first, /*keeps_empty_chain_pages=*/true);
  ASSERT_EQ(walk.error(), "");
  // Every page this engine handed out is live or free; no old one is free
  // while something names it.
  const std::set<page::PageId> free(db_.handle->Freed().begin(), db_.handle->Freed().end());
  std::set<page::PageId> accounted = walk.Live();
  for (page::PageId id : kept) {
    if (!free.contains(id)) accounted.insert(id);
  }
  EXPECT_EQ(testutil::CheckMemPages(*db_.handle, accounted), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpaceInMemory, ::testing::ValuesIn(kKinds), KindName);

// The data pages of table "t"'s row index that a walk reaches.
std::size_t DataPagesOf(const testutil::PageWalk& walk) {
  std::size_t n = 0;
  for (const auto& [id, owner] : walk.owners()) n += owner == "table t index key data";
  return n;
}

// Random deletes leave most pages of a Primary table with a few live rows
// each, and such a page goes back only with its last one. Pages whose live
// rows and their neighbour's fit in three quarters of a page merge: every
// two neighbours together then hold more than that, so the pages average
// more than three eighths full. The rows and every index stay as the model
// has them.
TEST(SparseDataPages, RandomDeletesMergeThemWithTheirNeighbours) {
  testing::CatalogueDb db;
  Workload work(Kind::kPrimary, 5);
  work.Attach(CreateTable(db.cat->Create("t", Columns(Kind::kPrimary)), Kind::kPrimary));
  for (int i = 0; i < 6000; ++i) ASSERT_NO_FATAL_FAILURE(work.Insert());
  const std::size_t loaded = DataPagesOf(testutil::WalkDatabase(db.handle.get(), db.first));
  // A stored row here: row id, version byte, Dept, Age and Code, behind its
  // length word.
  constexpr double kRecord = 4 + 8 + 1 + 16 + 4 + 8;
  constexpr double kRoom = page::kPageSize - datapage::kRowsOffset;
  for (const std::size_t keep : {2000u, 600u, 150u}) {
    while (work.model().size() > keep) ASSERT_NO_FATAL_FAILURE(work.DeleteAny());
    ASSERT_NO_FATAL_FAILURE(work.CheckRows());
    const testutil::PageWalk walk = testutil::WalkDatabase(db.handle.get(), db.first);
    ASSERT_EQ(walk.error(), "");
    ASSERT_EQ(testutil::CheckMemPages(*db.handle, walk.Live()), "");
    const double full_pages = static_cast<double>(keep) * kRecord / kRoom;
    EXPECT_LE(static_cast<double>(DataPagesOf(walk)), full_pages * 8 / 3 + 2)
        << keep << " rows left of 6000 on " << loaded << " pages";
  }
}

// The same through the engine over a real file, closed and reopened.
class SpaceOnFile : public DbTest, public ::testing::WithParamInterface<Kind> {
 protected:
  SpaceOnFile() : work_(GetParam(), 11) {}

  void Reopen() {
    if (db_ != nullptr) {
      ASSERT_TRUE(db_->Close().ok());
    }
    db_ = OpenDb();
    ASSERT_NE(db_, nullptr);
    db_->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    Table* t = db_->FindTable("t");
    if (t == nullptr) t = CreateTable(db_->CreateTable("t", Columns(GetParam())), GetParam());
    ASSERT_NE(t, nullptr);
    work_.Attach(t);
  }

  // Closed, checked page by page, and opened again.
  void CheckClosed() {
    ASSERT_TRUE(db_->Close().ok());
    db_.reset();
    const testutil::FilePages pages = testutil::CheckFilePages(path_);
    ASSERT_EQ(pages.error, "");
    EXPECT_EQ(pages.log, 0u);
    Reopen();
    ASSERT_NO_FATAL_FAILURE(work_.CheckRows());
  }

  std::unique_ptr<DB> db_;
  Workload work_;
};

TEST_P(SpaceOnFile, RandomChangesAcrossReopensKeepEveryPageLiveOrFreeOnce) {
  Reopen();
  for (int phase = 0; phase < 4; ++phase) {
    work_.Mix(2000, phase % 2 == 0 ? 2500 : 40);
    ASSERT_TRUE(db_->Commit().ok());
    ASSERT_NO_FATAL_FAILURE(CheckClosed());
  }
}

TEST_P(SpaceOnFile, InsertingAndDeletingTheSameRowsStopsGrowingTheFile) {
  Reopen();
  work_.InOrder();
  std::vector<page::PageId> high;
  for (int round = 0; round < 10; ++round) {
    for (int i = 0; i < 600; ++i) ASSERT_NO_FATAL_FAILURE(work_.Insert());
    while (!work_.model().empty()) ASSERT_NO_FATAL_FAILURE(work_.DeleteOldest());
    ASSERT_TRUE(db_->Commit().ok());
    high.push_back(HeaderOnDisk().next_free_page);
  }
  EXPECT_EQ(high.back(), high[2]) << "commits after the first grew the file";
  ASSERT_NO_FATAL_FAILURE(CheckClosed());
}

TEST_P(SpaceOnFile, AQueueKeepsTheFileBounded) {
  Reopen();
  for (int i = 0; i < 500; ++i) ASSERT_NO_FATAL_FAILURE(work_.Insert());
  ASSERT_TRUE(db_->Commit().ok());
  const page::PageId loaded = HeaderOnDisk().next_free_page;
  page::PageId high = 0;
  for (int i = 1; i <= 12000; ++i) {
    ASSERT_NO_FATAL_FAILURE(work_.Insert());
    ASSERT_NO_FATAL_FAILURE(work_.DeleteOldest());
    if (i % 500 == 0) {
      ASSERT_TRUE(db_->Commit().ok());
      high = std::max(high, HeaderOnDisk().next_free_page);
    }
  }
  // The file after loading 500 rows holds them and the log of that commit;
  // a queue of them may keep about as many pages again alive, no more.
  EXPECT_LE(high, 2 * loaded) << "the queue kept growing the file";
  ASSERT_NO_FATAL_FAILURE(CheckClosed());
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpaceOnFile, ::testing::ValuesIn(kKinds), KindName);

// A write from a scan's callback that empties the pages the scan has still
// to read, and inserts rows that would take those pages again: the scan
// reads them as they were left, never as something else, and they go back
// to the free list once the scan is over.
TEST_F(DbTest, PagesAWriteFromAScansCallbackGivesUpWaitForTheScan) {
  auto db = OpenDb();
  ASSERT_NE(db, nullptr);
  db->SetAutoCommitDelay(std::chrono::nanoseconds(0));
  Table* t = CreateTable(db->CreateTable("t", Columns(Kind::kPrimary)), Kind::kPrimary);
  ASSERT_NE(t, nullptr);
  auto values = [](std::uint64_t n) -> std::vector<types::FieldValue> {
    return {{"_id", std::uint64_t{0}}, {"Dept", Dept(n)}, {"Age", std::int32_t{1}}, {"Code", n}};
  };
  for (std::uint64_t n = 1; n <= 2000; ++n) ASSERT_TRUE(t->InsertRow(values(n)).ok());
  ASSERT_TRUE(db->Commit().ok());
  std::set<std::uint64_t> seen;
  bool changed = false;
  const util::Status scan = Query(*t).Scan([&](const Row& r) {
    EXPECT_TRUE(seen.insert(std::get<std::uint64_t>(r[0].value)).second) << "a row handed out twice";
    if (!changed) {
      changed = true;
      for (std::uint64_t id = 1000; id <= 2000; ++id) EXPECT_TRUE(t->DeleteRow("key", IdKey(id)).ok());
      for (std::uint64_t n = 1; n <= 1000; ++n) EXPECT_TRUE(t->InsertRow(values(5000 + n)).ok());
    }
    return true;
  });
  ASSERT_TRUE(scan.ok()) << scan.message();
  // Rows 1 to 999 were there throughout; the deleted ones went before the
  // scan reached them; the new ones went to pages it does not read.
  std::set<std::uint64_t> want;
  for (std::uint64_t id = 1; id < 1000; ++id) want.insert(id);
  EXPECT_EQ(seen, want);
  EXPECT_EQ(testing::Disagreement(*t), "");
  ASSERT_TRUE(db->Close().ok());
  const testutil::FilePages pages = testutil::CheckFilePages(path_);
  EXPECT_EQ(pages.error, "");
  EXPECT_GT(pages.free, 2u) << "the emptied pages went back once the scan was over";
}

// Deletes from a scan's callback thin the pages the scan has still to read.
// Merging those would copy their rows onto a new page that the scan does not
// read: nothing merges while the scan runs, each row that was there
// throughout is handed out once, and the next delete after it merges.
TEST_F(DbTest, DeletesFromAScansCallbackMergeNoPageUnderTheScan) {
  auto db = OpenDb();
  ASSERT_NE(db, nullptr);
  db->SetAutoCommitDelay(std::chrono::nanoseconds(0));
  Table* t = CreateTable(db->CreateTable("t", Columns(Kind::kPrimary)), Kind::kPrimary);
  ASSERT_NE(t, nullptr);
  for (std::uint64_t n = 1; n <= 3000; ++n) {
    const std::vector<types::FieldValue> row = {
        {"_id", std::uint64_t{0}}, {"Dept", Dept(n)}, {"Age", std::int32_t{1}}, {"Code", n}};
    ASSERT_TRUE(t->InsertRow(row).ok());
  }
  ASSERT_TRUE(db->Commit().ok());
  auto data_pages = [&] {
    const auto op = db->Enter(Access::kRead);
    std::set<page::PageId> ids;
    const testutil::PageWalk walk = testutil::WalkDatabase(db->handle(), db->GetDebugState().table_page);
    for (const auto& [id, owner] : walk.owners()) {
      if (owner == "table t index key data") ids.insert(id);
    }
    return ids;
  };
  const std::set<page::PageId> loaded = data_pages();
  std::set<std::uint64_t> seen;
  bool thinned = false;
  const util::Status scan = Query(*t).Scan([&](const Row& r) {
    EXPECT_TRUE(seen.insert(std::get<std::uint64_t>(r[0].value)).second) << "a row handed out twice";
    if (!thinned) {
      thinned = true;
      for (std::uint64_t id = 2; id <= 3000; ++id) {
        if (id % 5 != 1) {
          EXPECT_TRUE(t->DeleteRow("key", IdKey(id)).ok()) << id;
        }
      }
    }
    return true;
  });
  ASSERT_TRUE(scan.ok()) << scan.message();
  // The page the scan was reading when its callback deleted may be handed
  // out as it was first read; every row kept is handed out.
  for (std::uint64_t id = 1; id <= 3000; id += 5) EXPECT_TRUE(seen.contains(id)) << "row " << id << " missed";
  const std::set<page::PageId> after = data_pages();
  EXPECT_TRUE(std::includes(loaded.begin(), loaded.end(), after.begin(), after.end())) << "a page merged under the scan";
  // A row in the back half of its page: its delete looks at the page.
  ASSERT_TRUE(t->DeleteRow("key", IdKey(2996)).ok());
  const std::set<page::PageId> merged = data_pages();
  EXPECT_LT(merged.size(), after.size()) << "the first delete after the scan merges";
  EXPECT_EQ(testing::Disagreement(*t), "");
  ASSERT_TRUE(db->Close().ok());
  EXPECT_EQ(testutil::CheckFilePages(path_).error, "");
}

}  // namespace
}  // namespace orvl::core
