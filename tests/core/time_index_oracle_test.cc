// A time index that takes its rows in shuffled time order, checked against
// an ordered map: inserts with no read between them (the index then finds
// each row's page from its chain pages alone), inserts mixed with deletes
// that release pages (the chain's last page among them), and everything
// deleted and inserted again, each phase followed by range scans, lookups
// and a close and reopen; and a time index made over rows already stored in
// shuffled time order. Rows are wide (four to a data page), so the chain
// runs over several chain pages, and rows keep arriving below every time
// the index holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>

#include "DB/core/index/chain_page.h"
#include "DB/core/index/datapage/data_page.h"
#include "DB/core/index/timedatapage/time_data_page.h"
#include "DB/core/query.h"
#include "db_fixture.h"
#include "testutil/page_walk.h"

namespace orvl::core {
namespace {

constexpr int kPads = 14;  // 256-byte columns: a row of about 3.6 KiB

class TimeIndexOracleTest : public DbTest {
 protected:
  void SetUp() override { Reopen(); }

  // Table `name`, whose rows a time index on _ts keeps, or a primary index
  // on _id (which the table fills in with the row id).
  void Create(const std::string& name, page::IndexType kind) {
    name_ = name;
    std::vector<types::FieldInfo> cols = {{types::kInt64, "_ts"}, {types::kInt64, "Tag"}};
    for (int i = 0; i < kPads; ++i) cols.push_back({types::kBytes256, "P" + std::to_string(i)});
    cols.push_back({types::kInt64, "_id"});
    auto t = db_->CreateTable(name, cols);
    ASSERT_TRUE(t.ok());
    const bool time = kind == page::IndexType::kTime;
    ASSERT_TRUE((*t)->CreateIndex(time ? "ts" : "rows", kind, {time ? 0 : 2 + kPads}).ok());
    ASSERT_TRUE((*t)->CreateIndex("tag", page::IndexType::kBTree, {1}).ok());
  }

  void Reopen() {
    if (db_ != nullptr) {
      ASSERT_TRUE(db_->Close().ok());
    }
    db_ = OpenDb();
    ASSERT_NE(db_, nullptr);
    db_->SetAutoCommitDelay(std::chrono::nanoseconds(0));
  }

  Table& T() { return *db_->FindTable(name_); }

  static std::uint64_t TagOf(std::uint64_t ts) { return ts * 2654435761u % 1000003; }

  void Insert(std::uint64_t ts) {
    std::vector<types::FieldValue> v = {{"_ts", ts}, {"Tag", TagOf(ts)}};
    for (int i = 0; i < kPads; ++i) v.push_back({"P" + std::to_string(i), util::ToBytes("t" + std::to_string(ts))});
    const util::Result<std::uint64_t> id = T().InsertRow(v);
    ASSERT_TRUE(id.ok()) << "time " << ts << ": " << id.status().message();
    live_[ts] = TagOf(ts);
  }

  void Delete(std::uint64_t ts) {
    ASSERT_TRUE(T().DeleteRow("ts", util::U64ToBE(ts)).ok()) << "time " << ts;
    live_.erase(ts);
  }

  std::uint64_t RandomLive() {
    auto it = live_.begin();
    std::advance(it, static_cast<long>(rng_() % live_.size()));
    return it->first;
  }

  // Times not yet live in [lo, hi), shuffled.
  std::vector<std::uint64_t> Shuffled(std::uint64_t lo, std::uint64_t hi) {
    std::vector<std::uint64_t> ts;
    for (std::uint64_t t = lo; t < hi; ++t) {
      if (live_.count(t) == 0) ts.push_back(t);
    }
    std::shuffle(ts.begin(), ts.end(), rng_);
    return ts;
  }

  static std::uint64_t Col(const Row& row, std::size_t i) { return std::get<std::uint64_t>(row[i].value); }

