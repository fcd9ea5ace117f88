/*
 * Writes schema bytes as linked segments and reads such a chain back. The reader takes a segment's
 * full capacity, then the next page id and offset from the link behind it, and checks each linked
 * page before using it, until a link names page 0. Both sides must use the same
 * field_allocate_size, since it fixes where the link lies.
 */
#include "DB/core/schema_store.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "DB/core/catalogue_errors.h"
#include "DB/core/schema.h"

namespace orvl::core {

void WriteSegment(util::MutableByteView segment, util::ByteView chunk, page::PageId next_page,
                  std::uint16_t next_offset) {
  // In a 64-byte segment the link starts at byte 58: the page id fills 58 to 61, the offset 62 and
  // 63. A 10-byte chunk is followed by zeros from 10 to 57.
  const std::size_t link = segment.size() - kSegmentLinkSize;
  std::copy(chunk.begin(), chunk.end(), segment.begin());
  std::fill(segment.begin() + chunk.size(), segment.begin() + link, 0);
  util::StoreU32LE(segment, link, next_page);
  util::StoreU16LE(segment, link + 4, next_offset);
}

void BuildOverflowPage(page::PageView img, page::PageId id, std::uint16_t field_allocate_size,
                       util::ByteView chunk, page::PageId next) {
  std::fill(img.begin(), img.end(), 0);
  page::PageHdr hdr;
  hdr.type = static_cast<std::uint8_t>(page::PageType::kSchema);
  hdr.page_id = id;
  hdr.use_size = static_cast<std::uint32_t>(kOverflowSegmentOffset + field_allocate_size);
  hdr.Encode(img);
  WriteSegment(img.subspan(kOverflowSegmentOffset, field_allocate_size), chunk, next,
               next != 0 ? static_cast<std::uint16_t>(kOverflowSegmentOffset) : 0);
}

util::Result<StoredSchema> ReadSchemaBytes(page::HandleDb* handle, page::PageId first_id,
                                           page::ConstPageView first_page, std::size_t start,
                                           std::uint16_t field_allocate_size) {
  const std::size_t capacity = SegmentCapacity(field_allocate_size);
  if (capacity == 0) return ErrPageCorrupt;
  StoredSchema out;
  // Starts with the catalogue page, so a link back to it is refused like any other repeat.
  std::unordered_set<page::PageId> seen{first_id};
  std::unique_ptr<page::PageBuf> next_buf;
  page::ConstPageView cur = first_page;
  while (true) {
    // Checked on each pass, because later values of `start` come from the link just read.
    if (!util::Fits(page::kPageSize, start, field_allocate_size)) return ErrPageCorrupt;
    out.bytes.insert(out.bytes.end(), cur.begin() + start, cur.begin() + start + capacity);
    const page::PageId next = util::LoadU32LE(cur, start + capacity);
    const std::uint16_t next_start = util::LoadU16LE(cur, start + capacity + 4);
    if (next == 0) return out;
    // A later schema write rewrites every page of the chain, so a link to a
    // page that is not this schema's own is damage, not something to follow.
    if (!seen.insert(next).second || out.bytes.size() >= kMaxSchemaBytes) return ErrPageCorrupt;
    // One buffer serves all overflow pages. The link values were copied out above, before the next
    // read overwrites the page they came from.
    if (!next_buf) next_buf = std::make_unique<page::PageBuf>();
    ORVL_RETURN_IF_ERROR(handle->ReadPage(next, *next_buf));
    const page::PageHdr h = page::PageHdr::Decode(*next_buf);
    if (h.type != static_cast<std::uint8_t>(page::PageType::kSchema) || h.page_id != next)
      return ErrPageCorrupt;
    out.overflow_pages.push_back(next);
    cur = page::ConstPageView(*next_buf);
    start = next_start;
  }
}

}  // namespace orvl::core
