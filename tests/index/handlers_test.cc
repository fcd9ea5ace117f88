// The registry, the primary handler, and the key handlers (secondary tree and
// compose chain) against an oracle with repeated keys.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "DB/core/index/btree_handler.h"
#include "DB/core/index/compose.h"
#include "DB/core/index/compose_chain_handler.h"
#include "DB/core/index/datapage/data_page.h"
#include "DB/core/index/primary_handler.h"
#include "DB/core/index/time_index_handler.h"
#include "tests/index/btree/tree_checker.h"
#include "testutil/mem_handle.h"
#include "testutil/mem_pages.h"
#include "testutil/must.h"

namespace orvl::index {

using testutil::Must;

namespace {

using page::PageId;
using util::Bytes;

TEST(Registry, HoldsEveryBuiltInKindAndNothingElse) {
  const ComposeType& reg = Compose();
  EXPECT_NE(dynamic_cast<TimeIndexHandler*>(reg.GetHandler(page::IndexType::kTime)), nullptr);
  EXPECT_NE(dynamic_cast<PrimaryHandler*>(reg.GetHandler(page::IndexType::kPrimary)), nullptr);
  EXPECT_NE(dynamic_cast<BTreeHandler*>(reg.GetHandler(page::IndexType::kBTree)), nullptr);
  // Both lookups must return the same pointer: the string kind has no handler object of its own
  // but shares the B-tree's.
  EXPECT_EQ(reg.GetHandler(page::IndexType::kString), reg.GetHandler(page::IndexType::kBTree));
  EXPECT_NE(dynamic_cast<ComposeChainHandler*>(reg.GetHandler(page::IndexType::kCompose)), nullptr);
  // A kind is a single byte, so the probes run up to its maximum, 255. A kind with no handler
  // answers null, not a default handler.
  for (int kind : {0, 6, 7, 128, 255}) {
    EXPECT_EQ(reg.GetHandler(static_cast<std::uint8_t>(kind)), nullptr) << kind;
    EXPECT_EQ(reg.GetEntryHandler(static_cast<std::uint8_t>(kind)), nullptr) << kind;
  }
  EXPECT_NE(dynamic_cast<const IndexTimeEntry*>(reg.GetEntryHandler(page::IndexType::kTime)), nullptr);
  EXPECT_NE(dynamic_cast<const ComposeEntry*>(reg.GetEntryHandler(page::IndexType::kCompose)), nullptr);
  EXPECT_NE(dynamic_cast<const ComposeEntry*>(reg.GetEntryHandler(page::IndexType::kString)), nullptr);
  // These two kinds have a handler but no entry handler, so a caller has to allow for null here
  // even when GetHandler succeeds.
  EXPECT_EQ(reg.GetEntryHandler(page::IndexType::kPrimary), nullptr);
  EXPECT_EQ(reg.GetEntryHandler(page::IndexType::kBTree), nullptr);
  EXPECT_EQ(&Compose(), &reg);
}

// An encoded row whose first field is the row id, as a primary index needs.
Bytes PkRow(std::uint64_t pk, std::size_t size = 40, std::uint8_t fill = 0) {
  // Nine bytes is the least a row can have, one leading byte and the eight of the id, so a smaller
  // size is raised to 9. The fill value survives only from byte 9 on.
  Bytes r(std::max<std::size_t>(size, 9), fill);
  r[0] = 1;
  util::StoreU64BE(r, 1, pk);
  return r;
}

class PrimaryTest : public ::testing::Test {
 protected:
  void Insert(std::uint64_t pk, std::size_t size = 40) {
    // The key argument stays empty because the id is passed as a number and also sits inside the
    // row. The handler writes the root through the pointer and returns it too; the two must agree.
    util::Result<PageId> r = handler_.Insert(&h_, &root_, {}, pk, PkRow(pk, size), 8);
    ASSERT_TRUE(r.ok()) << r.status().message();
    ASSERT_EQ(*r, root_);
  }
  std::optional<Bytes> Search(std::uint64_t pk) { return Must(handler_.Search(&h_, root_, util::U64ToBE(pk), 8)); }
  // Looks through the data pages themselves instead of asking the tree for the row, so it tells
  // where a row really lies. A deleted row gives nullopt.
  std::optional<PageId> PageOf(std::uint64_t pk) {
    for (PageId dp : Must(handler_.GetDataPageIDs(&h_, root_))) {
      for (const Bytes& r : Must(handler_.ReadDataPageRows(&h_, dp))) {
        // A stored row starts with its id, eight bytes big-endian, ahead of the caller's bytes.
        // The row's own copy of the id is therefore at offset 9, not 1.
        if (util::LoadU64BE(r, 0) == pk) return dp;
      }
    }
    return std::nullopt;
  }

