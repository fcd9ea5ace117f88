#include "DB/core/schema_store.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "DB/core/catalogue_errors.h"
#include "DB/core/schema.h"

namespace orvl::core {

void WriteSegment(util::MutableByteView segment, util::ByteView chunk, page::PageId next_page,
                  std::uint16_t next_offset) {
  const std::size_t link = segment.size() - kSegmentLinkSize;
  std::copy(chunk.begin(), chunk.end(), segment.begin());
  std::fill(segment.begin() + chunk.size(), segment.begin() + link, 0);
  util::StoreU32LE(segment, link, next_page);
  util::StoreU16LE(segment, link + 4, next_offset);
}

void BuildOverflowPage(page::PageView img, page::PageId id, std::uint16_t field_allocate_size,
                       util::ByteView chunk) {
  std::fill(img.begin(), img.end(), 0);
  page::PageHdr hdr;
  hdr.type = static_cast<std::uint8_t>(page::PageType::kSchema);
  hdr.page_id = id;
  hdr.use_size = static_cast<std::uint32_t>(kOverflowSegmentOffset + field_allocate_size);
  hdr.Encode(img);
  WriteSegment(img.subspan(kOverflowSegmentOffset, field_allocate_size), chunk, 0, 0);
}

util::Result<util::Bytes> ReadSchemaBytes(page::HandleDb* handle, page::PageId first_id,
                                          page::ConstPageView first_page, std::size_t start,
                                          std::uint16_t field_allocate_size) {
  const std::size_t capacity = SegmentCapacity(field_allocate_size);
  if (capacity == 0) return ErrPageCorrupt;
  util::Bytes out;
  std::unordered_set<page::PageId> seen{first_id};
  std::unique_ptr<page::PageBuf> next_buf;
  page::ConstPageView cur = first_page;
  while (true) {
    if (!util::Fits(page::kPageSize, start, field_allocate_size)) return ErrPageCorrupt;
    out.insert(out.end(), cur.begin() + start, cur.begin() + start + capacity);
    const page::PageId next = util::LoadU32LE(cur, start + capacity);
    const std::uint16_t next_start = util::LoadU16LE(cur, start + capacity + 4);
    // No valid schema needs more: a longer chain is damage and ends here.
    if (next == 0 || out.size() >= kMaxSchemaBytes || !seen.insert(next).second) return out;
    if (!next_buf) next_buf = std::make_unique<page::PageBuf>();
    ORVL_RETURN_IF_ERROR(handle->ReadPage(next, *next_buf));
    cur = page::ConstPageView(*next_buf);
    start = next_start;
  }
}

}  // namespace orvl::core
