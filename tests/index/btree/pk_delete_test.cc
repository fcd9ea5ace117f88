/*
 * Drives deletes in the primary tree over an in-memory page handle and compares results with a
 * std::map, exact lists of freed pages and CheckTree's walk. The root is a page id that a delete
 * may replace, so deletes take its address while inserts hand back the new one. Trees are grown by
 * inserts or, where a leaf needs an exact fill, put together by hand. Later tests add real data
 * pages: a delete marks the row there, and the page goes with its entries once no live row is
 * left. The last test damages pages and expects an error instead of "not found".
 */
#include "DB/core/index/btree/pk_delete.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <set>

#include "DB/core/index/btree/node.h"
#include "tests/index/btree/pk_fixture.h"
#include "tests/index/btree/tree_checker.h"
#include "testutil/deadline.h"
#include "testutil/must.h"

namespace orvl::btree {

using testutil::Must;

namespace {

using testing::CheckTree;
using testing::TreeShape;
using util::Bytes;
using util::U64ToBE;

// Lays out one 12-byte entry: the key big-endian in bytes 0 to 7, the page id big-endian in bytes
// 8 to 11. Big-endian keys sort the same as bytes and as numbers. Entry(5, 1005) ends in 00 00 03
// ED.
Bytes Entry(std::uint64_t k, page::PageId p) {
  Bytes e = U64ToBE(k);
  e.resize(12);
  util::StoreU32BE(e, 8, p);
  return e;
}

// A root over hand-filled leaves; each leaf entry names data page 1000 + key.
page::PageId BuildTwoLevels(testutil::MemHandle& h, const std::vector<std::vector<std::uint64_t>>& leaf_keys) {
  BtNode root = BtNode::btNew(&h, false, 12, page::IndexType::kPrimary);
  std::vector<BtNode> leaves;
  // Entries are appended at count(), so nothing sorts them: the keys within a leaf, and the leaves
  // themselves, must be given in ascending order. No list may be empty, because its first key
  // becomes the separator in the root.
  for (const auto& keys : leaf_keys) {
    leaves.push_back(BtNode::btNew(&h, true, 12, page::IndexType::kPrimary));
    for (std::uint64_t k : keys) leaves.back().btInsEntry(Entry(k, static_cast<page::PageId>(1000 + k)), leaves.back().count());
    root.btInsEntry(Entry(keys.front(), leaves.back().pageID()), root.count());
  }
  // The links wait for a second pass because a leaf can name its right neighbour only once that
  // neighbour has a page id. Each leaf is released after both its links are set.
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    if (i > 0) leaves[i].setPrePage(leaves[i - 1].pageID());
    if (i + 1 < leaves.size()) leaves[i].setNextPage(leaves[i + 1].pageID());
    (void)leaves[i].Release();
  }
  (void)root.Release();
  return root.pageID();
}

// Both ends are included: Range(100, 1461) holds 1362 keys. `from` may be at most to + 1, which
// gives an empty vector; beyond that the unsigned size wraps round.
std::vector<std::uint64_t> Range(std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint64_t> v(to - from + 1);
  std::iota(v.begin(), v.end(), from);
  return v;
}

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. A failed load is
// therefore recorded, and the caller still gets a node back and goes on.
BtNode Load(testutil::MemHandle& h, page::PageId pid) {
  BtNode n;
  EXPECT_TRUE(btLoadInto(&h, n, pid, 12, 12));
  return n;
}

// The parameters are the order of the deletes and the seed, which drives the shuffle of the
// inserts as well.
class PKDeleteOracle : public ::testing::TestWithParam<std::tuple<std::string, std::uint32_t>> {};

TEST_P(PKDeleteOracle, DeleteToEmpty) {
  const auto& [order, seed] = GetParam();
  std::mt19937 rng(seed);
  testutil::MemHandle h;
  page::PageId root = 0;
  std::map<std::uint64_t, page::PageId> oracle;
  // Key 2k names page k, so a delete that returned a neighbour's page would be noticed. Only the
  // even keys 2 to 10000 are used, which leaves the odd ones free for the insert at the end.
  std::vector<std::uint64_t> keys = Range(1, 5000);
  std::shuffle(keys.begin(), keys.end(), rng);
  for (std::uint64_t k : keys) {
    root = BTreePKInsert(&h, root, U64ToBE(k * 2), static_cast<page::PageId>(k)).value().root;
    oracle[k * 2] = static_cast<page::PageId>(k);
  }
  // Taken before the first delete, this is the number of nodes that the inserts allocated. Since
  // the data page ids are plain numbers here, no data page is counted.
  const std::size_t nodes = h.news;
  // The keys still stand in their shuffled insert order, and the name picks how to rearrange them.
  // A name that matches none of the three would delete in insert order.
  if (order == "ascending") std::sort(keys.begin(), keys.end());
  if (order == "descending") std::sort(keys.rbegin(), keys.rend());
  if (order == "random") std::shuffle(keys.begin(), keys.end(), rng);
  std::size_t done = 0;
  for (std::uint64_t k : keys) {
    auto r = BTreePKDelete(&h, &root, U64ToBE(k * 2));
    ASSERT_TRUE(r.ok()) << k;
    ASSERT_EQ(*r, oracle[k * 2]);
    oracle.erase(k * 2);
    // A second delete of the same key must miss, which shows that the first one removed the entry
    // and did not merely report its page.
    EXPECT_TRUE(BTreePKDelete(&h, &root, U64ToBE(k * 2)).status().Is(page::ErrNotFound));
    // The full check walks the tree and looks up each key left, so it runs every 500 deletes and
    // again when two, one or no keys remain. Of the 5000 deletes, that is after 500, 1000 and so
    // on, then after 4998, 4999 and 5000.
    if (++done % 500 == 0 || oracle.size() < 3) {
      auto t = CheckTree(h, root, TreeShape{true});
      ASSERT_EQ(t.error, "") << "after " << done << " deletes";
      ASSERT_EQ(t.leaf_entries.size(), oracle.size());
      for (const auto& [key, dp] : oracle) ASSERT_EQ(BTreePKSearch(&h, root, U64ToBE(key)), dp);
    }
  }
  // One empty root leaf is left; every other node went back to the free
  // list, each once.
  EXPECT_EQ(page::IndexHead::Decode(*h.Page(root)).is_leaf, 1);
  EXPECT_EQ(h.Freed().size(), nodes - 1);
  // A page freed twice would appear once in the set but twice in the list, so equal sizes rule
  // that out.
  EXPECT_EQ(std::set<page::PageId>(h.Freed().begin(), h.Freed().end()).size(), h.Freed().size());
  EXPECT_EQ(std::count(h.Freed().begin(), h.Freed().end(), root), 0);
  // The emptied tree takes new keys again.
  root = BTreePKInsert(&h, root, U64ToBE(7), 7).value().root;
  EXPECT_EQ(BTreePKSearch(&h, root, U64ToBE(7)), 7u);
  EXPECT_EQ(CheckTree(h, root, TreeShape{true}).error, "");
}

// The seeds differ, so even the two sorted orders start from trees built by different insert
// sequences, and "random" runs with two separate shuffles.
INSTANTIATE_TEST_SUITE_P(Orders, PKDeleteOracle,
                         ::testing::Values(std::make_tuple("ascending", 1u), std::make_tuple("descending", 2u),
                                           std::make_tuple("random", 3u), std::make_tuple("random", 4u)));

TEST(PKDelete, EmptyTreeAndMissingKey) {
  testutil::MemHandle h;
  // Root id 0 stands for a tree that has no page yet. Deleting from it is an ordinary miss.
  page::PageId none = 0;
  auto r = BTreePKDelete(&h, &none, U64ToBE(1));
  EXPECT_TRUE(r.status().Is(page::ErrNotFound));
  EXPECT_EQ(r.status().message(), "key not found");
  page::PageId root = BTreePKInsert(&h, 0, U64ToBE(1), 5).value().root;
  // Clearing the counters after the insert makes `saves` cover the failed delete alone, which must
  // write no page.
  h.ResetCounters();
  EXPECT_TRUE(BTreePKDelete(&h, &root, U64ToBE(2)).status().Is(page::ErrNotFound));
  EXPECT_EQ(h.saves, 0u);
  // The only key of a root leaf: the root stays, empty.
  EXPECT_EQ(*BTreePKDelete(&h, &root, U64ToBE(1)), 5u);
  page::IndexHead head = page::IndexHead::Decode(*h.Page(root));
  EXPECT_EQ(head.count, 0u);
  // With no entries left, the used size falls back to the 32 bytes of the node's head.
  EXPECT_EQ(head.hdr.use_size, 32u);
  EXPECT_FALSE(BTreePKSearch(&h, root, U64ToBE(1)));
  EXPECT_EQ(BTreePKInsert(&h, root, U64ToBE(3), 6).value().root, root);
}

TEST(PKDelete, NeighboursThatFitMerge) {
  testutil::MemHandle h;
  page::PageId root = 0;
  // A leaf holds 1362 entries, so the 1363rd insert leaves a root over two leaves. One delete then
  // brings the total back to what a single leaf can hold.
  for (std::uint64_t k = 1; k <= 1363; ++k) root = BTreePKInsert(&h, root, U64ToBE(k), 1).value().root;
  // The ids are read before the delete, since two of these three pages are gone after it.
  const page::PageId old_root = root, left = Load(h, root).btPID(0), right = Load(h, root).btPID(1);
  ASSERT_TRUE(BTreePKDelete(&h, &root, U64ToBE(1000)).ok());
  // The right leaf joined the left one, and the root left with one child
  // gave way to it: both went back to the free list.
  EXPECT_EQ(root, left) << "the left leaf survives, as the root";
  // The comparison is of vectors, so the order counts too: the right leaf is freed first, then the
  // root it hung from.
  EXPECT_EQ(h.Freed(), (std::vector<page::PageId>{right, old_root}));
  EXPECT_EQ(Load(h, left).count(), 1362u);
  // The right leaf was the last in the chain, so the survivor must now end it. A link left over
  // would lead to a freed page.
  EXPECT_EQ(Load(h, left).nextPage(), 0u);
  auto t = CheckTree(h, root, TreeShape{true});
  ASSERT_EQ(t.error, "");
  EXPECT_EQ(t.leaf_entries.size(), 1362u);
}

TEST(PKDelete, EmptiedLastChildBorrowsFromTheLeft) {
  testutil::MemHandle h;
  // The left leaf is full and the right one holds a single key, so the delete empties the right
  // leaf while its neighbour has entries to spare.
  page::PageId root = BuildTwoLevels(h, {Range(1, 1362), {2000}});
  ASSERT_TRUE(BTreePKDelete(&h, &root, U64ToBE(2000)).ok());
  BtNode r = Load(h, root);
  ASSERT_EQ(r.count(), 2u);
  // The borrowed entry is the left leaf's largest, 1362. The separator must drop from 2000 to
  // 1362, or a search for 1362 would still be routed to the left leaf.
  EXPECT_EQ(util::LoadU64BE(r.btKey(1), 0), 1362u);
  EXPECT_EQ(Load(h, r.btPID(1)).count(), 1u);
  EXPECT_EQ(CheckTree(h, root, TreeShape{true}).error, "");
  EXPECT_EQ(BTreePKSearch(&h, root, U64ToBE(1362)), 1000u + 1362u) << "the borrowed entry keeps its page";
}

TEST(PKDelete, EmptiedFirstChildBorrowsFromTheRight) {
  testutil::MemHandle h;
  page::PageId root = BuildTwoLevels(h, {{1}, Range(100, 1461)});
  ASSERT_TRUE(BTreePKDelete(&h, &root, U64ToBE(1)).ok());
  BtNode r = Load(h, root);
  ASSERT_EQ(r.count(), 2u);
  // Here the right leaf gives up its smallest entry, 100, and now starts at 101. Its separator has
  // to rise with it, or a search for 100 would go right and miss.
  EXPECT_EQ(util::LoadU64BE(r.btKey(1), 0), 101u);
  EXPECT_EQ(CheckTree(h, root, TreeShape{true}).error, "");
  for (std::uint64_t k : {100, 101, 1461}) EXPECT_TRUE(BTreePKSearch(&h, root, U64ToBE(k))) << k;
}

TEST(PKDelete, EmptiedChildMergesWithASingleEntrySibling) {
  testutil::MemHandle h;
  // The emptied leaf lies between two leaves of one entry each. After the delete keys 1 and 9
  // remain, in two leaves.
  page::PageId root = BuildTwoLevels(h, {{1}, {5}, {9}});
  ASSERT_TRUE(BTreePKDelete(&h, &root, U64ToBE(5)).ok());
  auto t = CheckTree(h, root, TreeShape{true});
  ASSERT_EQ(t.error, "");
  EXPECT_EQ(t.leaves, 2u);
  EXPECT_EQ(t.leaf_entries.size(), 2u);
}

TEST(PKDelete, AnEmptiedOnlyChildLeavesTheTree) {
  testutil::MemHandle h;
  // A root with a single child leaves the emptied leaf no sibling to borrow from or merge with.
  page::PageId root = BuildTwoLevels(h, {{4}});
  const page::PageId old_root = root, leaf = Load(h, root).btPID(0);
  ASSERT_TRUE(BTreePKDelete(&h, &root, U64ToBE(4)).ok());
  EXPECT_EQ(root, old_root) << "the root stays, as an empty leaf";
  BtNode r = Load(h, root);
  // The root page keeps its id but changes from an inner node to a leaf, so the later insert of
  // key 8 can use it directly.
  EXPECT_TRUE(r.isLeaf());
  EXPECT_EQ(r.count(), 0u);
  EXPECT_EQ(h.Freed(), std::vector<page::PageId>{leaf});
  EXPECT_EQ(CheckTree(h, root, TreeShape{true}).error, "");
  EXPECT_EQ(BTreePKInsert(&h, root, U64ToBE(8), 1).value().root, root);
  EXPECT_TRUE(BTreePKSearch(&h, root, U64ToBE(8)));
}

// The last key of the tree's first leaf.
std::uint64_t FirstLeafLastKey(testutil::MemHandle& h, page::PageId root) {
  // Follows entry 0 of each node down to the leftmost leaf. That leaf must hold at least one
  // entry, as count() - 1 would wrap on an empty one.
  BtNode n = Load(h, root);
  while (!n.isLeaf()) n = Load(h, n.btPID(0));
  return util::LoadU64BE(n.btKey(n.count() - 1), 0);
}

// Releasing a data page walks the entries of its row ids leaf by leaf. When
// deletes have left a gap between a leaf's last key and the next leaf's
// separator, the walk resumes inside that gap, which routes back to the
// same leaf: it must go on at the next leaf, not come back for ever.
TEST(PKDelete, ReleasingAPageWhoseRowsSpanAGapAfterALeafFinishes) {
  testing::PKTable t;
  for (std::uint64_t id = 1; id <= 4000; ++id) t.Insert(id);
  const std::uint64_t last = FirstLeafLastKey(t.h, t.root);
  // The data page holding the first leaf's last row is chosen because its rows can continue into
  // the second leaf. The two asserts on lo and hi confirm that they do.
  const page::PageId dp = *BTreePKSearch(&t.h, t.root, U64ToBE(last));
  std::uint64_t lo = 0, hi = 0;
  {
    const util::Result<datapage::DataPage> p = datapage::DataPage::Load(&t.h, dp);
    ASSERT_TRUE(p.ok());
    lo = p->MinPK();
    hi = p->MaxPK();
  }
  ASSERT_LT(lo + 1, last) << "the page starts inside the first leaf";
  ASSERT_GT(hi, last) << "and goes on in the second";
  // The gap: the first leaf's last entries go, its separator stays.
  for (std::uint64_t id = lo + 1; id <= last; ++id)
    ASSERT_TRUE(BTreePKDelete(&t.h, &t.root, U64ToBE(id)).ok());
  {
    // The entries of lo + 1 to last are gone, but those of lo and of last + 1 to hi still name the
    // page. Marking all its rows deleted makes it a dead page that ReleaseDeadDataPage may
    // release.
    util::Result<datapage::DataPage> p = datapage::DataPage::Load(&t.h, dp);
    ASSERT_TRUE(p.ok());
    for (std::uint64_t id = lo; id <= hi; ++id) p->DeleteByPK(U64ToBE(id));
    ASSERT_TRUE(p->Release().ok());
  }
  // A walk that never ends is the failure looked for here, so the call runs under a limit of ten
  // seconds.
  testutil::FinishesWithin(std::chrono::seconds(10),
                           [&] { EXPECT_TRUE(Must(ReleaseDeadDataPage(&t.h, &t.root, dp))); });
  EXPECT_EQ(t.h.Freed(), std::vector<page::PageId>{dp});
  for (std::uint64_t id = lo; id <= hi; ++id) {
    EXPECT_FALSE(BTreePKSearch(&t.h, t.root, U64ToBE(id))) << id;
  }
  EXPECT_EQ(t.Check().error, "");
}

// Three rows that share one data page, dp_, which is small enough to empty by hand.
class FallbackScans : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::uint64_t id = 1; id <= 3; ++id) t_.Insert(id);
    dp_ = *BTreePKSearch(&t_.h, t_.root, U64ToBE(1));
  }
  // Loads the page afresh from the handle, so it sees what was saved there. It does not check the
  // load, so dp_ must still be a readable data page.
  bool Live(std::uint64_t id) {
    auto dp = datapage::DataPage::Load(&t_.h, dp_);
    return dp->FindRowByPK(U64ToBE(id)).has_value();
  }
  testing::PKTable t_;
  page::PageId dp_ = 0;
};