  // Every page is the tree's, a data page an entry names, or free.
  std::string CheckPages() {
    // The tree is checked first, since the set of live pages below is built by following it. An
    // empty string means that both checks passed.
    btree::testing::CheckedTree t = btree::testing::CheckTree(h_, root_, btree::testing::TreeShape{true});
    if (!t.error.empty()) return t.error;
    std::set<PageId> live(t.nodes.begin(), t.nodes.end());
    for (PageId dp : Must(handler_.GetDataPageIDs(&h_, root_))) live.insert(dp);
    return testutil::CheckMemPages(h_, live);
  }
  testutil::MemHandle h_;
  PrimaryHandler handler_;
  // Zero stands for an index without pages; the first insert replaces it.
  PageId root_ = 0;
};

TEST_F(PrimaryTest, EmptyIndex) {
  EXPECT_FALSE(Search(1).has_value());
  EXPECT_TRUE(handler_.Delete(&h_, &root_, util::U64ToBE(1), 8, std::nullopt).Is(page::ErrNotFound));
  EXPECT_TRUE(handler_.DeleteByPK(&h_, &root_, 1).Is(page::ErrNotFound));
  EXPECT_TRUE(handler_.Update(&h_, &root_, {}, {}, PkRow(1), 1, 8).Is(page::ErrNotFound));
  EXPECT_TRUE(Must(handler_.GetDataPageIDs(&h_, 0)).empty());
  bool called = false;
  EXPECT_TRUE(handler_.RangeScan(&h_, 0, std::nullopt, std::nullopt, true, true, false, [&](util::ByteView) {
                         called = true;
                         return true;
                       }).ok());
  EXPECT_FALSE(called);
}

TEST_F(PrimaryTest, RowsFillDataPagesInIdOrder) {
  Insert(1);
  ASSERT_NE(root_, 0u);
  // The expected form is the 8-byte id followed by the row as given: 8 + 40 = 48 bytes here.
  Bytes want = util::U64ToBE(1);
  Bytes data = PkRow(1);
  want.insert(want.end(), data.begin(), data.end());
  EXPECT_EQ(*Search(1), want);
  // 1000-byte rows: 16 fit a page, then the next page starts.
  for (std::uint64_t pk = 2; pk <= 40; ++pk) Insert(pk, 1000);
  std::vector<PageId> pages = Must(handler_.GetDataPageIDs(&h_, root_));
  // The small row 1 shares the first page with sixteen large ones, ids 2 to 17. Ids 18 to 33 fill
  // the second page and 34 to 40 start the third: 17 + 16 + 7 = 40.
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(Must(handler_.ReadDataPageRows(&h_, pages[0])).size(), 17u);
  EXPECT_EQ(Must(handler_.ReadDataPageRows(&h_, pages[1])).size(), 16u);
  EXPECT_EQ(Must(handler_.ReadDataPageRows(&h_, pages[2])).size(), 7u);
  // A second row under a stored id is refused and writes nothing.
  h_.ResetCounters();
  EXPECT_TRUE(handler_.Insert(&h_, &root_, {}, 7, PkRow(7), 8).status().Is(ErrDuplicateRowId));
  EXPECT_EQ(h_.saves, 0u);
}

TEST_F(PrimaryTest, DeletesMarkRowsAndReleaseEmptiedPages) {
  for (std::uint64_t pk = 1; pk <= 20; ++pk) Insert(pk, 1000);
  // Taken before any delete, because PageOf finds live rows only and the page is gone by the end.
  const PageId second = *PageOf(20);
  ASSERT_TRUE(handler_.Delete(&h_, &root_, util::U64ToBE(5), 8, std::nullopt).ok());
  EXPECT_FALSE(Search(5).has_value());
  EXPECT_TRUE(handler_.Delete(&h_, &root_, util::U64ToBE(5), 8, std::nullopt).Is(page::ErrNotFound));
  // Rows 17..20 share the second page; deleting them one by one keeps the
  // page until the last goes, and then it leaves with every entry naming it.
  for (std::uint64_t pk = 17; pk <= 19; ++pk) ASSERT_TRUE(handler_.DeleteByPK(&h_, &root_, pk).ok());
  EXPECT_EQ(h_.frees, 0u);
  // Asks the tree directly, beneath the handler, whose Search reports a dead row as absent and so
  // could not show that the entry is still there.
  EXPECT_EQ(btree::BTreePKSearch(&h_, root_, util::U64ToBE(17)), second)
      << "a dead row's entry stays while its page holds live rows";
  ASSERT_TRUE(handler_.DeleteByPK(&h_, &root_, 20).ok());
  EXPECT_EQ(h_.Freed(), std::vector<PageId>{second});
  // Entries of rows 17 to 19, dead for some time, must go together with that of row 20. One left
  // behind would name a freed page, which may later hold something else.
  for (std::uint64_t pk = 17; pk <= 20; ++pk) EXPECT_FALSE(btree::BTreePKSearch(&h_, root_, util::U64ToBE(pk))) << pk;
  for (std::uint64_t pk = 1; pk <= 20; ++pk) EXPECT_EQ(Search(pk).has_value(), pk < 17 && pk != 5) << pk;
  EXPECT_EQ(CheckPages(), "");
}

TEST_F(PrimaryTest, UpdateInPlaceAndMovingLongerRows) {
  for (std::uint64_t pk = 1; pk <= 20; ++pk) Insert(pk, 1000);
  ASSERT_TRUE(handler_.Update(&h_, &root_, {}, {}, PkRow(3, 1000, 0xAA), 3, 8).ok());
  // Byte 20 of the stored row is byte 12 of the row as given, past the leading byte and the id, so
  // it shows the fill value.
  EXPECT_EQ((*Search(3))[20], 0xAA);
  const PageId before = *PageOf(3);
  // A longer row does not fit its place: it moves, and the tree follows.
  ASSERT_TRUE(handler_.Update(&h_, &root_, {}, {}, PkRow(3, 3000, 0xBB), 3, 8).ok());
  std::optional<Bytes> row = Search(3);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->size(), 3008u);
  EXPECT_EQ((*row)[20], 0xBB);
  // The first page is full with sixteen 1000-byte rows, so 3000 bytes cannot fit there even once
  // the old copy is dead.
  EXPECT_NE(*PageOf(3), before);
  // Every row is still reachable exactly once.
  std::vector<std::uint64_t> ids;
  ASSERT_TRUE(handler_.RangeScan(&h_, root_, std::nullopt, std::nullopt, true, true, false, [&](util::ByteView r) {
                         ids.push_back(util::LoadU64BE(r, 0));
                         return true;
                       }).ok());
  std::vector<std::uint64_t> want(20);
  for (std::uint64_t i = 0; i < 20; ++i) want[i] = i + 1;
  EXPECT_EQ(ids, want);
  // Counts rows page by page, without the tree. An old copy of row 3 left live would make 21 here,
  // though the scan above, which goes through the tree, could miss it.
  std::size_t full = 0;
  for (PageId dp : Must(handler_.GetDataPageIDs(&h_, root_))) full += Must(handler_.ReadDataPageRows(&h_, dp)).size();
  EXPECT_EQ(full, 20u);
  EXPECT_TRUE(handler_.Update(&h_, &root_, {}, {}, PkRow(99), 99, 8).Is(page::ErrNotFound));
}

// Key handlers: rows share keys; every operation must touch only the entry of
// its own row id.
class KeyHandlerTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // The parameter is a C string, so it is wrapped in std::string to compare the text and not the
    // pointers.
    if (std::string(GetParam()) == "btree") {
      handler_ = std::make_unique<BTreeHandler>();
    } else {
      handler_ = std::make_unique<ComposeChainHandler>();
    }
  }
  // The number goes first in big-endian form, so byte order is numeric order. Key(4) is seven zero
  // bytes, 04, seven more zeros, then 5A.
  static Bytes Key(std::uint64_t k) {
    Bytes b(16, 0);
    util::StoreU64BE(b, 0, k);
    b[15] = 0x5A;
    return b;
  }
  // The handler yields only row ids, so each key comes from key_of_, which must be up to date
  // before a call. A multiset keeps an entry that is delivered twice, where a set would hide it.
  std::multiset<std::pair<std::uint64_t, std::uint64_t>> Scan() {
    std::multiset<std::pair<std::uint64_t, std::uint64_t>> got;
    std::uint64_t last_key = 0;
    EXPECT_TRUE(handler_->RangeScan(&h_, root_, std::nullopt, std::nullopt, true, true, false, [&](util::ByteView rid) {
                          const std::uint64_t pk = util::LoadU64BE(rid, 0);
                          auto it = key_of_.find(pk);
                          EXPECT_NE(it, key_of_.end()) << pk;
                          // EXPECT_NE reports but does not stop, so this guard keeps the end
                          // iterator from being dereferenced.
                          if (it == key_of_.end()) return true;
                          // Keys may repeat but never fall. The order of row ids under one key is
                          // left open.
                          EXPECT_LE(last_key, it->second);
                          last_key = it->second;
                          got.insert({it->second, pk});
                          return true;
                        }).ok());
    return got;
  }

  testutil::MemHandle h_;
  std::unique_ptr<IndexHandler> handler_;
  PageId root_ = 0;
  std::map<std::uint64_t, std::uint64_t> key_of_;  // row id -> key
};

