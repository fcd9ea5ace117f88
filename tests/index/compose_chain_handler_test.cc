#include "DB/core/index/compose_chain_handler.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "DB/core/index/chain_page.h"
#include "testutil/mem_handle.h"
#include "testutil/mem_pages.h"
#include "testutil/must.h"

namespace orvl::index {

using testutil::Must;

namespace {

using page::PageId;
using util::Bytes;
using Entry = std::pair<Bytes, std::uint64_t>;

class ComposeChainTest : public ::testing::Test {
 protected:
  void Insert(std::uint64_t key, std::uint64_t pk) {
    util::Result<PageId> r = handler_.Insert(&h_, &entry_, util::U64ToBE(key), pk, {}, 8);
    ASSERT_TRUE(r.ok()) << r.status().message();
    ASSERT_EQ(*r, entry_);
    oracle_.insert({util::U64ToBE(key), pk});
  }
  util::Status Delete(std::uint64_t key, std::optional<std::uint64_t> pk) {
    util::Status s = handler_.Delete(&h_, &entry_, util::U64ToBE(key), 8, pk);
    if (s.ok() && pk) oracle_.erase({util::U64ToBE(key), *pk});
    return s;
  }
  std::vector<std::uint64_t> ScanIds(std::optional<std::uint64_t> lo, std::optional<std::uint64_t> hi, bool lo_inc,
                                     bool hi_inc, bool reverse, std::size_t stop_after = SIZE_MAX) {
    Bytes lo_b = lo ? util::U64ToBE(*lo) : Bytes{}, hi_b = hi ? util::U64ToBE(*hi) : Bytes{};
    std::vector<std::uint64_t> ids;
    util::Status s = handler_.RangeScan(&h_, entry_, lo ? KeyBound(lo_b) : std::nullopt,
                                        hi ? KeyBound(hi_b) : std::nullopt, lo_inc, hi_inc, reverse,
                                        [&](util::ByteView rid) {
                                          EXPECT_EQ(rid.size(), 8u);
                                          ids.push_back(util::LoadU64BE(rid, 0));
                                          return ids.size() < stop_after;
                                        });
    EXPECT_TRUE(s.ok());
    return ids;
  }
  std::vector<PageId> ChainPages() {
    std::vector<PageId> ids;
    EXPECT_TRUE(WalkChain(&h_, entry_, [&](const ChainPage& p, std::size_t) {
                  ids.push_back(p.Id());
                  return true;
                }).ok());
    return ids;
  }
  page::IndexHead Head(PageId id) { return page::IndexHead::Decode(*h_.Page(id)); }

