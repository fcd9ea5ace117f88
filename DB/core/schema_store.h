// Where a table's schema bytes live: cut into segments of FieldAllocateSize
// bytes, the first being the schema area behind the table's catalogue record
// and the second the one segment of the table's schema overflow page.
//
// Segment: the chunk's place (FieldAllocateSize - 6 bytes), then a 6-byte
// link: next page id (u32 LE) and the next segment's offset in it (u16 LE).
// A next page id of 0 ends the schema.
//
// Schema overflow page (page type 6): PageHdr with UseSize 20 +
// FieldAllocateSize, then one segment from byte 20.
#pragma once

#include <cstdint>

#include "DB/core/page/handle_db.h"
#include "DB/core/util/bytes.h"
#include "DB/core/util/result.h"

namespace orvl::core {

inline constexpr std::size_t kSegmentLinkSize = 6;
inline constexpr std::size_t kOverflowSegmentOffset = page::PageHdr::kSize;
// A schema fills at most two segments: the schema area and one overflow page.
inline constexpr std::size_t kMaxSchemaSegments = 2;

// Bytes of schema a segment of `field_allocate_size` bytes carries.
constexpr std::size_t SegmentCapacity(std::uint16_t field_allocate_size) {
  return field_allocate_size > kSegmentLinkSize ? field_allocate_size - kSegmentLinkSize : 0;
}

// Writes one segment into `segment` (exactly FieldAllocateSize bytes): the
// chunk, zeros up to the link, and the link (next_page, next_offset).
// REQUIRES: chunk.size() <= SegmentCapacity(segment.size()).
void WriteSegment(util::MutableByteView segment, util::ByteView chunk, page::PageId next_page,
                  std::uint16_t next_offset);

// Builds the image of schema overflow page `id` holding `chunk`.
void BuildOverflowPage(page::PageView img, page::PageId id, std::uint16_t field_allocate_size,
                       util::ByteView chunk);

// Gathers the schema bytes that begin at `start` of catalogue page
// `first_id`, whose image the caller has read already, following the links
// through overflow pages. The walk stops at a page it has seen. A segment
// that does not lie inside its page, or an overflow page that cannot be
// read, fails with ErrPageCorrupt or the read error. The result holds whole
// segments; the schema parser stops at its own counts.
util::Result<util::Bytes> ReadSchemaBytes(page::HandleDb* handle, page::PageId first_id,
                                          page::ConstPageView first_page, std::size_t start,
                                          std::uint16_t field_allocate_size);

}  // namespace orvl::core
