#include "DB/core/index/btree/pk_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>

#include "DB/core/index/btree/pk_delete.h"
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
  if (kind == "mixed") {
    // Runs at the end of the tree between random keys below it: every third
    // key is held back and the held keys arrive shuffled between the runs.
    std::vector<std::uint64_t> runs, held;
    for (std::uint64_t k : keys) (k % 3 == 0 ? held : runs).push_back(k);
    std::shuffle(held.begin(), held.end(), std::mt19937(seed));
    keys.clear();
    for (std::size_t r = 0, h = 0; r < runs.size() || h < held.size();) {
      for (int i = 0; i < 700 && r < runs.size(); ++i) keys.push_back(runs[r++]);
      for (int i = 0; i < 300 && h < held.size(); ++i) keys.push_back(held[h++]);
    }
  }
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
                                           std::make_tuple("random", 3u), std::make_tuple("mixed", 1u),
                                           std::make_tuple("mixed", 2u)));

// Appends at the end of the tree mixed with deletes anywhere, of the last
// keys too (so the last leaf shrinks, merges and fills again), and inserts
// into the gaps; the tree matches the oracle throughout.
TEST(PKTree, AppendsBetweenDeletesMatchTheOracle) {
  testutil::MemHandle h;
  page::PageId root = 0;
  std::map<std::uint64_t, page::PageId> oracle;
  std::mt19937 rng(7);
  std::uint64_t next = 1;
  for (int op = 0; op < 20000; ++op) {
    const unsigned r = rng() % 100;
    std::uint64_t key = 0;
    if (r < 70 || oracle.empty()) {
      key = next;
      next += 1 + rng() % 3;
    } else if (r < 80) {
      key = 1 + rng() % next;  // a gap, or a present key
    } else {
      auto it = r < 90 ? std::prev(oracle.end()) : oracle.lower_bound(1 + rng() % next);
      if (it == oracle.end()) continue;
      ASSERT_EQ(Must(BTreePKDelete(&h, &root, U64ToBE(it->first))), it->second);
      oracle.erase(it);
      continue;
    }
    const auto dp = static_cast<page::PageId>(1 + key % 89);
    auto ins = BTreePKInsert(&h, root, U64ToBE(key), dp);
    ASSERT_TRUE(ins.ok()) << op << " " << key << ": " << ins.status().message();
    root = ins->root;
    ASSERT_EQ(ins->found, oracle.count(key) == 1) << key;
    oracle.emplace(key, dp);
    if (op % 2500 == 0) ExpectMatches(h, root, oracle);
  }
  ExpectMatches(h, root, oracle);
}

// Keys inserted in order fill every leaf to the brim: only the last one is
// not full (internal nodes: see InternalSplitAt1362Entries and the secondary
// tree's in-order test).
TEST(PKTree, InOrderLoadLeavesLeavesFull) {
  testutil::MemHandle h;
  page::PageId root = 0;
  const std::uint64_t n = 1362 * 40 + 7;
  for (std::uint64_t k = 1; k <= n; ++k) root = BTreePKInsert(&h, root, U64ToBE(k), 1).value().root;
  auto t = CheckTree(h, root, TreeShape{true});
  ASSERT_EQ(t.error, "");
  EXPECT_EQ(t.leaves, 41u);
  BtNode r;
  ASSERT_TRUE(btLoadInto(&h, r, root, 12, 12));
  for (std::uint32_t i = 0; i + 1 < r.count(); ++i) {
    BtNode leaf;
    ASSERT_TRUE(btLoadInto(&h, leaf, r.btPID(i), 12, 12));
    ASSERT_EQ(leaf.count(), 1362u) << "leaf " << i;
  }
}

// A key above every key splits the last leaf at its end: the full leaf
// stays full and the new leaf starts with the new key.
TEST(PKTree, LastLeafSplitsAtItsEndForAKeyAboveAll) {
  testutil::MemHandle h;
  page::PageId root = 0;
  for (std::uint64_t k = 1; k <= 1362; ++k) root = BTreePKInsert(&h, root, U64ToBE(k), 1).value().root;
  const page::PageId first_root = root;
  root = BTreePKInsert(&h, root, U64ToBE(1363), 1).value().root;
  ASSERT_NE(root, first_root);
  BtNode r, left, right;
  ASSERT_TRUE(btLoadInto(&h, r, root, 12, 12));
  EXPECT_EQ(util::LoadU64BE(r.btKey(1), 0), 1363u);
  ASSERT_TRUE(btLoadInto(&h, left, r.btPID(0), 12, 12));
  ASSERT_TRUE(btLoadInto(&h, right, r.btPID(1), 12, 12));
  EXPECT_EQ(left.count(), 1362u);
  EXPECT_EQ(right.count(), 1u);
  EXPECT_EQ(left.nextPage(), right.pageID());
  EXPECT_EQ(right.prePage(), left.pageID());
  EXPECT_EQ(CheckTree(h, root, TreeShape{true}).error, "");
}

