#include "DB/core/record_chain.h"

#include <string>

#include "DB/core/catalogue_errors.h"
#include "DB/core/empty_page.h"

namespace orvl::core {

util::Result<AppendSpot> PrepareAppend(page::HandleDb* handle, page::PageId last, page::PageType kind,
                                       std::size_t need) {
  util::Result<page::PageRef> tail = handle->Pin(last);
  if (!tail.ok()) return tail.status();
  page::PageHdr h = page::PageHdr::Decode(tail->bytes());
  if (h.use_size < page::PageHdr::kSize) return ErrPageCorrupt;
  if (util::Fits(page::kPageSize, h.use_size, need)) return AppendSpot{*std::move(tail), h.use_size};

  const page::PageId fresh = handle->NewPage();
  ORVL_RETURN_IF_ERROR(SaveEmptyPage(handle, fresh, kind));
  h.next_page = fresh;
  h.Encode(tail->MarkDirty());
  ORVL_RETURN_IF_ERROR(tail->Release());
  util::Result<page::PageRef> spot = handle->Pin(fresh);
  if (!spot.ok()) return spot.status();
  return AppendSpot{*std::move(spot), page::PageHdr::kSize};
}

util::Result<RecordPage> ReadChainPage(page::HandleDb* handle, page::PageId id, page::PageType kind,
                                       std::string_view what) {
  const std::string at = std::string(what) + " " + std::to_string(id);
  util::Result<page::PageRef> ref = handle->Pin(id);
  if (!ref.ok()) return util::Status::Error(ErrPageCorrupt, at + " cannot be read: " + ref.status().message());
  const page::PageHdr h = page::PageHdr::Decode(ref->bytes());
  if (h.type != static_cast<std::uint8_t>(kind) || h.page_id != id) {
    return util::Status::Error(ErrPageCorrupt, at + " is not one (page type " + std::to_string(h.type) +
                                                   ", page id " + std::to_string(h.page_id) + ")");
  }
  if (h.use_size < page::PageHdr::kSize || h.use_size > page::kPageSize) {
    return util::Status::Error(ErrPageCorrupt, at + ": UseSize " + std::to_string(h.use_size) +
                                                   " does not fit the page");
  }
  return RecordPage{*std::move(ref), h};
}

util::Status FinishAppend(AppendSpot& spot, std::size_t need) {
  page::PageView bytes = spot.page.MarkDirty();
  page::PageHdr h = page::PageHdr::Decode(bytes);
  h.use_size = static_cast<std::uint32_t>(spot.offset + need);
  h.Encode(bytes);
  return spot.page.Release();
}

}  // namespace orvl::core
