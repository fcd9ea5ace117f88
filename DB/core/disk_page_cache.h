// DiskPageCache: copies of pages as the file holds them, kept across
// commits, so that pages that are only read (the inner nodes of every tree
// descent) are not read from the file again after each commit, which empties
// the buffer pool. Direct-mapped by page id: a page takes the slot of its id
// modulo the slot count, replacing whatever was there.
//
// It mirrors the file, not the pool: File puts in every page it reads from
// the file but data pages (which scans stream through) and brings a cached page up to date with every write of it, and
// drops it when that write fails. Buffers are made when a slot is first
// used, so memory follows use, up to the slot count times the page size.
//
// Thread safety: every operation is atomic under the lock of its slot;
// readers of one slot share it, so the pages every descent reads (a root)
// are read by all readers at once.
#pragma once

#include <cstddef>
#include <shared_mutex>
#include <vector>

#include "DB/core/page/page_buf.h"
#include "DB/core/page/page_header.h"
#include "DB/core/page/page_visitor.h"

namespace orvl::core {

class DiskPageCache {
 public:
  static constexpr std::size_t kSlots = 512;

  DiskPageCache() : slots_(kSlots) {}
  DiskPageCache(const DiskPageCache&) = delete;
  DiskPageCache& operator=(const DiskPageCache&) = delete;

  // Hands the cached copy of page `id` to `visit` under its slot's lock,
  // shared, and returns true; false, `visit` not called, when it is not cached.
  bool Visit(page::PageId id, page::PageVisitor visit) const;
  // Copies the cached copy into `out`; false when it is not cached.
  bool Get(page::PageId id, page::PageView out) const;
  // Caches `image` as the file's copy of page `id`.
  void Put(page::PageId id, page::ConstPageView image);
  // After a write of `image` to page `id`: a cached copy takes it.
  void Written(page::PageId id, page::ConstPageView image);
  // Forgets page `id`.
  void Drop(page::PageId id);

 private:
  struct Slot {
    mutable std::shared_mutex mu;
    page::PageId id = 0;  // 0: empty
    page::PageBufPtr buf;
  };
  Slot& SlotOf(page::PageId id) { return slots_[id % slots_.size()]; }
  const Slot& SlotOf(page::PageId id) const { return slots_[id % slots_.size()]; }

  std::vector<Slot> slots_;
};

}  // namespace orvl::core
