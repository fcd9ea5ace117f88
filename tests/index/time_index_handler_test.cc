#include "DB/core/index/time_index_handler.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "DB/core/index/chain_page.h"
#include "DB/core/index/datapage/data_page.h"
#include "DB/core/index/timedatapage/time_data_page.h"
#include "testutil/mem_handle.h"
#include "testutil/mem_pages.h"
#include "testutil/must.h"

namespace orvl::index {

using testutil::Must;

namespace {

using page::PageId;
using util::Bytes;

// An encoded row: version byte, the 8-byte time, then a filler that marks
// the row (its first byte is the low byte of `tag`) and sets its length.
Bytes RowData(std::uint64_t key, std::uint64_t tag, std::size_t size = 40) {
  Bytes r(std::max<std::size_t>(size, 10), 0);
  r[0] = 1;
  util::StoreU64BE(r, 1, key);
  r[9] = static_cast<std::uint8_t>(tag);
  return r;
}

class TimeIndexTest : public ::testing::Test {
 protected:
  struct Stored {
    std::uint64_t key;
    Bytes data;
  };

  void Insert(std::uint64_t key, std::uint64_t pk, std::size_t size = 40) {
    Bytes data = RowData(key, pk, size);
    util::Result<PageId> r = handler_.Insert(&h_, &entry_, util::U64ToBE(key), pk, data, 8);
    ASSERT_TRUE(r.ok()) << r.status().message();
    ASSERT_EQ(*r, entry_);
    oracle_[pk] = {key, data};
  }
  // The stored rows a scan hands out, as (key, row id) pairs in order.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ScanRows(std::optional<std::uint64_t> lo,
                                                               std::optional<std::uint64_t> hi, bool lo_inc,
                                                               bool hi_inc, bool reverse) {
    Bytes lo_b = lo ? util::U64ToBE(*lo) : Bytes{}, hi_b = hi ? util::U64ToBE(*hi) : Bytes{};
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    EXPECT_TRUE(handler_
                    .RangeScan(&h_, entry_, lo ? KeyBound(lo_b) : std::nullopt, hi ? KeyBound(hi_b) : std::nullopt,
                               lo_inc, hi_inc, reverse,
                               [&](util::ByteView row) {
                                 const std::uint64_t pk = util::LoadU64BE(row, 0);
                                 auto it = oracle_.find(pk);
                                 EXPECT_NE(it, oracle_.end()) << "row " << pk << " was deleted";
                                 if (it != oracle_.end()) {
                                   // A shorter update keeps the old length, zero-filled.
                                   Bytes want = it->second.data;
                                   want.resize(std::max(want.size(), row.size() - 8), 0);
                                   EXPECT_EQ(Bytes(row.begin() + 8, row.end()), want) << pk;
                                 }
                                 out.push_back({util::LoadU64BE(row, 9), pk});
                                 return true;
                               })
                    .ok());
    return out;
  }
  // What a scan must hand out: rows in bounds, by key; equal keys in any
  // order (compared as sets by the caller's sort).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> Want(std::optional<std::uint64_t> lo,
                                                           std::optional<std::uint64_t> hi, bool lo_inc,
                                                           bool hi_inc) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> want;
    for (const auto& [pk, s] : oracle_) {
      if (lo && (s.key < *lo || (s.key == *lo && !lo_inc))) continue;
      if (hi && (s.key > *hi || (s.key == *hi && !hi_inc))) continue;
      want.push_back({s.key, pk});
    }
    std::sort(want.begin(), want.end());
    return want;
  }
  void CheckEverythingReachable() {
    // Each stored row once, in key order, both ways.
    auto fwd = ScanRows(std::nullopt, std::nullopt, true, true, false);
    auto want = Want(std::nullopt, std::nullopt, true, true);
    ASSERT_TRUE(std::is_sorted(fwd.begin(), fwd.end(), [](auto& a, auto& b) { return a.first < b.first; }));
    auto sorted = fwd;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted, want);
    auto back = ScanRows(std::nullopt, std::nullopt, true, true, true);
    ASSERT_EQ(std::vector(back.rbegin(), back.rend()), fwd);
    // A full scan through the data pages sees each row once too.
    std::set<std::uint64_t> seen;
    for (PageId dp : Must(handler_.GetDataPageIDs(&h_, entry_))) {
      for (const Bytes& r : Must(handler_.ReadDataPageRows(&h_, dp))) ASSERT_TRUE(seen.insert(util::LoadU64BE(r, 0)).second);
    }
    ASSERT_EQ(seen.size(), oracle_.size());
    // Search finds a live row of every stored key.
    std::set<std::uint64_t> keys;
    for (const auto& [pk, s] : oracle_) keys.insert(s.key);
    for (std::uint64_t k : keys) {
      std::optional<Bytes> row = Must(handler_.Search(&h_, entry_, util::U64ToBE(k), 8));
      ASSERT_TRUE(row.has_value()) << k;
      ASSERT_EQ(util::LoadU64BE(*row, 9), k);
      ASSERT_TRUE(oracle_.count(util::LoadU64BE(*row, 0)));
    }
  }
  // Every page is a chain page, a data page an entry names, or free.
  std::string CheckPages() {
    std::vector<PageId> chain = ChainPages();
    std::set<PageId> live(chain.begin(), chain.end());
    for (PageId dp : Must(handler_.GetDataPageIDs(&h_, entry_))) live.insert(dp);
    return testutil::CheckMemPages(h_, live);
  }
  std::vector<PageId> ChainPages() {
    std::vector<PageId> ids;
    EXPECT_TRUE(WalkChain(&h_, entry_, [&](const ChainPage& p, std::size_t) {
                  ids.push_back(p.Id());
                  return true;
                }).ok());
    return ids;
  }

  testutil::MemHandle h_;
  TimeIndexHandler handler_;
  PageId entry_ = 0;
  std::map<std::uint64_t, Stored> oracle_;  // by row id
};

