#include "DB/core/pool/page_cache.h"

#include <gtest/gtest.h>

#include <memory>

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

}  // namespace
}  // namespace orvl::pool
