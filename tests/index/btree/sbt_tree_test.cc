#include "DB/core/index/btree/sbt_tree.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "DB/core/index/btree/node.h"
#include "tests/index/btree/tree_checker.h"
#include "testutil/must.h"
#include "testutil/copying_handle.h"

namespace orvl::btree {

using testutil::Must;

namespace {

using testing::CheckTree;
using testing::TreeShape;
using util::Bytes;

constexpr std::size_t kLongKey = 256;  // 61 entries a node: deep trees cheaply

// A key of `len` bytes ordered by `v`: v big-endian, then filler from v.
Bytes Key(std::uint64_t v, std::size_t len = kLongKey) {
  Bytes k = util::U64ToBE(v);
  if (len < 8) return Bytes(k.end() - len, k.end());
  k.resize(len, static_cast<std::uint8_t>(v * 7 + 1));
  return k;
}

Bytes Entry(const Bytes& key, std::uint64_t pk) {
  Bytes e = key;
  Bytes p = util::U64ToBE(pk);
  e.insert(e.end(), p.begin(), p.end());
  return e;
}

// The tree and its oracle, key value -> row ids in insertion order.
struct SbtTable {
  testutil::MemHandle h;
  page::PageId root = 0;
  std::multimap<std::uint64_t, std::uint64_t> oracle;
  std::size_t key_len = kLongKey;

  void Insert(std::uint64_t v, std::uint64_t pk) {
    auto r = SBTInsert(&h, root, Entry(Key(v, key_len), pk));
    ASSERT_TRUE(r.ok()) << r.status().message();
    root = *r;
    oracle.emplace(v, pk);
  }
  void Delete(std::uint64_t v, std::uint64_t pk) {
    ASSERT_TRUE(SBTDeleteWithPKID(&h, &root, Key(v, key_len), pk).ok()) << v << "/" << pk;
    for (auto [it, end] = oracle.equal_range(v); it != end; ++it) {
      if (it->second == pk) {
        oracle.erase(it);
        break;
      }
    }
  }
  // Structure sound and the leaves hold exactly the oracle, in order.
  void Check() {
    auto t = CheckTree(h, root, TreeShape{false});
    ASSERT_EQ(t.error, "");
    ASSERT_EQ(t.leaf_entries.size(), oracle.size());
    auto it = oracle.begin();
    for (const Bytes& e : t.leaf_entries) {
      ASSERT_EQ(Bytes(e.begin(), e.end() - 8), Key(it->first, key_len));
      ASSERT_EQ(util::LoadU64BE(e, e.size() - 8), it->second);
      ++it;
    }
  }
};

class SbtOracle : public ::testing::TestWithParam<std::tuple<std::string, std::uint32_t>> {};

TEST_P(SbtOracle, InsertThenDeleteToEmpty) {
  const auto& [order, seed] = GetParam();
  std::mt19937 rng(seed);
  SbtTable t;
  // 3000 entries over 300 keys: runs of about ten equal keys.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> entries;
  for (std::uint64_t pk = 1; pk <= 3000; ++pk) entries.push_back({(pk - 1) / 10, pk});
  if (order == "descending") std::reverse(entries.begin(), entries.end());
  if (order == "random") std::shuffle(entries.begin(), entries.end(), rng);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    t.Insert(entries[i].first, entries[i].second);
    if (i % 500 == 499) t.Check();
  }
  t.Check();
  // Ascending keys fill their nodes (end splits), so that tree is the flattest.
  EXPECT_GE(CheckTree(t.h, t.root, TreeShape{false}).depth, order == "ascending" ? 2 : 3);
  for (std::uint64_t v = 0; v < 300; ++v) {
    auto got = Must(SBTSearch(&t.h, t.root, Key(v)));
    ASSERT_TRUE(got) << v;
    EXPECT_EQ(*got, t.oracle.find(v)->second) << "the first entry of the run";
  }
  EXPECT_FALSE(Must(SBTSearch(&t.h, t.root, Key(300))));
  const std::size_t nodes = t.h.news;
  std::shuffle(entries.begin(), entries.end(), rng);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    t.Delete(entries[i].first, entries[i].second);
    EXPECT_TRUE(SBTDeleteWithPKID(&t.h, &t.root, Key(entries[i].first), entries[i].second).Is(page::ErrNotFound));
    if (i % 500 == 499) t.Check();
  }
  t.Check();
  // One empty root leaf is left; every other node went back to the free
  // list, each once.
  EXPECT_EQ(page::IndexHead::Decode(*t.h.Page(t.root)).is_leaf, 1);
  EXPECT_EQ(t.h.Freed().size(), nodes - 1);
  EXPECT_EQ(std::set<page::PageId>(t.h.Freed().begin(), t.h.Freed().end()).size(), t.h.Freed().size());
  EXPECT_EQ(std::count(t.h.Freed().begin(), t.h.Freed().end(), t.root), 0);
  EXPECT_FALSE(Must(SBTSearch(&t.h, t.root, Key(5))));
}

