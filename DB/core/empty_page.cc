/*
 * Pins a new page, encodes just a PageHdr into it and returns the status of releasing the pin.
 */
#include "DB/core/empty_page.h"

namespace orvl::core {

util::Status SaveEmptyPage(page::HandleDb* handle, page::PageId id, page::PageType kind) {
  page::PageRef ref = handle->PinNew(id);
  page::PageHdr hdr;
  hdr.type = static_cast<std::uint8_t>(kind);
  hdr.page_id = id;
  hdr.use_size = page::PageHdr::kSize;
  hdr.Encode(ref.MarkDirty());
  return ref.Release();
}

}  // namespace orvl::core
