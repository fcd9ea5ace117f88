#include "DB/core/pool/page_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <map>
#include <memory>
#include <random>

namespace orvl::pool {
namespace {

PageCache::Page Image(std::uint8_t v) {
  auto p = std::make_shared<page::PageBuf>();
  p->fill(v);
  return p;
}

std::uint8_t ByteOf(const PageCache::Page& p) { return p == nullptr ? 0 : (*p)[100]; }

// The budget is a bound in whole pages, and the page used longest ago goes
// first: a read refreshes a page, a put of a cached page replaces it.
TEST(PageCache, EvictsTheLeastRecentlyUsedPastTheBudget) {
  PageCache c(3 * page::kPageSize + 100);
  for (page::PageId id = 1; id <= 3; ++id) c.Put(id, Image(static_cast<std::uint8_t>(id)));
  EXPECT_EQ(c.Bytes(), 3 * page::kPageSize);
  EXPECT_EQ(ByteOf(c.Get(1)), 1);  // 2 is now the oldest
  c.Put(3, Image(33));             // replaced, and the newest
  c.Put(4, Image(4));
  EXPECT_EQ(c.Get(2), nullptr) << "the least recently used goes";
  EXPECT_EQ(ByteOf(c.Get(1)), 1);
  EXPECT_EQ(ByteOf(c.Get(3)), 33);
  EXPECT_EQ(ByteOf(c.Get(4)), 4);
  EXPECT_EQ(c.Bytes(), 3 * page::kPageSize);
}

// A page handed out stays as it was for its holder while the cache moves
// on: evicted, replaced by a write, dropped or cleared.
TEST(PageCache, AHeldPageNeverChangesUnderItsHolder) {
  PageCache c(2 * page::kPageSize);
  c.Put(1, Image(1));
  const PageCache::Page held = c.Get(1);
  c.Written(1, *Image(9));
  EXPECT_EQ(ByteOf(held), 1);
  EXPECT_EQ(ByteOf(c.Get(1)), 9) << "a write replaces the cached copy";
  c.Put(2, Image(2));
  c.Put(3, Image(3));
  c.Drop(3);
  c.Clear();
  EXPECT_EQ(ByteOf(held), 1);
  EXPECT_EQ(c.Bytes(), 0u);
}

// Only reads fill the cache: a write of a page it does not hold leaves it
// out, and a cache whose budget is below one page holds nothing.
TEST(PageCache, WritesAndTinyBudgetsFillNothing) {
  PageCache c(4 * page::kPageSize);
  c.Written(5, *Image(5));
  EXPECT_EQ(c.Get(5), nullptr);
  PageCache none(page::kPageSize - 1);
  none.Put(1, Image(1));
  none.PutCopy(2, *Image(2));
  EXPECT_EQ(none.Get(1), nullptr);
  EXPECT_EQ(none.Get(2), nullptr);
  EXPECT_EQ(none.Bytes(), 0u);
}

// A large budget is spread over shards; the bound holds for the whole.
TEST(PageCache, ShardedCacheKeepsTheWholeBound) {
  constexpr std::size_t kPages = 2048;
  PageCache c(kPages * page::kPageSize);
  for (page::PageId id = 1; id <= 3 * kPages; ++id) c.Put(id, Image(1));
  EXPECT_EQ(c.Bytes(), kPages * page::kPageSize);
  EXPECT_NE(c.Get(3 * kPages), nullptr) << "the newest page is kept";
  EXPECT_EQ(c.Get(1), nullptr);
}

// Against a model of one least-recently-used list: random puts, reads and
// drops of ids that crowd the same places of the cache's index, so that
// every way a page leaves it (evicted, replaced, dropped) is taken while
// other pages sit next to it.
TEST(PageCache, AgreesWithAnLruModelUnderChurn) {
  constexpr std::size_t kPages = 37;  // one shard
  PageCache c(kPages * page::kPageSize);
  std::list<page::PageId> lru;  // most recent first
  std::map<page::PageId, std::uint8_t> held;
  auto touch = [&](page::PageId id) {
    lru.remove(id);
    lru.push_front(id);
  };
  std::mt19937 rng(11);
  for (int step = 0; step < 20000; ++step) {
    const page::PageId id = 1 + rng() % 120;
    const std::uint8_t v = static_cast<std::uint8_t>(1 + rng() % 250);
    switch (rng() % 4) {
      case 0:
      case 1: {
        c.Put(id, Image(v));
        held[id] = v;
        touch(id);
        if (lru.size() > kPages) {
          held.erase(lru.back());
          lru.pop_back();
        }
        break;
      }
      case 2: {
        const auto it = held.find(id);
        ASSERT_EQ(ByteOf(c.Get(id)), it == held.end() ? 0 : it->second) << "step " << step << ", page " << id;
        if (it != held.end()) touch(id);
        break;
      }
      default:
        c.Drop(id);
        held.erase(id);
        lru.remove(id);
    }
    ASSERT_EQ(c.Bytes(), held.size() * page::kPageSize) << "step " << step;
  }
  for (page::PageId id = 1; id <= 120; ++id) {
    const auto it = held.find(id);
    EXPECT_EQ(ByteOf(c.Get(id)), it == held.end() ? 0 : it->second) << "page " << id;
  }
}

// A page that left the cache and every holder lends its buffer to the next
// page read; a page someone still holds keeps its own, whatever is read
// meanwhile.
TEST(PageCache, ABufferIsReusedOnlyOnceNoOneHoldsIt) {
  PageCache c(2 * page::kPageSize);
  auto fill = [&](page::PageId id, std::uint8_t v) {
    std::shared_ptr<page::PageBuf> b = c.NewPage();
    b->fill(v);
    c.Put(id, b);
    return b.get();
  };
  const page::PageBuf* first = fill(1, 1);
  PageCache::Page held = c.Get(1);
  fill(2, 2);
  fill(3, 3);  // evicts page 1, which is still held
  EXPECT_EQ(c.KeptBytes(), 0u);
  for (std::uint8_t v = 4; v < 10; ++v) EXPECT_NE(fill(v, v), first) << "a held buffer was handed out again";
  EXPECT_EQ(ByteOf(held), 1);
  EXPECT_TRUE(std::all_of(held->begin(), held->end(), [](std::uint8_t b) { return b == 1; }));
  const std::size_t kept = c.KeptBytes();
  held.reset();
  EXPECT_EQ(c.KeptBytes(), kept + page::kPageSize);
  EXPECT_EQ(fill(20, 20), first) << "the buffer let go is the next one used";
}

// Pages handed out survive the cache itself.
TEST(PageCache, AHeldPageOutlivesTheCache) {
  PageCache::Page held;
  {
    PageCache c(4 * page::kPageSize);
    std::shared_ptr<page::PageBuf> b = c.NewPage();
    b->fill(7);
    c.Put(1, b);
    held = c.Get(1);
  }
  EXPECT_EQ(ByteOf(held), 7);
}

}  // namespace
}  // namespace orvl::pool
