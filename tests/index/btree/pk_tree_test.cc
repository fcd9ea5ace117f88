#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>

#include "DB/core/index/btree/pk_tree.h"
#include "tests/index/btree/pk_fixture.h"
#include "tests/index/btree/tree_checker.h"
#include "testutil/must.h"

namespace orvl::btree {

using testutil::Must;

namespace {

using testing::CheckTree;
using testing::TreeShape;
using util::Bytes;
using util::U64ToBE;

std::vector<std::uint64_t> Order(const std::string& kind, std::uint64_t n, std::uint32_t seed) {
  std::vector<std::uint64_t> keys(n);
  std::iota(keys.begin(), keys.end(), 1);
  if (kind == "descending") std::reverse(keys.begin(), keys.end());
  if (kind == "random") std::shuffle(keys.begin(), keys.end(), std::mt19937(seed));
  return keys;
}

// Compares the tree with the oracle: structure, leaf contents and a search
// of every key.
void ExpectMatches(testutil::MemHandle& h, page::PageId root, const std::map<std::uint64_t, page::PageId>& oracle) {
  auto t = CheckTree(h, root, TreeShape{true});
  ASSERT_EQ(t.error, "");
  ASSERT_EQ(t.leaf_entries.size(), oracle.size());
  auto it = oracle.begin();
  for (const Bytes& e : t.leaf_entries) {
    ASSERT_EQ(util::LoadU64BE(e, 0), it->first);
    ASSERT_EQ(util::LoadU32BE(e, 8), it->second);
    ++it;
  }
  for (const auto& [k, dp] : oracle) ASSERT_EQ(BTreePKSearch(&h, root, U64ToBE(k)), dp) << k;
}

class PKOracle : public ::testing::TestWithParam<std::tuple<std::string, std::uint32_t>> {};

TEST_P(PKOracle, InsertOrdersKeepTheTreeSound) {
  const auto& [kind, seed] = GetParam();
  testutil::MemHandle h;
  page::PageId root = 0;
  std::map<std::uint64_t, page::PageId> oracle;
  const std::uint64_t n = 6000;
  std::size_t i = 0;
  for (std::uint64_t k : Order(kind, n, seed)) {
    // Spread keys out so that random probes miss.
    const std::uint64_t key = k * 3;
    const page::PageId dp = static_cast<page::PageId>(100000 + key % 97);
    auto r = BTreePKInsert(&h, root, U64ToBE(key), dp);
    ASSERT_TRUE(r.ok());
    ASSERT_FALSE(r->found);
    root = r->root;
    oracle[key] = dp;
    if (++i % 1500 == 0) ExpectMatches(h, root, oracle);
  }
  ExpectMatches(h, root, oracle);
  EXPECT_GE(CheckTree(h, root, TreeShape{true}).depth, 2);
  for (std::uint64_t probe : std::vector<std::uint64_t>{0, 1, 2, 3 * n + 1, 3 * n + 3}) {
    EXPECT_FALSE(BTreePKSearch(&h, root, U64ToBE(probe))) << probe;
  }
  // Present keys change nothing.
  h.ResetCounters();
  auto again = BTreePKInsert(&h, root, U64ToBE(30), 7);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->found);
  EXPECT_EQ(again->existing_dp, oracle[30]);
  EXPECT_EQ(again->root, root);
  EXPECT_EQ(h.saves, 0u);
}

INSTANTIATE_TEST_SUITE_P(Orders, PKOracle,
                         ::testing::Values(std::make_tuple("ascending", 1u), std::make_tuple("descending", 1u),
                                           std::make_tuple("random", 1u), std::make_tuple("random", 2u),
                                           std::make_tuple("random", 3u)));

// Regression: keys arriving below the first separator of an internal node
// used to be routed by entry 0's stale key and land in the wrong leaf.
TEST(PKTree, KeysBelowTheFirstSeparatorAreFound) {
  testutil::MemHandle h;
  page::PageId root = 0;
  for (std::uint64_t k = 5000; k <= 7000; ++k) root = BTreePKInsert(&h, root, U64ToBE(k), 1)->root;
  for (std::uint64_t k = 4999; k >= 1; --k) root = BTreePKInsert(&h, root, U64ToBE(k), 2)->root;
  auto t = CheckTree(h, root, TreeShape{true});
  ASSERT_EQ(t.error, "");
  EXPECT_EQ(t.leaf_entries.size(), 7000u);
  for (std::uint64_t k = 1; k <= 7000; ++k) ASSERT_TRUE(BTreePKSearch(&h, root, U64ToBE(k))) << k;
}

TEST(PKTree, EmptyTreeAndFirstInsert) {
  testutil::MemHandle h;
  EXPECT_FALSE(BTreePKSearch(&h, 0, U64ToBE(1)));
  EXPECT_TRUE(Must(GetDataPageIDs(&h, 0)).empty());
  EXPECT_FALSE(FindLastLeafDP(&h, 0, 10, U64ToBE(1)));
  EXPECT_FALSE(LastLeafDP(&h, 0, U64ToBE(1)));
  bool called = false;
  EXPECT_TRUE(BTreePKRangeScan(&h, 0, std::nullopt, std::nullopt, true, true, false, [&](Bytes) {
                return called = true;
              }).ok());
  EXPECT_FALSE(called);
  auto r = BTreePKInsert(&h, 0, U64ToBE(1), 9);
  ASSERT_TRUE(r.ok());
  page::IndexHead head = page::IndexHead::Decode(*h.Page(r->root));
  EXPECT_EQ(head.hdr.use_size, 44u);
  EXPECT_EQ(head.count, 1u);
  EXPECT_TRUE(head.is_leaf);
  EXPECT_EQ(head.entry_len, 12u);
  EXPECT_EQ(head.index_type, 2u);
  EXPECT_FALSE(BTreePKSearch(&h, r->root, Bytes{0, 0, 0, 0, 0, 0, 0, 1, 0})) << "a 9-byte key never matches";
}

TEST(PKTree, LeafSplitsAtThe1363rdEntry) {
  testutil::MemHandle h;
  page::PageId root = 0;
  for (std::uint64_t k = 1; k <= 1362; ++k) root = BTreePKInsert(&h, root, U64ToBE(k), 1)->root;
  const page::PageId first_root = root;
  EXPECT_EQ(CheckTree(h, root, TreeShape{true}).depth, 1);
  root = BTreePKInsert(&h, root, U64ToBE(1363), 1)->root;
  ASSERT_NE(root, first_root);
  page::IndexHead rh = page::IndexHead::Decode(*h.Page(root));
  EXPECT_EQ(rh.hdr.use_size, 56u);
  BtNode r;
  ASSERT_TRUE(r.Reload(&h, root, 12, 12));
  EXPECT_EQ(util::LoadU64BE(r.btKey(0), 0), 1u);
  EXPECT_EQ(util::LoadU64BE(r.btKey(1), 0), 682u);
  EXPECT_EQ(r.btPID(0), first_root);
  auto t = CheckTree(h, root, TreeShape{true});
  ASSERT_EQ(t.error, "");
  BtNode left, right;
  ASSERT_TRUE(left.Reload(&h, r.btPID(0), 12, 12));
  ASSERT_TRUE(right.Reload(&h, r.btPID(1), 12, 12));
  EXPECT_EQ(left.count(), 681u);
  EXPECT_EQ(right.count(), 682u);
}

// A hand-built root at 1361 entries whose last leaf is full: the next
// insertion splits the leaf, the root reaches 1362 entries and splits too.
TEST(PKTree, InternalSplitAt1362Entries) {
  testutil::MemHandle h;
  BtNode root = BtNode::btNew(&h, false, 12, page::IndexType::kPrimary);
  std::vector<BtNode> leaves;
  auto entry = [](std::uint64_t k, page::PageId p) {
    Bytes e = U64ToBE(k);
    e.resize(12);
    util::StoreU32BE(e, 8, p);
    return e;
  };
  for (std::uint64_t i = 0; i < 1361; ++i) {
    leaves.push_back(BtNode::btNew(&h, true, 12, page::IndexType::kPrimary));
    const std::uint64_t base = (i + 1) * 10000;
    const std::uint32_t n = i == 1360 ? 1362 : 1;
    for (std::uint32_t j = 0; j < n; ++j) leaves.back().btInsEntry(entry(base + j, 1), j);
    root.btInsEntry(entry(base, leaves.back().pageID()), static_cast<std::uint32_t>(i));
  }
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    if (i > 0) leaves[i].setPrePage(leaves[i - 1].pageID());
    if (i + 1 < leaves.size()) leaves[i].setNextPage(leaves[i + 1].pageID());
    ASSERT_TRUE(leaves[i].btSave(&h).ok());
  }
  ASSERT_TRUE(root.btSave(&h).ok());
  ASSERT_EQ(CheckTree(h, root.pageID(), TreeShape{true}).error, "");

