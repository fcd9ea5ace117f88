#include "DB/core/record_chain.h"

#include <string>

#include "DB/core/catalogue_errors.h"
#include "DB/core/empty_page.h"

namespace orvl::core {

util::Result<AppendSpot> PrepareAppend(page::HandleDb* handle, page::PageId last, page::PageType kind,
                                       std::size_t need, page::PageBuf& buf) {
  ORVL_RETURN_IF_ERROR(handle->ReadPage(last, buf));
  page::PageHdr h = page::PageHdr::Decode(buf);
  if (h.use_size < page::PageHdr::kSize) return ErrPageCorrupt;
  if (util::Fits(page::kPageSize, h.use_size, need)) return AppendSpot{last, h.use_size};

  const page::PageId fresh = handle->NewPage();
  ORVL_RETURN_IF_ERROR(SaveEmptyPage(handle, fresh, kind));
  h.next_page = fresh;
  h.Encode(buf);
  ORVL_RETURN_IF_ERROR(handle->SavePage(last, buf));
  buf.fill(0);
  page::PageHdr{.type = static_cast<std::uint8_t>(kind), .page_id = fresh, .use_size = page::PageHdr::kSize}
      .Encode(buf);
  return AppendSpot{fresh, page::PageHdr::kSize};
}

util::Result<page::PageHdr> ReadChainPage(page::HandleDb* handle, page::PageId id, page::PageType kind,
                                          std::string_view what, page::PageBuf& buf) {
  const std::string at = std::string(what) + " " + std::to_string(id);
  const util::Status read = handle->ReadPage(id, buf);
  if (!read.ok()) return util::Status::Error(ErrPageCorrupt, at + " cannot be read: " + read.message());
  const page::PageHdr h = page::PageHdr::Decode(buf);
  if (h.type != static_cast<std::uint8_t>(kind) || h.page_id != id) {
    return util::Status::Error(ErrPageCorrupt, at + " is not one (page type " + std::to_string(h.type) +
                                                   ", page id " + std::to_string(h.page_id) + ")");
  }
  if (h.use_size < page::PageHdr::kSize || h.use_size > page::kPageSize) {
    return util::Status::Error(ErrPageCorrupt, at + ": UseSize " + std::to_string(h.use_size) +
                                                   " does not fit the page");
  }
  return h;
}

util::Status FinishAppend(page::HandleDb* handle, const AppendSpot& spot, std::size_t need, page::PageBuf& buf) {
  page::PageHdr h = page::PageHdr::Decode(buf);
  h.use_size = static_cast<std::uint32_t>(spot.offset + need);
  h.Encode(buf);
  return handle->SavePage(spot.page, buf);
}

}  // namespace orvl::core