  testutil::MemHandle h_;
  ComposeChainHandler handler_;
  PageId entry_ = 0;
  std::set<Entry> oracle_;
};

TEST_F(ComposeChainTest, EmptyIndexAndFirstInsert) {
  EXPECT_FALSE(Must(handler_.Search(&h_, 0, util::U64ToBE(1), 8)).has_value());
  EXPECT_TRUE(Delete(1, std::nullopt).Is(page::ErrNotFound));
  EXPECT_TRUE(ScanIds(std::nullopt, std::nullopt, true, true, false).empty());

  Insert(42, 7);
  ASSERT_NE(entry_, 0u);
  page::IndexHead hd = Head(entry_);
  EXPECT_EQ(hd.hdr.type, 5);
  EXPECT_EQ(hd.index_type, 0);
  EXPECT_TRUE(hd.is_leaf);
  EXPECT_EQ(hd.entry_len, 16);
  EXPECT_EQ(hd.count, 1u);
  EXPECT_EQ(hd.hdr.use_size, 48u);
  EXPECT_EQ(hd.hdr.next_page, 0u);
  EXPECT_EQ(*Must(handler_.Search(&h_, entry_, util::U64ToBE(42), 8)), util::U64ToBE(7));
  EXPECT_TRUE(Must(handler_.GetDataPageIDs(&h_, entry_)).empty());
  EXPECT_TRUE(Must(handler_.ReadDataPageRows(&h_, entry_)).empty());
}

TEST_F(ComposeChainTest, FullPageStartsSecondAndDeletesFreeRoomForReuse) {
  for (std::uint64_t i = 0; i < 1022; ++i) Insert(i, i + 1);
  PageId first = entry_;
  EXPECT_EQ(Head(first).hdr.use_size, 16384u);
  EXPECT_EQ(ChainPages().size(), 1u);

  Insert(5000, 5001);
  std::vector<PageId> pages = ChainPages();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(Head(pages[1]).count, 1u);

  // A delete from the first page frees a slot that the next insert takes.
  ASSERT_TRUE(Delete(10, 11).ok());
  EXPECT_EQ(Head(first).count, 1021u);
  EXPECT_EQ(Head(first).hdr.use_size, 32u + 1021 * 16);
  Insert(6000, 6001);
  EXPECT_EQ(Head(first).count, 1022u);
  EXPECT_EQ(Head(pages[1]).count, 1u);
  EXPECT_EQ(entry_, first);

  // Emptying the second page takes it out of the chain, to the free list.
  ASSERT_TRUE(Delete(5000, 5001).ok());
  EXPECT_EQ(ChainPages(), std::vector<PageId>{first});
  EXPECT_EQ(h_.Freed(), std::vector<PageId>{pages[1]});
  EXPECT_EQ(testutil::CheckMemPages(h_, {first}), "");
}

TEST_F(ComposeChainTest, RandomOperationsAgreeWithOracleAcrossPages) {
  std::mt19937_64 rng(5);
  std::uint64_t next_pk = 1;
  // Keys from a small range, so that every key repeats; enough entries for
  // several pages, with deletes that open room in earlier pages.
  for (int step = 0; step < 6000; ++step) {
    const std::uint64_t key = rng() % 400;
    if (step > 1000 && rng() % 4 == 0 && !oracle_.empty()) {
      auto it = oracle_.lower_bound({util::U64ToBE(key), 0});
      if (it == oracle_.end()) it = oracle_.begin();
      const std::uint64_t k = util::LoadU64BE(it->first, 0), pk = it->second;
      ASSERT_TRUE(Delete(k, pk).ok());
    } else {
      Insert(key, next_pk++);
    }
  }
  ASSERT_GE(ChainPages().size(), 3u);

  // Every remaining entry is reachable exactly once: a full scan returns
  // each row id once, in key order.
  std::map<std::uint64_t, std::uint64_t> key_of;
  for (const Entry& e : oracle_) key_of[e.second] = util::LoadU64BE(e.first, 0);
  std::vector<std::uint64_t> all = ScanIds(std::nullopt, std::nullopt, true, true, false);
  ASSERT_EQ(all.size(), oracle_.size());
  std::set<std::uint64_t> seen;
  for (std::size_t i = 0; i < all.size(); ++i) {
    ASSERT_TRUE(key_of.count(all[i])) << all[i];
    ASSERT_TRUE(seen.insert(all[i]).second);
    if (i > 0) {
      ASSERT_LE(key_of[all[i - 1]], key_of[all[i]]);
    }
  }

  struct Case {
    std::optional<std::uint64_t> lo, hi;
    bool lo_inc, hi_inc;
  };
  const Case cases[] = {
      {100, 200, true, true},            // closed range
      {100, 200, false, false},          // open range: the bound keys are left out
      {std::nullopt, 50, true, false},   // open start
      {350, std::nullopt, false, true},  // open end
      {77, 77, true, true},              // one key, all its rows
      {77, 77, true, false},             // empty
      {300, 100, true, true},            // inverted: empty
  };
  for (const Case& c : cases) {
    std::vector<std::uint64_t> want;
    for (std::uint64_t id : all) {
      const std::uint64_t k = key_of[id];
      if (c.lo && (k < *c.lo || (k == *c.lo && !c.lo_inc))) continue;
      if (c.hi && (k > *c.hi || (k == *c.hi && !c.hi_inc))) continue;
      want.push_back(id);
    }
    EXPECT_EQ(ScanIds(c.lo, c.hi, c.lo_inc, c.hi_inc, false), want);
    std::vector<std::uint64_t> back(want.rbegin(), want.rend());
    EXPECT_EQ(ScanIds(c.lo, c.hi, c.lo_inc, c.hi_inc, true), back);
  }
  EXPECT_EQ(ScanIds(std::nullopt, std::nullopt, true, true, false, 3).size(), 3u);

  // Search finds some row of every key that still has one.
  for (std::uint64_t k = 0; k < 400; ++k) {
    std::optional<Bytes> rid = Must(handler_.Search(&h_, entry_, util::U64ToBE(k), 8));
    auto it = oracle_.lower_bound({util::U64ToBE(k), 0});
    const bool has = it != oracle_.end() && it->first == util::U64ToBE(k);
    ASSERT_EQ(rid.has_value(), has) << k;
    if (has) {
      EXPECT_TRUE(oracle_.count({util::U64ToBE(k), util::LoadU64BE(*rid, 0)}));
    }
  }
}

TEST_F(ComposeChainTest, UpdateMovesOnlyTheRowsOwnEntry) {
  Insert(5, 1);
  Insert(5, 2);
  Insert(9, 3);
  const page::PageBuf before = *h_.Page(entry_);

  // An unchanged key leaves the index alone.
  EXPECT_TRUE(handler_.Update(&h_, &entry_, util::U64ToBE(5), util::U64ToBE(5), {}, 1, 8).ok());
  EXPECT_EQ(*h_.Page(entry_), before);
  // An entry the index does not hold: not found, nothing changes.
  EXPECT_TRUE(handler_.Update(&h_, &entry_, util::U64ToBE(6), util::U64ToBE(8), {}, 1, 8).Is(page::ErrNotFound));
  EXPECT_TRUE(handler_.Update(&h_, &entry_, util::U64ToBE(5), util::U64ToBE(8), {}, 3, 8).Is(page::ErrNotFound));
  EXPECT_EQ(*h_.Page(entry_), before);

  // Row 2 moves from key 5 to key 7; row 1 keeps its entry under 5.
  ASSERT_TRUE(handler_.Update(&h_, &entry_, util::U64ToBE(5), util::U64ToBE(7), {}, 2, 8).ok());
  EXPECT_EQ(ScanIds(5, 5, true, true, false), std::vector<std::uint64_t>{1});
  EXPECT_EQ(ScanIds(7, 7, true, true, false), std::vector<std::uint64_t>{2});
  EXPECT_EQ(ScanIds(std::nullopt, std::nullopt, true, true, false).size(), 3u);
}

// Inserts and deletes through a directory write what the walk from the
// first page writes, page for page, as pages fill, regain room and leave
// the chain (the first one and one in the middle); an insert reads only the
// page it writes to, or the last page and the new one; and what the writes
// kept in step is what a directory built afresh says. Also with a directory
// that has forgotten its keys.
TEST_F(ComposeChainTest, InsertsThroughTheDirectoryWriteWhatTheWalkWrites) {
  const struct {
    const char* why;
    std::size_t max_items;  // 0: built from the chain after the first insert
  } cases[] = {
      {"built from the chain", 0},
      {"kept from the empty index on, keys forgotten past 500 entries", 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testutil::MemHandle h, walked;
    PageId root = 0, walked_root = 0;
    std::unique_ptr<ComposeDirectory> dir;
    if (c.max_items != 0) dir = std::make_unique<ComposeDirectory>(0, 16, c.max_items);
    std::multiset<std::pair<std::uint64_t, std::uint64_t>> held;  // (key, row id)
    std::mt19937_64 rng(9);
    std::size_t freed = 0;
    std::uint64_t next_id = 1;
    auto insert = [&](std::uint64_t key) {
      const std::uint64_t id = next_id++;
      freed += h.frees;
      h.ResetCounters();
      ASSERT_TRUE(handler_.Insert(&h, &root, util::U64ToBE(key), id, 8, dir.get()).ok()) << id;
      if (dir != nullptr) {
        // The page written, or the last page read twice and the new page
        // read and written: never the pages before them.
        EXPECT_LE(h.reads, h.news == 0 ? 1u : 4u) << id;
      }
      ASSERT_TRUE(handler_.Insert(&walked, &walked_root, util::U64ToBE(key), id, {}, 8).ok()) << id;
      held.insert({key, id});
      if (!dir) dir = Must(handler_.BuildDirectory(&h, root));
    };
    auto remove = [&](std::multiset<std::pair<std::uint64_t, std::uint64_t>>::iterator it) {
      const Bytes key = util::U64ToBE(it->first);
      ASSERT_TRUE(handler_.Delete(&h, &root, key, 8, it->second, dir.get()).ok());
      ASSERT_TRUE(handler_.Delete(&walked, &walked_root, key, 8, it->second).ok());
      held.erase(it);
    };
    auto remove_random = [&] { remove(std::next(held.begin(), static_cast<long>(rng() % held.size()))); };
    // Five pages, with room opened behind the last and filled again.
    for (int i = 0; i < 7000; ++i) {
      if (i % 5 == 4) {
        remove_random();
      } else {
        insert(rng() % 1000);
      }
      if (::testing::Test::HasFatalFailure()) return;
    }
    std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> on_page;
    ASSERT_TRUE(WalkChain(&h, root, [&](const ChainPage& p, std::size_t) {
                  on_page.emplace_back();
                  for (std::uint32_t e = 0; e < p.Count(); ++e) {
                    on_page.back().push_back({util::LoadU64BE(p.Entry(e), 0), util::LoadU64BE(p.Entry(e), 8)});
                  }
                  return true;
                }).ok());
    ASSERT_GE(on_page.size(), 5u);
    // The first page and the third leave the chain.
    ASSERT_EQ(freed + h.frees, 0u);
    for (std::size_t pg : {std::size_t{0}, std::size_t{2}}) {
      for (const auto& e : on_page[pg]) remove(held.find(e));
    }
    EXPECT_EQ(h.frees, 2u);
    // Then inserts fill the room left in every page, and more pages follow.
    for (int i = 0; i < 5000; ++i) {
      if (i % 4 == 3) {
        remove_random();
      } else {
        insert(rng() % 3000);
      }
      if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_EQ(dir->keys_known(), c.max_items == 0);
    ASSERT_EQ(root, walked_root);
    ASSERT_EQ(h.HighWater(), walked.HighWater());
    for (PageId id = 1; id < h.HighWater(); ++id) {
      ASSERT_EQ(h.Page(id) == nullptr, walked.Page(id) == nullptr) << id;
      if (h.Page(id) != nullptr) {
        ASSERT_EQ(*h.Page(id), *walked.Page(id)) << id;
      }
    }
    std::unique_ptr<ComposeDirectory> fresh = Must(handler_.BuildDirectory(&h, root));
    EXPECT_EQ(dir->FirstWithRoom(), fresh->FirstWithRoom());
    EXPECT_EQ(dir->LastPage(), fresh->LastPage());
    EXPECT_EQ(dir->entry_page(), root);
    // Lookups through the directory answer as the walk does.
    for (std::uint64_t k = 0; k < 3000; k += 7) {
      const std::optional<Bytes> got = Must(handler_.Search(&h, util::U64ToBE(k), 8, *dir));
      EXPECT_EQ(got, Must(handler_.Search(&walked, walked_root, util::U64ToBE(k), 8))) << k;
    }
  }
}

// A directory out of step with its chain, or a page it names that is
// damaged, stops the insert with an error before anything is written.
TEST_F(ComposeChainTest, AnInsertThroughADirectoryOutOfStepWritesNothing) {
  const struct {
    const char* why;
    std::uint64_t entries;  // before the directory is built
    std::function<void(testutil::MemHandle&, PageId&, const std::vector<PageId>&)> spoil;
  } cases[] = {
      {"the page named as having room was filled behind its back", 1500,
       [](testutil::MemHandle& h, PageId& root, const std::vector<PageId>&) {
         ComposeChainHandler walker;
         for (std::uint64_t i = 0; i < 544; ++i) ASSERT_TRUE(walker.Insert(&h, &root, util::U64ToBE(i), i, {}, 8).ok());
       }},
      {"the page named as last was linked to a new one", 2044,
       [](testutil::MemHandle& h, PageId& root, const std::vector<PageId>&) {
         ASSERT_TRUE(ComposeChainHandler().Insert(&h, &root, util::U64ToBE(1), 1, {}, 8).ok());
       }},
      {"the page named as last, every page full, has room",  2044,
       [](testutil::MemHandle& h, PageId& root, const std::vector<PageId>&) {
         ASSERT_TRUE(ComposeChainHandler().Delete(&h, &root, util::U64ToBE(2000), 8, std::nullopt).ok());
       }},
      {"the page named as having room is not an index page", 1500,
       [](testutil::MemHandle& h, PageId&, const std::vector<PageId>& pages) { (*h.Page(pages[1]))[0] = 2; }},
      {"the page named as having room names another page", 1500,
       [](testutil::MemHandle& h, PageId&, const std::vector<PageId>& pages) {
         util::StoreU32LE(*h.Page(pages[1]), page::PageHdr::kPageIdOffset, pages[0]);
       }},
      {"the page named as having room holds entries of another length", 1500,
       [](testutil::MemHandle& h, PageId&, const std::vector<PageId>& pages) {
         page::PageBuf& b = *h.Page(pages[1]);
         const page::IndexHead hd = page::IndexHead::Decode(b);
         util::StoreU16LE(b, 22, 8);
         util::StoreU32LE(b, 24, hd.count * 2);
       }},
      {"the page named as last is a free page", 2044,
       [](testutil::MemHandle& h, PageId&, const std::vector<PageId>& pages) {
         *h.Page(pages[1]) = page::FreePageImage(0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testutil::MemHandle h;
    PageId root = 0;
    for (std::uint64_t i = 0; i < c.entries; ++i) {
      ASSERT_TRUE(handler_.Insert(&h, &root, util::U64ToBE(i), i, {}, 8).ok());
    }
    std::unique_ptr<ComposeDirectory> dir = Must(handler_.BuildDirectory(&h, root));
    std::vector<PageId> pages;
    ASSERT_TRUE(WalkChain(&h, root, [&](const ChainPage& p, std::size_t) {
                  pages.push_back(p.Id());
                  return true;
                }).ok());
    ASSERT_EQ(pages.size(), 2u);
    c.spoil(h, root, pages);
    std::map<PageId, page::PageBuf> before;
    for (PageId id = 1; id < h.HighWater(); ++id) {
      if (h.Page(id) != nullptr) before[id] = *h.Page(id);
    }
    const PageId root_before = root;
    h.ResetCounters();
    const util::Result<PageId> r = handler_.Insert(&h, &root, util::U64ToBE(77), 99999, 8, dir.get());
    EXPECT_TRUE(r.status().Is(ErrBadChainPage)) << r.status().message();
    EXPECT_EQ(h.saves, 0u);
    EXPECT_EQ(h.news, 0u);
    EXPECT_EQ(root, root_before);
    for (const auto& [id, image] : before) EXPECT_EQ(*h.Page(id), image) << id;
  }
}

TEST_F(ComposeChainTest, DamagedChainPagesAreRefused) {
  for (std::uint64_t i = 0; i < 1100; ++i) Insert(i, i);
  std::vector<PageId> pages = ChainPages();
  ASSERT_EQ(pages.size(), 2u);
  const page::PageBuf good = *h_.Page(pages[1]);

  struct Damage {
    const char* why;
    std::function<void(page::PageBuf&)> apply;
    std::size_t scanned;  // entries a scan delivers before it fails
  };
  const Damage damages[] = {
      {"entry length 0", [](page::PageBuf& b) { util::StoreU16LE(b, 22, 0); }, 0},
      {"count past the page", [](page::PageBuf& b) { util::StoreU32LE(b, 24, 5000); }, 0},
      {"use size disagrees with count", [](page::PageBuf& b) { util::StoreU32LE(b, 16, 999); }, 0},
      {"not an index page", [](page::PageBuf& b) { b[0] = 2; }, 0},
      {"links back to the first page", [&](page::PageBuf& b) { util::StoreU32LE(b, 12, pages[0]); }, 0},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.why);
    *h_.Page(pages[1]) = good;
    d.apply(*h_.Page(pages[1]));
    ComposeChainHandler fresh;
    EXPECT_TRUE(fresh.Delete(&h_, &entry_, util::U64ToBE(99999), 8, std::nullopt).Is(ErrBadChainPage));
    EXPECT_TRUE(fresh.Search(&h_, entry_, util::U64ToBE(99999), 8).status().Is(ErrBadChainPage));
    // A scan hands out nothing of a chain it cannot read whole: entries
    // come in key order across pages, so a part would be a wrong answer.
    std::size_t n = 0;
    EXPECT_FALSE(fresh.RangeScan(&h_, entry_, std::nullopt, std::nullopt, true, true, false, [&](util::ByteView) {
                        ++n;
                        return true;
                      }).ok());
    EXPECT_EQ(n, d.scanned);
  }
  *h_.Page(pages[1]) = good;
}

}  // namespace
}  // namespace orvl::index