  void CheckRange(std::optional<std::uint64_t> lo, std::optional<std::uint64_t> hi, bool descending) {
    std::vector<std::uint64_t> want;
    for (auto it = lo ? live_.lower_bound(*lo) : live_.begin(); it != live_.end() && (!hi || it->first < *hi); ++it) {
      want.push_back(it->first);
    }
    if (descending) std::reverse(want.begin(), want.end());
    Query q(T());
    if (lo && hi) {
      q.Where(And(Ge("_ts", *lo, types::kInt64), Lt("_ts", *hi, types::kInt64)));
    } else if (lo) {
      q.Where(Ge("_ts", *lo, types::kInt64));
    } else if (hi) {
      q.Where(Lt("_ts", *hi, types::kInt64));
    }
    q.OrderBy("_ts", descending);
    auto rows = q.Find();
    ASSERT_TRUE(rows.ok()) << rows.status().message();
    std::vector<std::uint64_t> got;
    for (const Row& row : *rows) {
      got.push_back(Col(row, 0));
      ASSERT_EQ(Col(row, 1), TagOf(Col(row, 0))) << "time " << Col(row, 0);
    }
    ASSERT_EQ(got, want) << "times [" << lo.value_or(0) << ", " << (hi ? std::to_string(*hi) : "end") << ")"
                         << (descending ? " descending" : "");
  }

  void CheckAll() {
    const std::uint64_t top = live_.empty() ? 10 : live_.rbegin()->first + 10;
    CheckRange(std::nullopt, std::nullopt, false);
    CheckRange(std::nullopt, std::nullopt, true);
    for (int i = 0; i < 8; ++i) {
      const std::uint64_t lo = rng_() % top, hi = lo + 1 + rng_() % (top / 10 + 2);
      CheckRange(lo, hi, i % 2 == 1);
    }
    CheckRange(std::nullopt, top / 3, false);
    CheckRange(top / 2, std::nullopt, true);
    for (int i = 0; i < 40 && !live_.empty(); ++i) {
      const std::uint64_t ts = RandomLive();
      auto found = T().SearchByIndex("ts", util::U64ToBE(ts));
      ASSERT_TRUE(found.ok()) << "time " << ts;
      EXPECT_EQ(Col(*found, 1), TagOf(ts));
      const std::uint64_t absent = rng_() % top;
      if (live_.count(absent) == 0) {
        EXPECT_FALSE(T().SearchByIndex("ts", util::U64ToBE(absent)).ok()) << "time " << absent;
      }
    }
    testutil::PageWalk walk(db_->handle());
    walk.TableOf(T());
    EXPECT_EQ(walk.error(), "");
  }

  // Close, reopen and check again: what the file holds, read afresh.
  void CheckAcrossReopen() {
    CheckAll();
    if (::testing::Test::HasFatalFailure()) return;
    Reopen();
    CheckAll();
  }

  std::size_t ChainPages() {
    std::size_t pages = 0;
    const IndexMeta* m = T().registry().FindIndex("ts");
    EXPECT_NE(m, nullptr);
    if (m == nullptr || m->entry_page == 0) return 0;
    EXPECT_TRUE(index::WalkChain(db_->handle(), m->entry_page, [&](const index::ChainPage&, std::size_t) {
                  ++pages;
                  return true;
                }).ok());
    return pages;
  }