TEST_F(TimeIndexTest, FirstInsertMakesOneDataPageAndOneEntry) {
  EXPECT_FALSE(Must(handler_.Search(&h_, 0, util::U64ToBE(1), 8)).has_value());
  EXPECT_TRUE(Must(handler_.GetDataPageIDs(&h_, 0)).empty());
  Insert(1000, 1);
  ASSERT_NE(entry_, 0u);
  util::Result<ChainPage> chain = ChainPage::Load(&h_, entry_);
  ASSERT_TRUE(chain.ok());
  ASSERT_EQ(chain->Count(), 1u);
  EXPECT_EQ(chain->EntryLen(), 12);
  EXPECT_EQ(util::LoadU64BE(chain->Entry(0), 0), 1000u);
  const PageId dp = timeindex::EntryPage(chain->Entry(0));
  EXPECT_EQ(Must(handler_.GetDataPageIDs(&h_, entry_)), std::vector<PageId>{dp});
  std::vector<Bytes> rows = Must(handler_.ReadDataPageRows(&h_, dp));
  ASSERT_EQ(rows.size(), 1u);
  Bytes want = util::U64ToBE(1);
  Bytes data = RowData(1000, 1);
  want.insert(want.end(), data.begin(), data.end());
  EXPECT_EQ(rows[0], want);
  EXPECT_EQ(*Must(handler_.Search(&h_, entry_, util::U64ToBE(1000), 8)), want);
}

TEST_F(TimeIndexTest, KeysOtherThanEightBytesAreRefused) {
  EXPECT_TRUE(handler_.Insert(&h_, &entry_, util::U64ToBE(1), 1, RowData(1, 1), 4).status().Is(timeindex::ErrBadTimeKey));
  EXPECT_TRUE(handler_.Insert(&h_, &entry_, Bytes{1, 2, 3}, 1, RowData(1, 1), 8).status().Is(timeindex::ErrBadTimeKey));
  EXPECT_EQ(entry_, 0u);
  EXPECT_EQ(h_.PageCount(), 0u);
}