INSTANTIATE_TEST_SUITE_P(Orders, SbtOracle,
                         ::testing::Values(std::make_tuple("ascending", 1u), std::make_tuple("descending", 2u),
                                           std::make_tuple("random", 3u), std::make_tuple("random", 4u)));

// Scans of one tree with a long run of equal keys across several leaves.
class SbtScan : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kRun = 25;
  void SetUp() override {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> entries;
    std::uint64_t pk = 1;
    for (std::uint64_t v = 1; v <= 50; ++v)
      for (int i = 0; i < 3; ++i) entries.push_back({v, pk++});
    for (int i = 0; i < 200; ++i) entries.push_back({kRun, pk++});
    std::shuffle(entries.begin(), entries.end(), std::mt19937(9));
    for (auto [v, p] : entries) t_.Insert(v, p);
    t_.Check();
  }

  std::vector<std::uint64_t> Scan(std::optional<Bytes> s, std::optional<Bytes> e, bool si, bool ei, bool rev,
                                  std::size_t stop = 0) {
    std::vector<std::uint64_t> got;
    auto bound = [](const std::optional<Bytes>& b) -> Bound {
      if (!b) return std::nullopt;
      return util::ByteView(*b);
    };
    EXPECT_TRUE(SBTRangeScan(&t_.h, t_.root, bound(s), bound(e), si, ei, rev, [&](util::ByteView id) {
                  EXPECT_EQ(id.size(), 8u);
                  got.push_back(util::LoadU64BE(id, 0));
                  return stop == 0 || got.size() < stop;
                }).ok());
    return got;
  }

  std::vector<std::uint64_t> Want(std::optional<std::uint64_t> s, std::optional<std::uint64_t> e, bool si, bool ei,
                                  bool rev, std::size_t stop = 0) {
    std::vector<std::uint64_t> out;
    for (auto [v, pk] : t_.oracle) {
      if (s && (v < *s || (v == *s && !si))) continue;
      if (e && (v > *e || (v == *e && !ei))) continue;
      out.push_back(pk);
    }
    if (rev) std::reverse(out.begin(), out.end());
    if (stop && out.size() > stop) out.resize(stop);
    return out;
  }

  SbtTable t_;
};

TEST_F(SbtScan, RunOfEqualKeysSpansLeaves) {
  // A leaf holds 61 entries of 264 bytes, so the run covers at least four.
  ASSERT_GT(t_.oracle.count(kRun), 3u * 61);
  ASSERT_GE(CheckTree(t_.h, t_.root, TreeShape{false}).depth, 2);
  EXPECT_EQ(Must(SBTSearch(&t_.h, t_.root, Key(kRun))), t_.oracle.find(kRun)->second);
}