TEST_F(FallbackScans, DeleteEmptyingAPageReleasesItWithEveryEntryNamingIt) {
  // Deleting rows 1 and 2 only marks them on the page. Their entries stay until row 3, the last
  // live one, goes, and then all three entries leave together.
  for (std::uint64_t id : {1, 2}) ASSERT_TRUE(ScanAndDelete(&t_.h, &t_.root, U64ToBE(id), U64ToBE(id)).ok());
  EXPECT_TRUE(BTreePKSearch(&t_.h, t_.root, U64ToBE(2))) << "live rows remain: entry kept";
  EXPECT_TRUE(t_.h.Freed().empty());
  ASSERT_TRUE(ScanAndDeleteByPK(&t_.h, &t_.root, U64ToBE(3)).ok());
  for (std::uint64_t id : {1, 2, 3}) EXPECT_FALSE(BTreePKSearch(&t_.h, t_.root, U64ToBE(id))) << id;
  EXPECT_EQ(t_.h.Freed(), std::vector<page::PageId>{dp_});
  EXPECT_EQ(t_.Check().error, "");
  EXPECT_TRUE(ScanAndDelete(&t_.h, &t_.root, U64ToBE(3), U64ToBE(3)).Is(page::ErrNotFound));
}

TEST_F(FallbackScans, APageLeftWithoutLiveRowsIsReleasedWhenMet) {
  // As a file written before emptied pages were released leaves it: every
  // row marked deleted, the entries still naming the page.
  {
    util::Result<datapage::DataPage> p = datapage::DataPage::Load(&t_.h, dp_);
    ASSERT_TRUE(p.ok());
    for (std::uint64_t id : {1, 2, 3}) p->DeleteByPK(U64ToBE(id));
    ASSERT_TRUE(p->Release().ok());
  }
  // The answer is a miss, yet the call still changes the tree: it releases the dead page it came
  // across and removes the entries that name it.
  EXPECT_TRUE(ScanAndDelete(&t_.h, &t_.root, U64ToBE(2), U64ToBE(2)).Is(page::ErrNotFound));
  EXPECT_EQ(t_.h.Freed(), std::vector<page::PageId>{dp_});
  for (std::uint64_t id : {1, 2, 3}) EXPECT_FALSE(BTreePKSearch(&t_.h, t_.root, U64ToBE(id))) << id;
  EXPECT_EQ(t_.Check().error, "");
}

