/*
 * Each page id belongs to one shard, its id modulo the shard count, and each shard is a separate
 * LRU list: the index leads from id to slot, and the slots carry the recency links. Get and Put
 * move the page they touch to the newest end, and a full shard evicts its own oldest page even
 * while other shards have room. The Shard methods take no lock; the PageCache methods hold that
 * shard's mutex around them.
 */
#include "DB/core/pool/page_cache.h"

#include <algorithm>

#include "DB/core/pool/page_hash.h"

namespace orvl::pool {

namespace {

// Enough shards that readers on every core rarely share one; a budget too
// small to give each of them room keeps one, so that it is spent on pages
// in use rather than split by page id.
constexpr std::size_t kShards = 16;
constexpr std::size_t kMinPagesPerShard = 64;
constexpr std::size_t kMinIndex = 16;

}  // namespace

PageCache::PageCache(std::size_t budget_bytes)
    : budget_(budget_bytes),
      shards_(budget_bytes / page::kPageSize >= kShards * kMinPagesPerShard ? kShards : 1),
      stock_(PageStock::Make()) {
  const std::size_t pages = budget_bytes / page::kPageSize;
  for (std::size_t i = 0; i < shards_.size(); ++i) {
    // The first shards take the remainder, so the capacities add up to the whole budget: 1030
    // pages over 16 shards give six shards 65 and ten shards 64.
    shards_[i].capacity = pages / shards_.size() + (i < pages % shards_.size() ? 1 : 0);
  }
}

// REQUIRES a non-empty index, or the mask underflows. The loop ends because the index is at most
// half full, so an empty place is always met.
std::size_t PageCache::Shard::Probe(page::PageId id) const {
  const std::size_t mask = index.size() - 1;
  std::size_t at = PageHome(id, index.size());
  while (index[at].slot != kNone && index[at].id != id) at = (at + 1) & mask;
  return at;
}

std::uint32_t PageCache::Shard::Find(page::PageId id) const {
  if (index.empty()) return kNone;
  return index[Probe(id)].slot;
}

void PageCache::Shard::Unlink(std::uint32_t s) {
  Slot& e = slots[s];
  if (e.newer != kNone) slots[e.newer].older = e.older; else newest = e.older;
  if (e.older != kNone) slots[e.older].newer = e.newer; else oldest = e.newer;
  e.newer = e.older = kNone;
}

void PageCache::Shard::LinkNewest(std::uint32_t s) {
  Slot& e = slots[s];
  e.newer = kNone;
  e.older = newest;
  if (newest != kNone) slots[newest].newer = s; else oldest = s;
  newest = s;
}

PageCache::Page PageCache::Shard::Remove(std::uint32_t s) {
  // Linear probing keeps no tombstones: the places after the freed one
  // that would not be reached past a gap move back into it.
  const std::size_t mask = index.size() - 1;
  std::size_t gap = Probe(slots[s].id);
  for (std::size_t at = (gap + 1) & mask; index[at].slot != kNone; at = (at + 1) & mask) {
    const std::size_t home = PageHome(index[at].id, index.size());
    // Whether the entry's home lies cyclically after the gap and up to its place, so that a probe
    // never crosses the gap. In 16 places with the gap at 15, an entry at 0 whose home is 14 moves
    // back, while one whose home is 0 stays.
    const bool reached = gap <= at ? (gap < home && home <= at) : (gap < home || home <= at);
    if (reached) continue;
    index[gap] = index[at];
    gap = at;
  }
  index[gap] = Place{};
  Unlink(s);
  free_slots.push_back(s);
  --size;
  return std::move(slots[s].page);
}

void PageCache::Shard::GrowIndex() {
  std::vector<Place> grown(std::max(kMinIndex, index.size() * 2));
  index.swap(grown);
  // The recency list names exactly the slots in use, so free slots are not indexed again; slot
  // numbers do not change.
  for (std::uint32_t s = newest; s != kNone; s = slots[s].older) index[Probe(slots[s].id)] = Place{slots[s].id, s};
}

std::uint32_t PageCache::Shard::Add(page::PageId id) {
  // Must precede the probe, since the index may still be empty. Sixteen places take eight pages;
  // the ninth doubles them (18 > 16).
  if ((size + 1) * 2 > index.size()) GrowIndex();
  std::uint32_t s;
  if (!free_slots.empty()) {
    s = free_slots.back();
    free_slots.pop_back();
  } else {
    s = static_cast<std::uint32_t>(slots.size());
    slots.emplace_back();
  }
  slots[s].id = id;
  index[Probe(id)] = Place{id, s};
  LinkNewest(s);
  ++size;
  return s;
}

PageCache::Page PageCache::Get(page::PageId id) {
  Shard& sh = ShardOf(id);
  const std::lock_guard<std::mutex> l(sh.mu);
  const std::uint32_t s = sh.Find(id);
  if (s == kNone) return nullptr;
  if (s != sh.newest) {
    sh.Unlink(s);
    sh.LinkNewest(s);
  }
  return sh.slots[s].page;
}

void PageCache::Put(page::PageId id, Page image) {
  Shard& sh = ShardOf(id);
  if (sh.capacity == 0 || image == nullptr) return;
  // Let go of after the mutex is released.
  Page gone;
  const std::lock_guard<std::mutex> l(sh.mu);
  std::uint32_t s = sh.Find(id);
  if (s != kNone) {
    gone = std::move(sh.slots[s].page);
    sh.Unlink(s);
    sh.LinkNewest(s);
  } else {
    // One eviction is enough, for a shard never holds more than its capacity, and the zero
    // capacity turned away above ensures that an oldest page exists.
    if (sh.size >= sh.capacity) gone = sh.Remove(sh.oldest);
    s = sh.Add(id);
  }
  sh.slots[s].page = std::move(image);
}

void PageCache::PutCopy(page::PageId id, page::ConstPageView image) {
  if (ShardOf(id).capacity == 0) return;
  std::shared_ptr<page::PageBuf> copy = NewPage();
  std::copy(image.begin(), image.end(), copy->begin());
  Put(id, std::move(copy));
}

void PageCache::Written(page::PageId id, page::ConstPageView image) {
  {
    Shard& sh = ShardOf(id);
    const std::lock_guard<std::mutex> l(sh.mu);
    // The block ends before PutCopy because Put locks the same mutex, which is not recursive.
    if (sh.Find(id) == kNone) return;
  }
  // A new buffer, not the old one overwritten: a reader may still hold it.
  PutCopy(id, image);
}

void PageCache::Drop(page::PageId id) {
  Shard& sh = ShardOf(id);
  Page gone;
  const std::lock_guard<std::mutex> l(sh.mu);
  const std::uint32_t s = sh.Find(id);
  if (s != kNone) gone = sh.Remove(s);
}

void PageCache::Clear() {
  for (Shard& sh : shards_) {
    // Declared before the lock, so the pages are let go after the mutex is released.
    std::vector<Slot> gone;
    const std::lock_guard<std::mutex> l(sh.mu);
    gone.swap(sh.slots);
    sh.free_slots.clear();
    sh.index.clear();
    sh.newest = sh.oldest = kNone;
    sh.size = 0;
  }
}

std::size_t PageCache::Bytes() const {
  std::size_t pages = 0;
  for (const Shard& sh : shards_) {
    // Shards are counted one after another, so under concurrent changes the sum need not match any
    // single moment.
    const std::lock_guard<std::mutex> l(sh.mu);
    pages += sh.size;
  }
  return pages * page::kPageSize;
}

}  // namespace orvl::pool