TEST_F(SbtScan, CaseTable) {
  const Bytes run = Key(kRun);
  struct Case {
    const char* why;
    std::optional<std::uint64_t> s, e;
    bool si, ei;
  } cases[] = {
      {"no bounds", {}, {}, true, true},
      {"the run inclusive", kRun, kRun, true, true},
      {"the run, start exclusive", kRun, kRun + 1, false, true},
      {"the run, end exclusive", kRun - 1, kRun, true, false},
      {"around the run", kRun - 1, kRun + 1, true, true},
      {"start only on the run", kRun, {}, true, true},
      {"end only on the run", {}, kRun, true, true},
      {"empty range", 30, 20, true, true},
      {"beyond every key", 60, {}, true, true},
      {"below every key", {}, 0, true, true},
  };
  for (const Case& c : cases) {
    for (bool rev : {false, true}) {
      std::optional<Bytes> s, e;
      if (c.s) s = Key(*c.s);
      if (c.e) e = Key(*c.e);
      EXPECT_EQ(Scan(s, e, c.si, c.ei, rev), Want(c.s, c.e, c.si, c.ei, rev)) << c.why << (rev ? " reverse" : "");
    }
  }
  // Present but empty bounds compare equal to every key.
  EXPECT_EQ(Scan(Bytes{}, {}, true, true, false), Want({}, {}, true, true, false));
  EXPECT_TRUE(Scan(Bytes{}, {}, false, true, false).empty());
  EXPECT_TRUE(Scan({}, Bytes{}, true, false, true).empty());
  // A shorter key matches every entry that begins with it.
  Bytes prefix(run.begin(), run.begin() + 8);
  EXPECT_EQ(Scan(prefix, prefix, true, true, false), Want(kRun, kRun, true, true, false));
  // Early stop, inside the run and on a leaf boundary.
  EXPECT_EQ(Scan(run, {}, true, true, false, 70), Want(kRun, {}, true, true, false, 70));
  EXPECT_EQ(Scan({}, run, true, true, true, 70), Want({}, kRun, true, true, true, 70));
}

TEST_F(SbtScan, LeafBoundaries) {
  // Bounds equal to the first key of each leaf.
  auto t = CheckTree(t_.h, t_.root, TreeShape{false});
  std::vector<std::uint64_t> firsts;
  for (std::size_t i = 0; i < t.leaf_entries.size(); i += 61) firsts.push_back(util::LoadU64BE(t.leaf_entries[i], 0));
  for (std::uint64_t v : firsts) {
    for (bool inc : {false, true}) {
      for (bool rev : {false, true}) {
        EXPECT_EQ(Scan(Key(v), {}, inc, true, rev), Want(v, {}, inc, true, rev)) << v;
        EXPECT_EQ(Scan({}, Key(v), true, inc, rev), Want({}, v, true, inc, rev)) << v;
      }
    }
  }
}

TEST_F(SbtScan, DeleteEveryEntryOfTheRunByRowId) {
  std::vector<std::uint64_t> pks;
  for (auto [it, end] = t_.oracle.equal_range(kRun); it != end; ++it) pks.push_back(it->second);
  std::shuffle(pks.begin(), pks.end(), std::mt19937(3));
  for (std::size_t i = 0; i < pks.size(); ++i) {
    t_.Delete(kRun, pks[i]);
    if (i % 40 == 0) {
      t_.Check();
      EXPECT_EQ(Scan(Key(kRun), Key(kRun), true, true, false), Want(kRun, kRun, true, true, false));
      EXPECT_EQ(Must(SBTSearch(&t_.h, t_.root, Key(kRun))), t_.oracle.find(kRun)->second);
    }
  }
  t_.Check();
  EXPECT_FALSE(Must(SBTSearch(&t_.h, t_.root, Key(kRun))));
  EXPECT_TRUE(Scan(Key(kRun), Key(kRun), true, true, false).empty());
  EXPECT_EQ(Scan({}, {}, true, true, true), Want({}, {}, true, true, true)) << "emptied leaves are passed over";
}