TEST_P(KeyHandlerTest, RepeatedKeysAgainstOracle) {
  std::mt19937_64 rng(21);
  std::uint64_t next_pk = 1;
  for (int step = 0; step < 4000; ++step) {
    const int op = static_cast<int>(rng() % 8);
    // Five draws in eight insert, two delete and one updates, so the index grows. An empty oracle
    // forces an insert, since the other branches need a row to pick.
    if (op < 5 || key_of_.empty()) {
      const std::uint64_t k = rng() % 30;  // about 100 rows per key
      ASSERT_TRUE(handler_->Insert(&h_, &root_, Key(k), next_pk, {}, 16).ok());
      key_of_[next_pk++] = k;
      continue;
    }
    // Picks the first live id at or above a random number, wrapping to the smallest. With ids 3
    // and 9 live, a draw of 5 gives 9 and a draw of 10 gives 3.
    auto it = key_of_.lower_bound(rng() % next_pk);
    if (it == key_of_.end()) it = key_of_.begin();
    // Copies, because the delete branch erases the map node and then uses both values again.
    const std::uint64_t pk = it->first, k = it->second;
    if (op < 7) {
      ASSERT_TRUE(handler_->Delete(&h_, &root_, Key(k), 16, pk).ok()) << pk;
      key_of_.erase(it);
      // Other rows may still hold this key, yet the repeat must fail: a given row id never falls
      // back to another row's entry.
      ASSERT_TRUE(handler_->Delete(&h_, &root_, Key(k), 16, pk).Is(page::ErrNotFound));
    } else {
      // The new key can equal the old one, and the row must still end up with exactly one entry.
      const std::uint64_t nk = rng() % 30;
      ASSERT_TRUE(handler_->Update(&h_, &root_, Key(k), Key(nk), {}, pk, 16).ok()) << pk;
      it->second = nk;
    }
  }
  std::multiset<std::pair<std::uint64_t, std::uint64_t>> want;
  for (auto [pk, k] : key_of_) want.insert({k, pk});
  EXPECT_EQ(Scan(), want);
  // Inserts and updates draw keys 0 to 29, so key 30 is always absent.
  for (std::uint64_t k = 0; k < 31; ++k) {
    std::optional<Bytes> rid = Must(handler_->Search(&h_, root_, Key(k), 16));
    const bool has = std::any_of(key_of_.begin(), key_of_.end(), [&](auto& e) { return e.second == k; });
    ASSERT_EQ(rid.has_value(), has) << k;
    if (has) {
      ASSERT_EQ(rid->size(), 8u);
      // Any row under the key is a valid answer, so the returned id is checked against the oracle
      // and not against one expected id.
      EXPECT_EQ(key_of_[util::LoadU64BE(*rid, 0)], k);
    }
  }
}