TEST_F(FallbackScans, EmptyingWithoutATreeEntryKeepsTheRow) {
  // Row 3 is the last live row once 1 and 2 go; take its entry away first.
  for (std::uint64_t id : {1, 2}) ASSERT_TRUE(ScanAndDelete(&t_.h, &t_.root, U64ToBE(id), U64ToBE(id)).ok());
  ASSERT_TRUE(BTreePKDelete(&t_.h, &t_.root, U64ToBE(3)).ok());
  // Entries 1 and 2 still name the page, so the walk reaches it.
  EXPECT_TRUE(ScanAndDelete(&t_.h, &t_.root, U64ToBE(3), U64ToBE(3)).Is(page::ErrNotFound));
  // "Not found" has to agree with the page: a call that reports no delete must leave the row live.
  EXPECT_TRUE(Live(3));
}

TEST_F(FallbackScans, Update) {
  ASSERT_TRUE(ScanAndUpdate(&t_.h, t_.root, U64ToBE(2), testing::PKRow(2, 10)).ok());
  // Id, version and first field fill bytes 0 to 16, so byte 20 lies in the padding, where each
  // byte holds the id.
  EXPECT_EQ(datapage::DataPage::Load(&t_.h, dp_).value().FindRowByPK(U64ToBE(2))->at(20), 2u);
  EXPECT_TRUE(ScanAndUpdate(&t_.h, t_.root, U64ToBE(2), testing::PKRow(2, 99)).Is(page::ErrNotFound))
      << "a longer row finds no place";
  EXPECT_TRUE(ScanAndUpdate(&t_.h, t_.root, U64ToBE(9), testing::PKRow(9)).Is(page::ErrNotFound));
  EXPECT_TRUE(ScanAndUpdate(&t_.h, 0, U64ToBE(2), testing::PKRow(2)).Is(page::ErrNotFound));
}