// The leaf walk meets every entry in key order (leaves backward when
// reversed), stops when told, and reports a chain whose links loop.
TEST_F(SbtScan, LeafWalkMeetsEveryEntryAndReportsALoopedChain) {
  const auto walk = [&](bool rev, std::size_t stop_after) {
    std::vector<std::uint64_t> got;
    std::size_t leaves = 0;
    const util::Status s = SBTWalkLeaves(&t_.h, t_.root, rev, [&](util::ByteView entries, std::uint16_t el) {
      EXPECT_EQ(el, kLongKey + 8);
      std::vector<std::uint64_t> leaf;
      for (std::size_t at = 0; at + el <= entries.size(); at += el) leaf.push_back(util::LoadU64BE(entries, at + el - 8));
      if (rev) std::reverse(leaf.begin(), leaf.end());
      got.insert(got.end(), leaf.begin(), leaf.end());
      return ++leaves != stop_after;
    });
    return std::make_pair(s, got);
  };
  for (bool rev : {false, true}) {
    auto [s, got] = walk(rev, 0);
    EXPECT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(got, Want({}, {}, true, true, rev));
    auto [s2, two] = walk(rev, 2);
    EXPECT_TRUE(s2.ok());
    ASSERT_LT(two.size(), got.size()) << "two leaves, then the walk stops";
    EXPECT_TRUE(std::equal(two.begin(), two.end(), got.begin()));
  }
  // The second leaf's link points back at the first.
  BtNode n;
  ASSERT_TRUE(btLoadInto(&t_.h, n, t_.root, 0, 8));
  while (!n.isLeaf()) ASSERT_TRUE(btLoadInto(&t_.h, n, n.btPID(0), n.entryLen(), n.entryLen()));
  const page::PageId first = n.pageID(), second = n.nextPage();
  ASSERT_NE(second, 0u);
  util::StoreU32LE(*t_.h.Page(second), page::PageHdr::kNextPageOffset, first);
  EXPECT_TRUE(walk(false, 0).first.Is(ErrSbtLoadFailed));
  EXPECT_TRUE(SBTWalkLeaves(&t_.h, 0, false, [](util::ByteView, std::uint16_t) { return true; }).ok());
}

// A delete whose way meets a node that cannot be read reports that, not
// "not found", and removes nothing: the root zeroed, or a leaf of the run
// of equal keys between the run's start and the entry.
TEST_F(SbtScan, ADeleteThatMeetsADamagedNodeIsItsError) {
  struct Leaf {
    page::PageId id;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> entries;  // key value, row id
  };
  std::vector<Leaf> leaves;
  BtNode n;
  ASSERT_TRUE(btLoadInto(&t_.h, n, t_.root, 0, 8));
  while (!n.isLeaf()) ASSERT_TRUE(btLoadInto(&t_.h, n, n.btPID(0), n.entryLen(), n.entryLen()));
  for (;;) {
    Leaf l{n.pageID(), {}};
    for (std::uint32_t i = 0; i < n.count(); ++i) {
      l.entries.push_back({util::LoadU64BE(n.btEntry(i), 0), util::LoadU64BE(n.btEntry(i), n.entryLen() - 8u)});
    }
    leaves.push_back(std::move(l));
    if (n.nextPage() == 0) break;
    ASSERT_TRUE(btLoadInto(&t_.h, n, n.nextPage(), n.entryLen(), n.entryLen()));
  }
  std::vector<std::size_t> run;  // the leaves holding kRun
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    for (auto [v, pk] : leaves[i].entries) {
      if (v == kRun) {
        run.push_back(i);
        break;
      }
    }
  }
  ASSERT_GE(run.size(), 3u);
  const std::uint64_t before = leaves[run[0]].entries.back().second;
  const std::uint64_t beyond = leaves[run[2]].entries.front().second;
  ASSERT_EQ(leaves[run[0]].entries.back().first, kRun);
  ASSERT_EQ(leaves[run[2]].entries.front().first, kRun);

  struct Case {
    const char* why;
    page::PageId damaged;
    std::uint64_t pk;
  };
  for (const Case& c : {Case{"the root zeroed", t_.root, before},
                        Case{"a leaf of the run zeroed", leaves[run[1]].id, beyond}}) {
    SCOPED_TRACE(c.why);
    const page::PageBuf whole = *t_.h.Page(c.damaged);
    t_.h.Page(c.damaged)->fill(0);
    const util::Status s = SBTDeleteWithPKID(&t_.h, &t_.root, Key(kRun), c.pk);
    EXPECT_TRUE(s.Is(ErrSbtLoadFailed)) << s.message();
    *t_.h.Page(c.damaged) = whole;
    EXPECT_EQ(Scan(Key(kRun), Key(kRun), true, true, false), Want(kRun, kRun, true, true, false))
        << "an entry was removed";
  }
  // Before the damaged leaf the entry is reached and removed.
  t_.h.Page(leaves[run[1]].id)->fill(0);
  EXPECT_TRUE(SBTDeleteWithPKID(&t_.h, &t_.root, Key(kRun), before).ok());
}