TEST_P(KeyHandlerTest, DeleteWithoutRowIdTakesOneEntry) {
  for (std::uint64_t pk = 1; pk <= 3; ++pk) {
    ASSERT_TRUE(handler_->Insert(&h_, &root_, Key(4), pk, {}, 16).ok());
    key_of_[pk] = 4;
  }
  ASSERT_TRUE(handler_->Delete(&h_, &root_, Key(4), 16, std::nullopt).ok());
  // Which entry went is not fixed. key_of_ keeps all three ids, so Scan can resolve whichever two
  // remain.
  EXPECT_EQ(Scan().size(), 2u);
  ASSERT_TRUE(handler_->Delete(&h_, &root_, Key(4), 16, std::nullopt).ok());
  ASSERT_TRUE(handler_->Delete(&h_, &root_, Key(4), 16, std::nullopt).ok());
  EXPECT_TRUE(handler_->Delete(&h_, &root_, Key(4), 16, std::nullopt).Is(page::ErrNotFound));
  EXPECT_FALSE(Must(handler_->Search(&h_, root_, Key(4), 16)).has_value());
}

INSTANTIATE_TEST_SUITE_P(Kinds, KeyHandlerTest, ::testing::Values("btree", "compose"));

}  // namespace
}  // namespace orvl::index