TEST(FallbackScan, FindsARowThatItsEntryDoesNotLeadTo) {
  testing::PKTable t;
  for (std::uint64_t id = 1; id <= 2000; ++id) t.Insert(id);
  // Row 5000 goes to the first data page although no entry names it there.
  const page::PageId first = Must(GetDataPageIDs(&t.h, t.root)).front();
  auto dp = datapage::DataPage::Load(&t.h, first);
  ASSERT_TRUE(dp->AppendRow(testing::PKRow(5000)).ok());
  ASSERT_TRUE(dp->Release().ok());
  // No entry leads to row 5000, so only the walk over the data pages can find it. Other live rows
  // share its page, so this delete does not empty it and goes through.
  ASSERT_TRUE(ScanAndDelete(&t.h, &t.root, U64ToBE(5000), U64ToBE(5000)).ok());
  // PKRow repeats the id as its first field, at offset 9 after 8 bytes of id and 1 of version.
  EXPECT_FALSE(datapage::DataPage::Load(&t.h, first).value().FindRowByIndexKey(U64ToBE(5000), 9));
}

// A delete or update that does not find its row answers "not found" only
// when it could look everywhere: a data page of another kind, a leaf or the
// root zeroed, where the row may lie, is the answer instead.
TEST(FallbackScan, AMissWhereTheScanCouldNotLookIsItsError) {
  testing::PKTable t;
  for (std::uint64_t id = 1; id <= 2000; ++id) t.Insert(id);
  const std::vector<page::PageId> data = Must(GetDataPageIDs(&t.h, t.root));
  BtNode n;
  ASSERT_TRUE(btLoadInto(&t.h, n, t.root, 12, 12));
  while (!n.isLeaf()) ASSERT_TRUE(btLoadInto(&t.h, n, n.btPID(0), 12, 12));
  ASSERT_NE(n.nextPage(), 0u);
  const page::PageId second_leaf = n.nextPage();
  const Bytes absent = U64ToBE(9999), row = testing::PKRow(9999);

  // Runs the three scans for a row that does not exist. They are called on the sound tree first,
  // which shows that a later error comes from the damage alone.
  const auto misses = [&]() {
    return std::vector<util::Status>{ScanAndDelete(&t.h, &t.root, absent, absent), ScanAndDeleteByPK(&t.h, &t.root, absent),
                                     ScanAndUpdate(&t.h, t.root, absent, row)};
  };
  for (const util::Status& s : misses()) EXPECT_TRUE(s.Is(page::ErrNotFound)) << s.message();
  EXPECT_TRUE(BTreePKDelete(&t.h, &t.root, absent).status().Is(page::ErrNotFound));

  struct Case {
    const char* why;
    page::PageId page;
    std::function<void(page::PageBuf&)> damage;
    const util::ErrorKind& scans;  // what the scans answer
    bool reaches_delete;           // whether the tree's own delete meets it
  };
  const Case cases[] = {
      {"a data page of another kind", data[data.size() / 2],
       [](page::PageBuf& p) { p[page::PageHdr::kTypeOffset] = static_cast<std::uint8_t>(page::PageType::kIndex); },
       datapage::ErrBadDataPage, false},
      {"the second leaf zeroed", second_leaf, [](page::PageBuf& p) { p.fill(0); }, ErrLoadFailed, false},
      {"the root zeroed", t.root, [](page::PageBuf& p) { p.fill(0); }, ErrLoadFailed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The damage is done in place, so the whole page is copied first and put back at the end of
    // the round. Each case thus starts from a sound tree.
    const page::PageBuf whole = *t.h.Page(c.page);
    c.damage(*t.h.Page(c.page));
    for (const util::Status& s : misses()) EXPECT_TRUE(s.Is(c.scans)) << s.message();
    // Where the flag is false, the answer of the tree's own delete is not checked.
    if (c.reaches_delete) {
      EXPECT_TRUE(BTreePKDelete(&t.h, &t.root, absent).status().Is(ErrLoadFailed));
    }
    *t.h.Page(c.page) = whole;
  }
}

}  // namespace
}  // namespace orvl::btree