TEST(Sbt, EmptyTreeFirstInsertAndBadEntries) {
  testutil::MemHandle h;
  page::PageId none = 0;
  EXPECT_FALSE(Must(SBTSearch(&h, 0, Key(1, 8))));
  EXPECT_TRUE(SBTDeleteWithPKID(&h, &none, Key(1, 8), 1).Is(page::ErrNotFound));
  EXPECT_TRUE(SBTRangeScan(&h, 0, std::nullopt, std::nullopt, true, true, false, [](util::ByteView) {
                ADD_FAILURE();
                return true;
              }).ok());
  auto r = SBTInsert(&h, 0, Entry(Key(1, 8), 7));
  ASSERT_TRUE(r.ok());
  page::IndexHead head = page::IndexHead::Decode(*h.Page(*r));
  EXPECT_EQ(head.hdr.use_size, 48u);
  EXPECT_EQ(head.entry_len, 16u);
  EXPECT_EQ(head.index_type, 5u);
  EXPECT_TRUE(SBTInsert(&h, *r, Entry(Key(1, 4), 7)).status().Is(ErrSbtEntryLen)) << "unlike the tree's length";
  EXPECT_TRUE(SBTInsert(&h, 0, Bytes(7, 0)).status().Is(ErrSbtEntryLen));
  EXPECT_TRUE(SBTInsert(&h, 0, Bytes(kSbtMaxEntryLen + 1, 0)).status().Is(ErrSbtEntryLen));
  EXPECT_TRUE(SBTDeleteWithPKID(&h, &*r, Key(1, 8), 8).Is(page::ErrNotFound)) << "no entry with that row id";
  EXPECT_EQ(Must(SBTSearch(&h, *r, Key(1, 8))), 7u);
}

TEST(Sbt, LastLeafSplitsAtItsEndForAKeyAtTheEnd) {
  SbtTable t;
  t.key_len = 8;
  for (std::uint64_t v = 1; v <= 1022; ++v) t.Insert(v, v);
  t.Insert(1022, 5000);  // equal keys go after the equal ones: at the end
  BtNode r, left, right;
  ASSERT_TRUE(btLoadInto(&t.h, r, t.root, 16, 16));
  ASSERT_EQ(r.count(), 2u);
  ASSERT_TRUE(btLoadInto(&t.h, left, r.btPID(0), 16, 16));
  ASSERT_TRUE(btLoadInto(&t.h, right, r.btPID(1), 16, 16));
  EXPECT_EQ(left.count(), 1022u);
  EXPECT_EQ(right.count(), 1u);
  t.Check();
  EXPECT_EQ(Must(SBTSearch(&t.h, t.root, Key(1022, 8))), 1022u) << "the run's first row id";
}

