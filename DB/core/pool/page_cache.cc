#include "DB/core/pool/page_cache.h"

#include <algorithm>

namespace orvl::pool {

namespace {

// Enough shards that readers on every core rarely share one; a budget too
// small to give each of them room keeps one, so that it is spent on pages
// in use rather than split by page id.
constexpr std::size_t kShards = 16;
constexpr std::size_t kMinPagesPerShard = 64;

}  // namespace

PageCache::PageCache(std::size_t budget_bytes)
    : budget_(budget_bytes),
      shards_(budget_bytes / page::kPageSize >= kShards * kMinPagesPerShard ? kShards : 1) {
  const std::size_t pages = budget_bytes / page::kPageSize;
  for (std::size_t i = 0; i < shards_.size(); ++i) {
    shards_[i].capacity = pages / shards_.size() + (i < pages % shards_.size() ? 1 : 0);
  }
}

PageCache::Page PageCache::Get(page::PageId id) {
  Shard& s = ShardOf(id);
  const std::lock_guard<std::mutex> l(s.mu);
  auto it = s.map.find(id);
  if (it == s.map.end()) return nullptr;
  s.lru.splice(s.lru.begin(), s.lru, it->second);
  return it->second->second;
}

void PageCache::Put(page::PageId id, Page image) {
  Shard& s = ShardOf(id);
  if (s.capacity == 0 || image == nullptr) return;
  // The evicted pages are freed after the mutex is released.
  std::vector<Page> evicted;
  const std::lock_guard<std::mutex> l(s.mu);
  auto it = s.map.find(id);
  if (it != s.map.end()) {
    evicted.push_back(std::move(it->second->second));
    it->second->second = std::move(image);
    s.lru.splice(s.lru.begin(), s.lru, it->second);
    return;
  }
  while (s.map.size() >= s.capacity) {
    evicted.push_back(std::move(s.lru.back().second));
    s.map.erase(s.lru.back().first);
    s.lru.pop_back();
  }
  s.lru.emplace_front(id, std::move(image));
  s.map.emplace(id, s.lru.begin());
}

void PageCache::PutCopy(page::PageId id, page::ConstPageView image) {
  if (ShardOf(id).capacity == 0) return;
  auto copy = std::make_shared<page::PageBuf>();
  std::copy(image.begin(), image.end(), copy->begin());
  Put(id, std::move(copy));
}

void PageCache::Written(page::PageId id, page::ConstPageView image) {
  {
    Shard& s = ShardOf(id);
    const std::lock_guard<std::mutex> l(s.mu);
    if (!s.map.contains(id)) return;
  }
  // A new buffer, not the old one overwritten: a reader may still hold it.
  PutCopy(id, image);
}

void PageCache::Drop(page::PageId id) {
  Shard& s = ShardOf(id);
  Page gone;
  const std::lock_guard<std::mutex> l(s.mu);
  auto it = s.map.find(id);
  if (it == s.map.end()) return;
  gone = std::move(it->second->second);
  s.lru.erase(it->second);
  s.map.erase(it);
}

void PageCache::Clear() {
  for (Shard& s : shards_) {
    std::list<std::pair<page::PageId, Page>> gone;
    const std::lock_guard<std::mutex> l(s.mu);
    gone.swap(s.lru);
    s.map.clear();
  }
}

std::size_t PageCache::Bytes() const {
  std::size_t pages = 0;
  for (const Shard& s : shards_) {
    const std::lock_guard<std::mutex> l(s.mu);
    pages += s.map.size();
  }
  return pages * page::kPageSize;
}

}  // namespace orvl::pool
