/*
 * Builds a page image in memory that holds nothing but its encoded header and saves it through the
 * handle, whose status it returns.
 */
#include "DB/core/empty_page.h"

#include <memory>

namespace orvl::core {

util::Status SaveEmptyPage(page::HandleDb* handle, page::PageId id, page::PageType kind) {
  auto img = std::make_unique<page::PageBuf>();
  img->fill(0);
  page::PageHdr hdr;
  hdr.type = static_cast<std::uint8_t>(kind);
  hdr.page_id = id;
  hdr.use_size = page::PageHdr::kSize;
  hdr.Encode(*img);
  return handle->SavePage(id, *img);
}

}  // namespace orvl::core