  // The live times on the data pages that the chain's last page names.
  std::vector<std::uint64_t> TimesNamedByLastChainPage() {
    const IndexMeta* m = T().registry().FindIndex("ts");
    std::vector<page::PageId> named;
    EXPECT_TRUE(index::WalkChain(db_->handle(), m->entry_page, [&](const index::ChainPage& p, std::size_t) {
                  named.clear();
                  for (std::uint32_t i = 0; i < p.Count(); ++i) named.push_back(timeindex::EntryPage(p.Entry(i)));
                  return true;
                }).ok());
    std::vector<std::uint64_t> times;
    for (page::PageId id : named) {
      const util::Result<datapage::DataPage> dp = datapage::DataPage::Load(db_->handle(), id);
      EXPECT_TRUE(dp.ok());
      if (!dp.ok()) continue;
      dp->ForEachRow([&](const datapage::DataPage::RowRef& r) {
        if (!r.deleted) times.push_back(util::LoadU64BE(timeindex::RowKey(r.row), 0));
        return true;
      });
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    return times;
  }

  std::unique_ptr<DB> db_;
  std::string name_;
  std::map<std::uint64_t, std::uint64_t> live_;  // time -> tag
  std::mt19937_64 rng_{20260103};
};

TEST_F(TimeIndexOracleTest, ShuffledInsertsDeletesAndRangesAgreeAcrossReopen) {
  Create("ev", page::IndexType::kTime);
  // Inserts alone, no read between them: times 1000.. shuffled, and every
  // hundredth row below every time the index holds.
  std::uint64_t low = 1000;
  int n = 0;
  for (std::uint64_t ts : Shuffled(1000, 5500)) {
    Insert(++n % 100 == 0 ? --low : ts);
    if (::testing::Test::HasFatalFailure()) return;
  }
  const std::size_t chain_pages = ChainPages();
  ASSERT_GE(chain_pages, 2u) << "the rows should need more than one chain page";
  CheckAcrossReopen();
  if (::testing::Test::HasFatalFailure()) return;

  // The rows that the chain's last page leads to deleted: that page leaves
  // the chain, and new entries go to the page before it.
  for (std::uint64_t ts : TimesNamedByLastChainPage()) Delete(ts);
  ASSERT_EQ(ChainPages(), chain_pages - 1);
  for (std::uint64_t ts : Shuffled(5500, 6500)) Insert(ts);
  CheckAcrossReopen();
  if (::testing::Test::HasFatalFailure()) return;

  // Inserts and deletes, which read the index first; reads between them.
  for (std::uint64_t ts : Shuffled(0, 7000)) {
    if (rng_() % 3 == 0) Delete(RandomLive());
    if (rng_() % 2 == 0) Insert(ts);
    if (::testing::Test::HasFatalFailure()) return;
    if (rng_() % 400 == 0) CheckAll();
  }
  CheckAcrossReopen();
  if (::testing::Test::HasFatalFailure()) return;

  // Every row deleted, highest times first, then inserts into what is left
  // of the chain; then everything again into the emptied index.
  while (live_.size() > 200) Delete(live_.rbegin()->first);
  for (std::uint64_t ts : Shuffled(0, 3000)) Insert(ts);
  CheckAcrossReopen();
  if (::testing::Test::HasFatalFailure()) return;
  while (!live_.empty()) Delete(RandomLive());
  EXPECT_EQ(ChainPages(), 0u);
  for (std::uint64_t ts : Shuffled(500, 2500)) Insert(ts);
  CheckAcrossReopen();
}

TEST_F(TimeIndexOracleTest, AnIndexMadeOverShuffledRowsAgreesAcrossReopen) {
  // The rows are kept by a primary index in row id order, their times
  // shuffled; the time index made afterwards takes them in that order.
  Create("late", page::IndexType::kPrimary);
  std::uint64_t low = 1000;
  int n = 0;
  for (std::uint64_t ts : Shuffled(1000, 4500)) Insert(++n % 100 == 0 ? --low : ts);
  ASSERT_TRUE(T().CreateIndex("ts", page::IndexType::kTime, {0}).ok());
  ASSERT_GE(ChainPages(), 2u);
  CheckAcrossReopen();
  if (::testing::Test::HasFatalFailure()) return;
  for (std::uint64_t ts : Shuffled(0, 5000)) {
    if (rng_() % 4 == 0) Delete(RandomLive());
    if (rng_() % 4 == 0) Insert(ts);
    if (::testing::Test::HasFatalFailure()) return;
  }
  CheckAcrossReopen();
}

}  // namespace
}  // namespace orvl::core
