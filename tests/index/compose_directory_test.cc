// ComposeDirectory against a map of (key, page) counts: the pages it names
// for a range are exactly the pages that hold a key of the range's directory
// keys, in chain order, through chunk splits and removals.
#include "DB/core/index/compose_directory.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

namespace orvl::index {
namespace {

TEST(ComposeDirectoryTest, NamesThePagesHoldingKeysInRangeInChainOrder) {
  // Pages 100..119, linked in the order 119, 118, ..., 100.
  ComposeDirectory dir(119, 16);
  for (page::PageId p = 119; p >= 100; --p) dir.PageLinked(p);
  std::map<std::pair<std::uint64_t, page::PageId>, int> held;
  std::mt19937_64 rng(5);
  // Few distinct keys, so that runs of one key cross chunk boundaries.
  for (int i = 0; i < 6000; ++i) {
    const std::uint64_t key = rng() % 700;
    const page::PageId page = 100 + static_cast<page::PageId>(rng() % 20);
    dir.Added(util::U64ToBE(key), page);
    ++held[{key, page}];
  }
  for (int i = 0; i < 4000; ++i) {
    auto it = held.begin();
    std::advance(it, static_cast<long>(rng() % held.size()));
    dir.Removed(util::U64ToBE(it->first.first), it->first.second);
    if (--it->second == 0) held.erase(it);
  }
  for (int q = 0; q < 300; ++q) {
    const std::uint64_t lo = rng() % 720, hi = lo + rng() % (q % 2 == 0 ? 3 : 80);
    std::set<page::PageId> want;
    for (const auto& [kp, n] : held) {
      if (kp.first >= lo && kp.first <= hi) want.insert(kp.second);
    }
    const util::Bytes lo_key = util::U64ToBE(lo), hi_key = util::U64ToBE(hi);
    std::vector<ComposeDirectory::Spot> got = dir.PagesFor(util::ByteView(lo_key), util::ByteView(hi_key));
    std::set<page::PageId> got_pages;
    for (std::size_t i = 0; i < got.size(); ++i) {
      got_pages.insert(got[i].page);
      EXPECT_EQ(got[i].position, 119 - got[i].page);
      if (i > 0) {
        EXPECT_GT(got[i - 1].page, got[i].page) << "chain order";
      }
    }
    EXPECT_EQ(got_pages, want) << "keys [" << lo << ", " << hi << "]";
  }
  EXPECT_TRUE(dir.usable());
}

TEST(ComposeDirectoryTest, KeysSharingTheirFirstEightBytesShareAnEntry) {
  ComposeDirectory dir(1, 24);
  dir.PageLinked(1);
  dir.PageLinked(2);
  dir.Added(util::ToBytes("abcdefgh-one"), 1);
  dir.Added(util::ToBytes("abcdefgh-two"), 2);
  dir.Added(util::ToBytes("abcdefgi"), 2);
  const util::Bytes key = util::ToBytes("abcdefgh-two");
  std::vector<ComposeDirectory::Spot> got = dir.PagesFor(util::ByteView(key), util::ByteView(key));
  ASSERT_EQ(got.size(), 2u);  // both pages may hold it; their search decides
  EXPECT_EQ(got[0].page, 1u);
  EXPECT_EQ(got[1].page, 2u);
  // A shorter bound is zero filled and still covers the keys it prefixes.
  const util::Bytes lo = util::ToBytes("abc"), hi = util::ToBytes("abcdefgh");
  EXPECT_EQ(dir.PagesFor(util::ByteView(lo), util::ByteView(hi)).size(), 2u);
  EXPECT_TRUE(dir.PagesFor(std::nullopt, util::ByteView(lo)).empty());
}

}  // namespace
}  // namespace orvl::index
