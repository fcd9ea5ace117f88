// HeapPage: a page handled as raw bytes (a table's heap page, a schema
// overflow page). The image is the page exactly as on disk: a PageHdr, then
// 16364 bytes of data that belong to the owner.
//
// A HeapPage holds its page pinned (page_ref.h): the image is read where the
// page handle keeps it, the first change through Mutable marks it dirty, and
// a changed page is stored when the HeapPage lets go of it. Not
// thread-safe; a HeapPage belongs to the thread that made or loaded it.
#pragma once

#include "DB/core/page/handle_db.h"
#include "DB/core/page/page_ref.h"
#include "DB/core/util/result.h"

namespace orvl::core {

class HeapPage {
 public:
  // A zeroed image of `kind` with a new page id from `handle` and UseSize
  // 20, stored when it is released.
  static HeapPage NewHeapPage(page::HandleDb* handle, page::PageType kind);

  // Pins page `id` through `handle`; a read error is returned unchanged.
  static util::Result<HeapPage> LoadHeapPage(page::HandleDb* handle, page::PageId id);

  // The whole 16384-byte image, to read.
  page::ConstPageView Get() const { return ref_.bytes(); }
  // The image to change: the page is dirty from the first call on.
  page::PageView Mutable() { return ref_.MarkDirty(); }

  page::PageHdr Hdr() const { return page::PageHdr::Decode(Get()); }
  void SetHdr(const page::PageHdr& h) { h.Encode(Mutable()); }
  page::PageId Id() const { return ref_.id(); }

  // Lets go of the page now; a changed page is stored as a whole page (the dirty-page threshold included),
  // and the answer is the store's. The HeapPage must not be used afterwards.
  util::Status Release() { return ref_.Release(); }

 private:
  explicit HeapPage(page::PageRef ref) : ref_(std::move(ref)) {}

  page::PageRef ref_;
};

}  // namespace orvl::core