// A key inside the leaf's range splits it in half.
TEST(PKTree, LeafSplitsInHalfAtThe1363rdEntry) {
  testutil::MemHandle h;
  page::PageId root = 0;
  for (std::uint64_t k = 1; k <= 1362; ++k) {
    if (k != 1000) root = BTreePKInsert(&h, root, U64ToBE(k), 1).value().root;
  }
  root = BTreePKInsert(&h, root, U64ToBE(1363), 1).value().root;
  const page::PageId first_root = root;
  EXPECT_EQ(CheckTree(h, root, TreeShape{true}).depth, 1);
  root = BTreePKInsert(&h, root, U64ToBE(1000), 1).value().root;
  ASSERT_NE(root, first_root);
  page::IndexHead rh = page::IndexHead::Decode(*h.Page(root));
  EXPECT_EQ(rh.hdr.use_size, 56u);
  BtNode r;
  ASSERT_TRUE(btLoadInto(&h, r, root, 12, 12));
  EXPECT_EQ(util::LoadU64BE(r.btKey(0), 0), 1u);
  EXPECT_EQ(util::LoadU64BE(r.btKey(1), 0), 682u);
  EXPECT_EQ(r.btPID(0), first_root);
  auto t = CheckTree(h, root, TreeShape{true});
  ASSERT_EQ(t.error, "");
  BtNode left, right;
  ASSERT_TRUE(btLoadInto(&h, left, r.btPID(0), 12, 12));
  ASSERT_TRUE(btLoadInto(&h, right, r.btPID(1), 12, 12));
  EXPECT_EQ(left.count(), 681u);
  EXPECT_EQ(right.count(), 682u);
}

// A hand-built root at 1361 entries whose last leaf is full: the next
// insertion splits the leaf, the root reaches 1362 entries and splits too,
// at its end when the key is above every key, else in half.
TEST(PKTree, InternalSplitAt1362Entries) {
  struct Case {
    const char* why;
    std::uint64_t key_step;  // of the last leaf's keys
    std::uint64_t key;       // inserted, relative to the last leaf's first key
    std::uint32_t left, right;
  };
  const Case cases[] = {
      {"a key above all splits both at their end", 1, 5000, 1361, 1},
      {"a key inside the last leaf splits both in half", 2, 1, 681, 681},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testutil::MemHandle h;
    BtNode root = BtNode::btNew(&h, false, 12, page::IndexType::kPrimary);
    std::vector<BtNode> leaves;
    auto entry = [](std::uint64_t k, page::PageId p) {
      Bytes e = U64ToBE(k);
      e.resize(12);
      util::StoreU32BE(e, 8, p);
      return e;
    };
    const std::uint64_t last_base = 1361 * 10000;
    for (std::uint64_t i = 0; i < 1361; ++i) {
      leaves.push_back(BtNode::btNew(&h, true, 12, page::IndexType::kPrimary));
      const std::uint64_t base = (i + 1) * 10000;
      const std::uint32_t n = i == 1360 ? 1362 : 1;
      for (std::uint32_t j = 0; j < n; ++j) leaves.back().btInsEntry(entry(base + j * c.key_step, 1), j);
      root.btInsEntry(entry(base, leaves.back().pageID()), static_cast<std::uint32_t>(i));
    }
    for (std::size_t i = 0; i < leaves.size(); ++i) {
      if (i > 0) leaves[i].setPrePage(leaves[i - 1].pageID());
      if (i + 1 < leaves.size()) leaves[i].setNextPage(leaves[i + 1].pageID());
      ASSERT_TRUE(leaves[i].Release().ok());
    }
    ASSERT_TRUE(root.Release().ok());
    ASSERT_EQ(CheckTree(h, root.pageID(), TreeShape{true}).error, "");

    auto r = BTreePKInsert(&h, root.pageID(), U64ToBE(last_base + c.key), 1);
    ASSERT_TRUE(r.ok());
    ASSERT_NE(r->root, root.pageID());
    auto t = CheckTree(h, r->root, TreeShape{true});
    ASSERT_EQ(t.error, "");
    EXPECT_EQ(t.depth, 3);
    BtNode nr, a, b;
    ASSERT_TRUE(btLoadInto(&h, nr, r->root, 12, 12));
    ASSERT_EQ(nr.count(), 2u);
    ASSERT_TRUE(btLoadInto(&h, a, nr.btPID(0), 12, 12));
    ASSERT_TRUE(btLoadInto(&h, b, nr.btPID(1), 12, 12));
    EXPECT_EQ(a.count(), c.left);
    EXPECT_EQ(b.count(), c.right);
    EXPECT_EQ(a.pageID(), root.pageID());
    EXPECT_EQ(Bytes(nr.btKey(1).begin(), nr.btKey(1).end()), Bytes(b.btKey(0).begin(), b.btKey(0).end()));
    EXPECT_TRUE(BTreePKSearch(&h, r->root, U64ToBE(last_base + c.key)));
  }
}

