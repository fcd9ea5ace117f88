// PageCache holds clean pages: copies of pages exactly as the file holds
// them, of every kind, so that pages read again (the inner nodes of every
// descent, the leaves and data pages of repeated lookups) are not copied
// out of the kernel each time. It is bounded by a byte budget and drops the
// least recently used page when a new one would exceed it. Dirty pages are
// not its business: they live in the buffer pool, which readers consult
// first.
//
// It mirrors the file: its owner (File) puts in what it read from the file
// and read ahead, replaces a cached page with every successful write of it,
// and forgets it when a write fails, when the page is released and when the
// file is closed. A cached page is immutable; a page handed out stays valid
// for as long as its holder keeps the pointer, even once it is evicted or
// replaced, so a reader never sees bytes change under it.
//
// Thread safety: every operation is atomic and may be called from any
// number of threads at once; pages are spread over shards with a mutex
// each, so readers of different pages rarely meet.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "DB/core/page/page_header.h"

namespace orvl::pool {

class PageCache {
 public:
  using Page = std::shared_ptr<const page::PageBuf>;

  // What a database's cache may hold when its opener names no other budget.
  static constexpr std::size_t kDefaultBudget = std::size_t{64} << 20;

  // A cache of at most `budget_bytes` of pages (whole pages: a budget below
  // one page caches nothing).
  explicit PageCache(std::size_t budget_bytes);
  PageCache(const PageCache&) = delete;
  PageCache& operator=(const PageCache&) = delete;

  // The cached copy of page `id`, now the most recently used, or nullptr.
  Page Get(page::PageId id);
  // Caches `image` as the file's copy of page `id`, replacing any cached
  // one, and evicts the least recently used pages past the budget.
  void Put(page::PageId id, Page image);
  // A copy of `image`, through Put.
  void PutCopy(page::PageId id, page::ConstPageView image);
  // After a write of `image` to page `id`: a cached copy is replaced by it;
  // an uncached page stays uncached.
  void Written(page::PageId id, page::ConstPageView image);
  // Forgets page `id`.
  void Drop(page::PageId id);
  // Forgets every page.
  void Clear();

  std::size_t budget() const { return budget_; }
  // Bytes of pages held now (whole pages), never above budget().
  std::size_t Bytes() const;

 private:
  struct Shard {
    mutable std::mutex mu;
    // Most recently used first.
    std::list<std::pair<page::PageId, Page>> lru;
    std::unordered_map<page::PageId, std::list<std::pair<page::PageId, Page>>::iterator> map;
    std::size_t capacity = 0;  // pages
  };
  Shard& ShardOf(page::PageId id) { return shards_[id % shards_.size()]; }

  std::size_t budget_;
  std::vector<Shard> shards_;
};

}  // namespace orvl::pool