// Keys inserted in order (runs of equal keys included) leave every node but
// the last of each level full, internal nodes too.
TEST(Sbt, InOrderLoadLeavesNodesFull) {
  SbtTable t;
  for (std::uint64_t v = 1; v <= 61 * 61 * 3 + 10; ++v) t.Insert(v / 3, v);
  t.Check();
  // Level by level from the root, along each level's nodes in order.
  std::vector<page::PageId> level = {t.root};
  for (;;) {
    std::vector<page::PageId> below;
    bool leaves = false;
    for (std::size_t i = 0; i < level.size(); ++i) {
      BtNode n;
      ASSERT_TRUE(btLoadInto(&t.h, n, level[i], 0, 8));
      leaves = n.isLeaf();
      if (i + 1 < level.size()) {
        ASSERT_EQ(n.count(), n.Capacity() - (leaves ? 0 : 1)) << "node " << i;
      }
      for (std::uint32_t j = 0; !leaves && j < n.count(); ++j) below.push_back(n.btPID(j));
    }
    if (leaves) break;
    level = below;
  }
}

TEST(Sbt, LeafSplitsInHalfAt1023EntriesOf8ByteKeys) {
  SbtTable t;
  t.key_len = 8;
  for (std::uint64_t v = 2; v <= 1023; ++v) t.Insert(v, v);
  const page::PageId leaf_root = t.root;
  EXPECT_EQ(page::IndexHead::Decode(*t.h.Page(t.root)).count, 1022u);
  t.Insert(1, 1);  // before every entry: no end split
  ASSERT_NE(t.root, leaf_root);
  BtNode r, left, right;
  ASSERT_TRUE(btLoadInto(&t.h, r, t.root, 16, 16));
  ASSERT_EQ(r.count(), 2u);
  ASSERT_TRUE(btLoadInto(&t.h, left, r.btPID(0), 16, 16));
  ASSERT_TRUE(btLoadInto(&t.h, right, r.btPID(1), 16, 16));
  EXPECT_EQ(left.count(), 511u);
  EXPECT_EQ(right.count(), 512u);
  Bytes sep = Key(512, 8);
  sep.resize(12, 0);
  EXPECT_EQ(Bytes(r.btKey(1).begin(), r.btKey(1).end()), sep);
  t.Check();
}

TEST(Sbt, DescendingKeysStayReachable) {
  // Regression: keys below the first separator must not be routed by it.
  SbtTable t;
  for (std::uint64_t v = 3000; v >= 1; --v) t.Insert(v, v);
  t.Check();
  for (std::uint64_t v = 1; v <= 3000; v += 7) ASSERT_EQ(Must(SBTSearch(&t.h, t.root, Key(v))), v);
}

TEST(Sbt, PinsOfPrivateCopiesMakeTheSameTree) {
  // Each insert reads and changes its leaf, and splits change the leaf,
  // its new neighbour, the leaf after them and the levels above: over a
  // handle that gives every pin a copy of its own, the tree must come out
  // as over one that lends its pages. Random keys with runs of equal ones,
  // through leaf and inner splits.
  testutil::MemHandle plain;
  testutil::CopyingHandle copying;
  page::PageId plain_root = 0, copying_root = 0;
  std::mt19937 rng(7);
  for (std::uint64_t pk = 1; pk <= 4000; ++pk) {
    const Bytes e = Entry(Key(rng() % 300, 64), pk);
    plain_root = Must(SBTInsert(&plain, plain_root, e));
    copying_root = Must(SBTInsert(&copying, copying_root, e));
    ASSERT_EQ(plain_root, copying_root) << pk;
  }
  ASSERT_EQ(plain.PageCount(), copying.PageCount());
  ASSERT_GT(plain.PageCount(), 20u);
  for (page::PageId id = 2; id < 2 + plain.PageCount(); ++id) {
    ASSERT_TRUE(plain.Page(id) && copying.Page(id)) << id;
    ASSERT_TRUE(*plain.Page(id) == *copying.Page(id)) << "page " << id;
  }
}

}  // namespace
}  // namespace orvl::btree
