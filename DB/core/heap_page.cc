/*
 * Pins a new or an existing page and hands that pin to a HeapPage, through which the page is then
 * read and changed.
 */
#include "DB/core/heap_page.h"

namespace orvl::core {

HeapPage HeapPage::NewHeapPage(page::HandleDb* handle, page::PageType kind) {
  HeapPage p(handle->PinNew(handle->NewPage()));
  page::PageHdr hdr;
  hdr.type = static_cast<std::uint8_t>(kind);
  hdr.page_id = p.Id();
  // An empty page counts only its header as used.
  hdr.use_size = page::PageHdr::kSize;
  p.SetHdr(hdr);
  return p;
}

util::Result<HeapPage> HeapPage::LoadHeapPage(page::HandleDb* handle, page::PageId id) {
  util::Result<page::PageRef> ref = handle->Pin(id);
  if (!ref.ok()) return ref.status();
  return HeapPage(std::move(*ref));
}

}  // namespace orvl::core
