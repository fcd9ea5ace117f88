// PKSearcher against BTreePKSearch on the same pages: the same answers in
// every key order, each node read once along ascending keys, and damaged
// nodes refused as a fresh descent refuses them.
#include "DB/core/index/btree/pk_searcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "DB/core/index/btree/pk_tree.h"
#include "testutil/mem_handle.h"
#include "testutil/must.h"

namespace orvl::btree {

using testutil::Must;

namespace {

using util::U64ToBE;

// A tree of keys 2, 4, ..., 2n, each naming data page key + 1.
struct Tree {
  explicit Tree(std::uint64_t n) {
    for (std::uint64_t k = 1; k <= n; ++k) root = BTreePKInsert(&h, root, U64ToBE(2 * k), 2 * k + 1).value().root;
  }
  testutil::MemHandle h;
  page::PageId root = 0;
};

TEST(PKSearcher, AgreesWithSearchInEveryOrder) {
  Tree t(60000);
  std::vector<std::uint64_t> keys;
  for (std::uint64_t k = 0; k <= 120002; k += 7) keys.push_back(k);  // present and absent keys
  std::vector<std::vector<std::uint64_t>> orders{keys, keys, keys};
  std::reverse(orders[1].begin(), orders[1].end());
  std::shuffle(orders[2].begin(), orders[2].end(), std::mt19937_64(3));
  for (const auto& order : orders) {
    PKSearcher s(&t.h, t.root);
    for (std::uint64_t k : order) ASSERT_EQ(Must(s.Search(U64ToBE(k))), BTreePKSearch(&t.h, t.root, U64ToBE(k))) << k;
  }
  // A key that is not 8 bytes long never matches.
  PKSearcher s(&t.h, t.root);
  EXPECT_FALSE(Must(s.Search(util::Bytes{0, 0, 0, 2})));
  EXPECT_FALSE(Must(PKSearcher(&t.h, 0).Search(U64ToBE(2))));
}

TEST(PKSearcher, AscendingKeysReadEachNodeOnce) {
  Tree t(60000);
  BtNode root;
  ASSERT_TRUE(btLoadInto(&t.h, root, t.root, kPKEntryLen, kPKEntryLen));
  ASSERT_FALSE(root.isLeaf());
  const std::size_t nodes = t.h.PageCount();  // every page saved is a node
  PKSearcher s(&t.h, t.root);
  for (std::uint64_t k = 2; k <= 120000; k += 2) ASSERT_EQ(Must(s.Search(U64ToBE(k))), k + 1);
  EXPECT_EQ(s.nodes_read(), nodes);
}

TEST(PKSearcher, DamagedNodeIsRefusedAndNotKept) {
  Tree t(2000);
  BtNode r;
  ASSERT_TRUE(btLoadInto(&t.h, r, t.root, kPKEntryLen, kPKEntryLen));
  const page::PageId leaf = r.btPID(1);
  const page::PageBuf saved = *t.h.Page(leaf);
  PKSearcher s(&t.h, t.root);
  ASSERT_EQ(Must(s.Search(U64ToBE(2))), 3u);  // holds the first leaf
  util::StoreU32LE(*t.h.Page(leaf), page::IndexHead::kCountOffset, 1400);
  EXPECT_TRUE(s.Search(U64ToBE(3000)).status().Is(ErrLoadFailed)) << "damage is an error, not an absent key";
  EXPECT_EQ(Must(s.Search(U64ToBE(2))), 3u);  // the first leaf, read again, still serves
  EXPECT_FALSE(s.Search(U64ToBE(3000)).ok());
  *t.h.Page(leaf) = saved;  // mended, the leaf is read and served again
  EXPECT_EQ(Must(s.Search(U64ToBE(3000))), 3001u);
}

}  // namespace
}  // namespace orvl::btree