TEST(PKTree, DamagedNodesAreUnreadable) {
  testutil::MemHandle h;
  page::PageId root = 0;
  for (std::uint64_t k = 1; k <= 2000; ++k) root = BTreePKInsert(&h, root, U64ToBE(k), 1).value().root;
  BtNode r;
  ASSERT_TRUE(btLoadInto(&h, r, root, 12, 12));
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

// A node is pinned and checked before it is used: a page that cannot be
// read or does not read as a node of the asked entry length gives no node,
// and an insert or a delete through it is an error that leaves the page
// as it was.
TEST(PKTree, LoadRefusesWhatIsNoNodeOfTheTree) {
  testutil::MemHandle h;
  page::PageId root = 0;
  for (std::uint64_t k = 1; k <= 2000; ++k) root = BTreePKInsert(&h, root, U64ToBE(k), 1).value().root;
  const page::PageId leaf = btLoad(&h, root, 12, 12)->btPID(1);
  const page::PageBuf whole = *h.Page(leaf);
  ASSERT_TRUE(btLoad(&h, leaf, 12, 12).has_value());
  EXPECT_FALSE(btLoad(&h, 0, 12, 12)) << "page id 0 names no page";
  EXPECT_FALSE(btLoad(&h, 99999, 12, 12)) << "a page past the end";
  EXPECT_FALSE(btLoad(&h, leaf, 16, 16)) << "another entry length";
  EXPECT_FALSE(btLoad(&h, leaf, 0, 13)) << "entries shorter than the least asked";
  struct Damage {
    const char* why;
    std::size_t offset;
    std::uint32_t value;
    bool u16;
  } cases[] = {
      {"entries past the page", page::IndexHead::kCountOffset, 1400, false},
      {"another page's id", page::PageHdr::kPageIdOffset, leaf + 1, false},
      {"entry length 0", page::IndexHead::kEntryLenOffset, 0, true},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.why);
    *h.Page(leaf) = whole;
    if (c.u16) {
      util::StoreU16LE(*h.Page(leaf), c.offset, static_cast<std::uint16_t>(c.value));
    } else {
      util::StoreU32LE(*h.Page(leaf), c.offset, c.value);
    }
    const page::PageBuf damaged = *h.Page(leaf);
    EXPECT_FALSE(btLoad(&h, leaf, 12, 12));
    EXPECT_TRUE(BTreePKInsert(&h, root, U64ToBE(1500), 2).status().Is(ErrLoadFailed));
    page::PageId r = root;
    EXPECT_FALSE(BTreePKDelete(&h, &r, U64ToBE(1500)).ok());
    EXPECT_TRUE(*h.Page(leaf) == damaged) << "nothing is written through a refused node";
  }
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
  const page::PageId dp_id = dp.PageID();
  ASSERT_TRUE(dp.Release().ok());
  page::PageId root = BTreePKInsert(&h, 0, U64ToBE(1), dp_id).value().root;
  EXPECT_EQ(FindLastLeafDP(&h, root, 379, U64ToBE(2)), dp_id);
  EXPECT_FALSE(FindLastLeafDP(&h, root, 380, U64ToBE(2)));
  // Without a row size there is no test for room, and no data page is read.
  h.ResetCounters();
  EXPECT_EQ(LastLeafDP(&h, root, U64ToBE(2)), dp_id);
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
  root = BTreePKInsertStored(&h, root, util::U64ToBE(5), store_at(100)).value().root;
  root = BTreePKInsertStored(&h, root, util::U64ToBE(6), store_at(101)).value().root;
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

  // One descent serves the whole insert: the one-leaf tree's page is
  // pinned once, by the descent, held for the entry, and stored once.
  h.ResetCounters();
  ASSERT_TRUE(BTreePKInsertStored(&h, root, util::U64ToBE(8), store_at(101)).ok());
  EXPECT_EQ(h.reads, 1u);
  EXPECT_EQ(h.saves, 1u);
  EXPECT_EQ(BTreePKSearch(&h, root, util::U64ToBE(8)), page::PageId{101});
}

}  // namespace
}  // namespace orvl::btree
