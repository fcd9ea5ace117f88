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
// The pages' buffers come from the cache's own PageStock (NewPage): a page
// that leaves the cache and its last holder goes back there for the next
// page read, so a full cache reads on without new memory.
//
// Thread safety: every operation is atomic and may be called from any
// number of threads at once; pages are spread over shards with a mutex
// each, so readers of different pages rarely meet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "DB/core/page/page_header.h"
#include "DB/core/pool/page_stock.h"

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

  // A buffer of unspecified contents for a page about to be read and Put,
  // from the cache's stock. It may outlive the cache.
  std::shared_ptr<page::PageBuf> NewPage() { return stock_->New(); }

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
  // Bytes of page buffers let go and kept for the next pages read.
  std::size_t KeptBytes() const { return stock_->Kept() * page::kPageSize; }

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  // One cached page, linked into its shard's recency list by slot number.
  struct Slot {
    page::PageId id = 0;
    std::uint32_t newer = kNone;
    std::uint32_t older = kNone;
    Page page;
  };
  // A place of the open-addressed index: a page id and its slot, or empty.
  struct Place {
    page::PageId id = 0;
    std::uint32_t slot = kNone;
  };
  // A shard owns the pages whose ids it is given: a slot for each, an index
  // from id to slot (linear probing, at most half full), and the recency
  // list through the slots, newest first.
  struct Shard {
    mutable std::mutex mu;
    std::vector<Slot> slots;
    std::vector<std::uint32_t> free_slots;
    std::vector<Place> index;  // a power of two long, or empty
    std::uint32_t newest = kNone;
    std::uint32_t oldest = kNone;
    std::size_t size = 0;      // pages held
    std::size_t capacity = 0;  // pages

    // The place of `id`, or of the empty place where it would go.
    std::size_t Probe(page::PageId id) const;
    std::uint32_t Find(page::PageId id) const;
    void Unlink(std::uint32_t s);
    void LinkNewest(std::uint32_t s);
    // Forgets page slot `s` holds (its index place, its link) and frees
    // the slot; returns its page.
    Page Remove(std::uint32_t s);
    // A slot for page `id`, indexed and newest; REQUIRES: size < capacity.
    std::uint32_t Add(page::PageId id);
    void GrowIndex();
  };
  Shard& ShardOf(page::PageId id) { return shards_[id % shards_.size()]; }

  std::size_t budget_;
  std::vector<Shard> shards_;
  std::shared_ptr<PageStock> stock_;
};

}  // namespace orvl::pool
