/*
 * Makes a page image from zeros or from a read; either way the private constructor takes over the
 * buffer.
 */
#include "DB/core/heap_page.h"

namespace orvl::core {

HeapPage HeapPage::NewHeapPage(page::HandleDb* handle, page::PageType kind) {
  auto image = std::make_unique<page::PageBuf>();
  image->fill(0);
  page::PageHdr hdr;
  hdr.type = static_cast<std::uint8_t>(kind);
  hdr.page_id = handle->NewPage();
  hdr.use_size = page::PageHdr::kSize;
  hdr.Encode(*image);
  return HeapPage(handle, std::move(image));
}

util::Result<HeapPage> HeapPage::LoadHeapPage(page::HandleDb* handle, page::PageId id) {
  auto image = std::make_unique<page::PageBuf>();
  // A failed read returns its status and frees the buffer, so no half-read page reaches the
  // caller.
  util::Status s = handle->ReadPage(id, *image);
  if (!s.ok()) return s;
  return HeapPage(handle, std::move(image));
}

}  // namespace orvl::core