  auto r = BTreePKInsert(&h, root.pageID(), U64ToBE(1361 * 10000 + 5000), 1);
  ASSERT_TRUE(r.ok());
  ASSERT_NE(r->root, root.pageID());
  auto t = CheckTree(h, r->root, TreeShape{true});
  ASSERT_EQ(t.error, "");
  EXPECT_EQ(t.depth, 3);
  BtNode nr, a, b;
  ASSERT_TRUE(nr.Reload(&h, r->root, 12, 12));
  ASSERT_EQ(nr.count(), 2u);
  ASSERT_TRUE(a.Reload(&h, nr.btPID(0), 12, 12));
  ASSERT_TRUE(b.Reload(&h, nr.btPID(1), 12, 12));
  EXPECT_EQ(a.count(), 681u);
  EXPECT_EQ(b.count(), 681u);
  EXPECT_EQ(a.pageID(), root.pageID());
  EXPECT_EQ(Bytes(nr.btKey(1).begin(), nr.btKey(1).end()), Bytes(b.btKey(0).begin(), b.btKey(0).end()));
}

TEST(PKTree, DamagedNodesAreUnreadable) {
  testutil::MemHandle h;
  page::PageId root = 0;
  for (std::uint64_t k = 1; k <= 2000; ++k) root = BTreePKInsert(&h, root, U64ToBE(k), 1)->root;
  BtNode r;
  ASSERT_TRUE(r.Reload(&h, root, 12, 12));
  const page::PageId leaf = r.btPID(1);
  page::PageBuf saved = *h.Page(leaf);
  struct Damage {
    const char* why;
    std::size_t offset;
    std::uint32_t value;
  } cases[] = {
      {"count past the page", page::IndexHead::kCountOffset, 1400},
      {"wrong page id", page::PageHdr::kPageIdOffset, 77},
  };
  for (const auto& c : cases) {
    *h.Page(leaf) = saved;
    util::StoreU32LE(*h.Page(leaf), c.offset, c.value);
    EXPECT_FALSE(BTreePKSearch(&h, root, U64ToBE(1500))) << c.why;
    auto ins = BTreePKInsert(&h, root, U64ToBE(5000), 1);
    EXPECT_TRUE(ins.status().Is(ErrLoadFailed)) << c.why;
  }
  // A leaf chain that loops back, or a leaf that cannot be read, makes the
  // list of data pages an error rather than a part of it.
  *h.Page(leaf) = saved;
  util::StoreU32LE(*h.Page(leaf), page::PageHdr::kNextPageOffset, r.btPID(0));
  EXPECT_TRUE(GetDataPageIDs(&h, root).status().Is(ErrLoadFailed));
  *h.Page(leaf) = saved;
  util::StoreU32LE(*h.Page(leaf), page::IndexHead::kCountOffset, 1400);
  EXPECT_TRUE(GetDataPageIDs(&h, root).status().Is(ErrLoadFailed));
  *h.Page(leaf) = saved;
  EXPECT_TRUE(GetDataPageIDs(&h, root).ok());
}

