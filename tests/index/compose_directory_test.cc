// ComposeDirectory against a map of (key, page) counts: the pages it names
// for a range are exactly the pages that hold a key of the range's directory
// keys, in chain order, through chunk splits and removals; against a list of
// pages with their room: the first page with room and the last page, in
// chain order, as pages join, regain or lose room and leave.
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
  for (page::PageId p = 119; p >= 100; --p) dir.PageLinked(p, false);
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
  dir.PageLinked(1, true);
  dir.PageLinked(2, true);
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

TEST(ComposeDirectoryTest, NamesTheFirstPageWithRoomAndTheLastInChainOrder) {
  ComposeDirectory dir(50, 16);
  // The chain as a list of (page, has room), in order.
  std::vector<std::pair<page::PageId, bool>> chain;
  auto check = [&](const char* after) {
    page::PageId first = 0;
    for (const auto& [p, room] : chain) {
      if (room) {
        first = p;
        break;
      }
    }
    EXPECT_EQ(dir.FirstWithRoom(), first) << after;
    EXPECT_EQ(dir.LastPage(), chain.empty() ? 0 : chain.back().first) << after;
    const std::vector<ComposeDirectory::Spot> all = dir.PagesFor(std::nullopt, std::nullopt);
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].position, i) << after;
  };
  auto set_room = [&](page::PageId p, bool room) {
    dir.RoomChanged(p, room);
    for (auto& [q, r] : chain) {
      if (q == p) r = room;
    }
  };
  check("nothing");
  // Page ids out of order, as the free list hands them out.
  for (page::PageId p : {50, 9, 70, 3, 64}) {
    dir.PageLinked(p, p == 64);
    dir.Added(util::U64ToBE(p), p);
    chain.push_back({p, p == 64});
  }
  check("five pages, the last with room");
  set_room(70, true);
  check("a delete gave the third room");
  set_room(9, true);
  check("and the second");
  set_room(9, false);
  check("an insert filled the second again");
  // A page leaves the chain once its last entry has gone.
  dir.Removed(util::U64ToBE(70), 70);
  dir.PageUnlinked(70);
  chain.erase(chain.begin() + 2);
  check("the third left the chain");
  dir.Removed(util::U64ToBE(64), 64);
  dir.PageUnlinked(64);
  chain.pop_back();
  check("the last left the chain");
  dir.PageLinked(11, true);
  dir.Added(util::U64ToBE(11), 11);
  chain.push_back({11, true});
  check("a new page at the end");
  set_room(3, true);
  check("room before the new page");
  for (page::PageId p : {50, 9, 3, 11}) {
    dir.Removed(util::U64ToBE(p), p);
    dir.PageUnlinked(p);
    chain.erase(chain.begin());
    check("the first left the chain");
  }
}

TEST(ComposeDirectoryTest, PastItsLimitForgetsTheKeysAndNamesEveryPage) {
  ComposeDirectory dir(1, 16, 10);
  for (page::PageId p = 1; p <= 3; ++p) dir.PageLinked(p, p == 2);
  for (std::uint64_t k = 0; k < 10; ++k) dir.Added(util::U64ToBE(k), 1 + k % 3);
  const util::Bytes one = util::U64ToBE(4);
  ASSERT_TRUE(dir.keys_known());
  ASSERT_EQ(dir.PagesFor(util::ByteView(one), util::ByteView(one)).size(), 1u);
  dir.Added(util::U64ToBE(10), 3);
  EXPECT_FALSE(dir.keys_known());
  std::vector<ComposeDirectory::Spot> got = dir.PagesFor(util::ByteView(one), util::ByteView(one));
  ASSERT_EQ(got.size(), 3u);
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].page, i + 1);
  // What it knows of the pages stays.
  EXPECT_EQ(dir.FirstWithRoom(), 2u);
  EXPECT_EQ(dir.LastPage(), 3u);
  dir.Removed(util::U64ToBE(4), 2);
  EXPECT_EQ(dir.PagesFor(std::nullopt, std::nullopt).size(), 3u);
}

}  // namespace
}  // namespace orvl::index