TEST_F(TimeIndexTest, RowBelowEveryEntryStaysFindableAfterSmallerEntriesAppear) {
  // Rows of ~5000 bytes: three to a page.
  for (std::uint64_t pk = 1; pk <= 3; ++pk) Insert(100 + pk, pk, 5000);
  Insert(50, 4, 5000);  // below every entry: a new page (the first is full)
  Insert(60, 5, 5000);  // lands on the page of entry 50
  Insert(40, 6, 5000);
  Insert(30, 7, 5000);  // below every entry again, on the page of entry 40
  Insert(20, 8, 5000);
  Insert(10, 9, 5000);  // a fourth row for that page: a new page and entry
  for (const auto& [pk, s] : oracle_) {
    std::optional<Bytes> row = Must(handler_.Search(&h_, entry_, util::U64ToBE(s.key), 8));
    ASSERT_TRUE(row.has_value()) << s.key;
    EXPECT_EQ(util::LoadU64BE(*row, 0), pk);
  }
  CheckEverythingReachable();
  EXPECT_EQ(ScanRows(15, 35, true, true, false), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{20, 8}, {30, 7}}));
}

TEST_F(TimeIndexTest, EqualKeysFillPagesOneAfterAnother) {
  // 1000-byte rows: 16 to a page. Fifty rows of one key need four pages,
  // not one page per row once the first is full.
  for (std::uint64_t pk = 1; pk <= 50; ++pk) Insert(777, pk, 1000);
  EXPECT_EQ(Must(handler_.GetDataPageIDs(&h_, entry_)).size(), 4u);
  CheckEverythingReachable();
  // Deleting by row id takes exactly that row; the others stay.
  ASSERT_TRUE(handler_.Delete(&h_, &entry_, util::U64ToBE(777), 8, 33).ok());
  oracle_.erase(33);
  EXPECT_TRUE(handler_.Delete(&h_, &entry_, util::U64ToBE(777), 8, 33).Is(page::ErrNotFound));
  CheckEverythingReachable();
}

TEST_F(TimeIndexTest, DeletingAPagesLastRowReleasesItWithItsEntryAndEmptiedChainPage) {
  Insert(5, 1);
  Insert(6, 2);
  const PageId chain = entry_, dp = Must(handler_.GetDataPageIDs(&h_, entry_)).front();
  ASSERT_TRUE(handler_.Delete(&h_, &entry_, util::U64ToBE(5), 8, std::nullopt).ok());
  oracle_.erase(1);
  EXPECT_TRUE(handler_.Delete(&h_, &entry_, util::U64ToBE(5), 8, std::nullopt).Is(page::ErrNotFound));
  EXPECT_FALSE(Must(handler_.Search(&h_, entry_, util::U64ToBE(5), 8)).has_value());
  EXPECT_EQ(h_.frees, 0u) << "a live row is left";
  ASSERT_TRUE(handler_.Delete(&h_, &entry_, util::U64ToBE(6), 8, std::nullopt).ok());
  oracle_.erase(2);
  // The page's one entry went, and with it the only chain page.
  EXPECT_EQ(h_.Freed(), (std::vector<PageId>{chain, dp}));
  EXPECT_EQ(entry_, 0u);
  EXPECT_EQ(CheckPages(), "");
  Insert(7, 3);
  CheckEverythingReachable();
  EXPECT_EQ(CheckPages(), "");
}

TEST_F(TimeIndexTest, UpdateInPlaceAndMovingRows) {
  Insert(10, 1, 100);
  Insert(10, 2, 100);
  Insert(20, 3, 100);
  auto update = [&](std::uint64_t old_key, std::uint64_t new_key, std::uint64_t pk, std::size_t size) {
    Bytes data = RowData(new_key, pk + 100, size);
    util::Status s = handler_.Update(&h_, &entry_, util::U64ToBE(old_key), util::U64ToBE(new_key), data, pk, 8);
    if (s.ok()) oracle_[pk] = {new_key, data};
    return s;
  };
  // Same key, same length: in place, and only row 2 changes although row 1
  // shares its key.
  ASSERT_TRUE(update(10, 10, 2, 100).ok());
  CheckEverythingReachable();
  // A longer row moves to the end of the data.
  ASSERT_TRUE(update(10, 10, 1, 3000).ok());
  CheckEverythingReachable();
  // A changed key moves the row under its new key.
  ASSERT_TRUE(update(10, 5, 2, 100).ok());
  EXPECT_EQ(ScanRows(5, 5, true, true, false), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{5, 2}}));
  CheckEverythingReachable();
  // A row that is not stored: not found.
  EXPECT_TRUE(update(10, 10, 2, 100).Is(page::ErrNotFound));
  EXPECT_TRUE(update(99, 99, 7, 100).Is(page::ErrNotFound));
  CheckEverythingReachable();
}