TEST(PKTree, GetDataPageIDsListsEachPageOnceInLeafOrder) {
  testing::PKTable t;
  for (std::uint64_t id = 1; id <= 3000; ++id) t.Insert(id);
  auto pages = Must(GetDataPageIDs(&t.h, t.root));
  ASSERT_GT(pages.size(), 3u);
  std::uint64_t last_max = 0;
  for (page::PageId p : pages) {
    auto dp = datapage::DataPage::Load(&t.h, p);
    ASSERT_TRUE(dp.ok());
    EXPECT_GT(dp->MinPK(), last_max);
    last_max = dp->MaxPK();
  }
  EXPECT_EQ(last_max, 3000u);
}

TEST(PKTree, FindLastLeafDPTestsRoom) {
  testutil::MemHandle h;
  datapage::DataPage dp = datapage::DataPage::New(&h);
  ASSERT_TRUE(dp.AppendRow(testing::PKRow(1, 16000 - 40 - 4 - 17)).ok());
  ASSERT_EQ(dp.DataEnd(), 16000u);
  ASSERT_TRUE(dp.Save().ok());
  page::PageId root = BTreePKInsert(&h, 0, U64ToBE(1), dp.PageID())->root;
  EXPECT_EQ(FindLastLeafDP(&h, root, 379, U64ToBE(2)), dp.PageID());
  EXPECT_FALSE(FindLastLeafDP(&h, root, 380, U64ToBE(2)));
  // Without a row size there is no test for room, and no data page is read.
  h.ResetCounters();
  EXPECT_EQ(LastLeafDP(&h, root, U64ToBE(2)), dp.PageID());
  EXPECT_EQ(h.reads, 1u);
}

}  // namespace
}  // namespace orvl::btree

namespace orvl::btree {
namespace {

TEST(PKTree, InsertStoredDescendsOnce) {
  testutil::MemHandle h;
  page::PageId root = 0;
  std::vector<std::optional<page::PageId>> lasts;
  auto store_at = [&](page::PageId dp) {
    return [&, dp](std::optional<page::PageId> last) -> util::Result<page::PageId> {
      lasts.push_back(last);
      return dp;
    };
  };
  root = BTreePKInsertStored(&h, root, util::U64ToBE(5), store_at(100))->root;
  root = BTreePKInsertStored(&h, root, util::U64ToBE(6), store_at(101))->root;
  ASSERT_EQ(lasts.size(), 2u);
  EXPECT_FALSE(lasts[0]);                    // an empty tree has no last page
  EXPECT_EQ(lasts[1], page::PageId{100});    // the leaf's last entry named 100
  EXPECT_EQ(BTreePKSearch(&h, root, util::U64ToBE(6)), page::PageId{101});

  // A present key stores nothing and reports the page it names.
  h.ResetCounters();
  auto dup = BTreePKInsertStored(&h, root, util::U64ToBE(5), store_at(102));
  ASSERT_TRUE(dup.ok());
  EXPECT_TRUE(dup->found);
  EXPECT_EQ(dup->existing_dp, 100u);
  EXPECT_EQ(lasts.size(), 2u);
  EXPECT_EQ(h.saves, 0u);

  // A failing store leaves the tree as it was.
  auto failed = BTreePKInsertStored(&h, root, util::U64ToBE(7),
                                    [](std::optional<page::PageId>) -> util::Result<page::PageId> {
                                      return util::Status::Error("no room");
                                    });
  EXPECT_FALSE(failed.ok());
  EXPECT_FALSE(BTreePKSearch(&h, root, util::U64ToBE(7)));

  // One read of the one-leaf tree serves the whole insert.
  h.ResetCounters();
  ASSERT_TRUE(BTreePKInsertStored(&h, root, util::U64ToBE(8), store_at(101)).ok());
  EXPECT_EQ(h.reads, 1u);
}

}  // namespace
}  // namespace orvl::btree