TEST_F(TimeIndexTest, RandomOperationsAgreeWithOracle) {
  std::mt19937_64 rng(11);
  std::uint64_t next_pk = 1, clock = 1000;
  for (int step = 0; step < 3000; ++step) {
    const int op = static_cast<int>(rng() % 10);
    if (op < 6 || oracle_.empty()) {
      // Mostly in time order, sometimes late, often repeating a time.
      std::uint64_t key = clock;
      if (rng() % 5 == 0) key = clock - rng() % std::min<std::uint64_t>(clock, 500);
      if (rng() % 3 == 0) clock += rng() % 3;
      Insert(key, next_pk++, 100 + rng() % 900);
    } else {
      auto it = oracle_.lower_bound(rng() % next_pk);
      if (it == oracle_.end()) it = oracle_.begin();
      const std::uint64_t pk = it->first, key = it->second.key;
      if (op < 8) {
        ASSERT_TRUE(handler_.Delete(&h_, &entry_, util::U64ToBE(key), 8, pk).ok());
        oracle_.erase(it);
      } else {
        const std::uint64_t new_key = op == 8 ? key : key + rng() % 50;
        Bytes data = RowData(new_key, pk + 7, 100 + rng() % 900);
        ASSERT_TRUE(handler_.Update(&h_, &entry_, util::U64ToBE(key), util::U64ToBE(new_key), data, pk, 8).ok());
        oracle_[pk] = {new_key, data};
      }
    }
  }
  CheckEverythingReachable();

  struct Case {
    std::optional<std::uint64_t> lo, hi;
    bool lo_inc, hi_inc;
  };
  const std::uint64_t mid = 1000 + (clock - 1000) / 2;
  const Case cases[] = {
      {mid - 100, mid + 100, true, true},    // closed range in the middle
      {mid - 100, mid + 100, false, false},  // open: bound keys left out
      {std::nullopt, mid, true, true},       // open start
      {mid, std::nullopt, false, true},      // open end
      {mid, mid, true, true},                // one time
      {mid, mid, false, true},               // empty
      {0, 999, true, true},                  // before every row
  };
  for (const Case& c : cases) {
    auto fwd = ScanRows(c.lo, c.hi, c.lo_inc, c.hi_inc, false);
    ASSERT_TRUE(std::is_sorted(fwd.begin(), fwd.end(), [](auto& a, auto& b) { return a.first < b.first; }));
    auto sorted = fwd;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, Want(c.lo, c.hi, c.lo_inc, c.hi_inc));
    auto back = ScanRows(c.lo, c.hi, c.lo_inc, c.hi_inc, true);
    EXPECT_EQ(std::vector(back.rbegin(), back.rend()), fwd);
  }
  EXPECT_GT(h_.frees, 0u);
  EXPECT_EQ(CheckPages(), "");
}

TEST_F(TimeIndexTest, ChainLongerThanOnePage) {
  // One row per data page: every row makes an entry, and 1362 entries fill
  // the first chain page.
  const std::size_t big = datapage::kMaxStoredRow - 8;
  for (std::uint64_t pk = 1; pk <= 1500; ++pk) Insert(pk * 10, pk, big);
  std::vector<PageId> pages = ChainPages();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(ChainPage::Load(&h_, pages[0]).value().Count(), 1362u);
  EXPECT_EQ(ChainPage::Load(&h_, pages[1]).value().Count(), 138u);
  // A late row goes to the page of its predecessor's entry, wherever it is.
  Insert(14995, 2000, 100);
  Insert(5, 2001, 100);
  CheckEverythingReachable();
  auto got = ScanRows(14980, 15000, true, false, false);
  EXPECT_EQ(got, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{14980, 1498}, {14990, 1499}, {14995, 2000}}));
}

TEST_F(TimeIndexTest, RangeEndingOnAPagesEntryKeyTakesThatPage) {
  // Large rows: a few to a data page, so the chain names many pages, each
  // under the key of its first row.
  for (std::uint64_t i = 1; i <= 50; ++i) Insert(i * 10, i, 3000);
  std::vector<std::uint64_t> entry_keys;
  ASSERT_TRUE(WalkChain(&h_, entry_, [&](const ChainPage& p, std::size_t) {
                for (std::uint32_t i = 0; i < p.Count(); ++i) {
                  entry_keys.push_back(util::LoadU64BE(timeindex::EntryKey(p.Entry(i)), 0));
                }
                return true;
              }).ok());
  ASSERT_GT(entry_keys.size(), 4u);
  for (std::size_t i = 1; i < entry_keys.size(); ++i) {
    const std::uint64_t k = entry_keys[i];
    for (const bool inclusive : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "end " << k << (inclusive ? " inclusive" : " exclusive"));
      auto got = ScanRows(std::nullopt, k, true, inclusive, false);
      EXPECT_EQ(got, Want(std::nullopt, k, true, inclusive));
      auto back = ScanRows(entry_keys[i - 1], k, true, inclusive, true);
      std::sort(back.begin(), back.end());
      EXPECT_EQ(back, Want(entry_keys[i - 1], k, true, inclusive));
    }
  }
}

TEST_F(TimeIndexTest, ALookupThatMayMeetADamagedDataPageIsAnError) {
  for (std::uint64_t i = 1; i <= 30; ++i) Insert(i * 10, i, 3000);
  const std::vector<PageId> pages = Must(handler_.GetDataPageIDs(&h_, entry_));
  ASSERT_GT(pages.size(), 3u);
  const PageId damaged = pages[1];
  std::uint64_t on_damaged = 0;
  for (const Bytes& r : Must(handler_.ReadDataPageRows(&h_, damaged))) on_damaged = util::LoadU64BE(r, 9);
  ASSERT_NE(on_damaged, 0u);
  util::StoreU32LE(*h_.Page(damaged), page::PageHdr::kUseSizeOffset, 20000);
  // The row's own page cannot be read: an error, not "no such row".
  EXPECT_FALSE(handler_.Search(&h_, entry_, util::U64ToBE(on_damaged), 8).ok());
  EXPECT_FALSE(handler_.Delete(&h_, &entry_, util::U64ToBE(on_damaged), 8, std::nullopt).Is(page::ErrNotFound));
  // A row found on a page read before the damaged one is still found.
  std::uint64_t first_key = 0;
  for (const Bytes& r : Must(handler_.ReadDataPageRows(&h_, pages[0]))) first_key = util::LoadU64BE(r, 9);
  EXPECT_TRUE(Must(handler_.Search(&h_, entry_, util::U64ToBE(first_key), 8)).has_value());
}

TEST_F(TimeIndexTest, DamagedChainPageIsAnError) {
  Insert(1, 1);
  util::StoreU16LE(*h_.Page(entry_), 22, 0);
  TimeIndexHandler fresh;
  EXPECT_TRUE(fresh.Insert(&h_, &entry_, util::U64ToBE(2), 2, RowData(2, 2), 8).status().Is(ErrBadChainPage));
  EXPECT_TRUE(fresh.Delete(&h_, &entry_, util::U64ToBE(1), 8, std::nullopt).Is(ErrBadChainPage));
  EXPECT_TRUE(fresh.Search(&h_, entry_, util::U64ToBE(1), 8).status().Is(ErrBadChainPage));
  EXPECT_TRUE(fresh.GetDataPageIDs(&h_, entry_).status().Is(ErrBadChainPage));
  EXPECT_TRUE(fresh.RangeScan(&h_, entry_, std::nullopt, std::nullopt, true, true, false, [](util::ByteView) {
                     return true;
                   }).Is(ErrBadChainPage));
}

}  // namespace
}  // namespace orvl::index
