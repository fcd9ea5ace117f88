// Where a table's schema bytes live: cut into segments of FieldAllocateSize
// bytes, the first being the schema area behind the table's catalogue record
// and each further one the one segment of a schema overflow page, the pages
// chained in order through the segments' links. The record's FirstOverflow
// and LastOverflow name the first and the last page of the chain.
//
// Segment: the chunk's place (FieldAllocateSize - 6 bytes), then a 6-byte
// link: next page id (u32 LE) and the next segment's offset in it (u16 LE).
// A next page id of 0 ends the schema.
//
// Schema overflow page (page type 6): PageHdr with UseSize 20 +
// FieldAllocateSize, then one segment from byte 20.
#pragma once

#include <cstdint>
#include <vector>

#include "DB/core/page/handle_db.h"
#include "DB/core/util/bytes.h"
#include "DB/core/util/result.h"

namespace orvl::core {

inline constexpr std::size_t kSegmentLinkSize = 6;
inline constexpr std::size_t kOverflowSegmentOffset = page::PageHdr::kSize;

// Bytes of schema a segment of `field_allocate_size` bytes carries.
constexpr std::size_t SegmentCapacity(std::uint16_t field_allocate_size) {
  return field_allocate_size > kSegmentLinkSize ? field_allocate_size - kSegmentLinkSize : 0;
}

// The overflow pages that `schema_size` bytes of schema need past the schema
// area, with `capacity` bytes per segment (capacity > 0).
constexpr std::size_t OverflowPagesFor(std::size_t schema_size, std::size_t capacity) {
  return schema_size <= capacity ? 0 : (schema_size - 1) / capacity;
}

// Writes one segment into `segment` (exactly FieldAllocateSize bytes): the
// chunk, zeros up to the link, and the link (next_page, next_offset).
// REQUIRES: chunk.size() <= SegmentCapacity(segment.size()).
void WriteSegment(util::MutableByteView segment, util::ByteView chunk, page::PageId next_page,
                  std::uint16_t next_offset);

// Builds the image of schema overflow page `id` holding `chunk`, its link
// naming overflow page `next` (0: the last).
void BuildOverflowPage(page::PageView img, page::PageId id, std::uint16_t field_allocate_size,
                       util::ByteView chunk, page::PageId next);

// A table's schema bytes as read from its pages, and the overflow pages
// they were read from, in chain order.
struct StoredSchema {
  util::Bytes bytes;
  std::vector<page::PageId> overflow_pages;
};

// Gathers the schema bytes that begin at `start` of catalogue page
// `first_id`, whose image the caller has read already, following the links
// through overflow pages. A segment that does not lie inside its page, a
// linked page that is not a schema overflow page of its own id, or a chain
// that comes back to a page, or an overflow page that cannot be read,
// fails with ErrPageCorrupt naming the page. The bytes hold whole segments;
// the schema parser stops at its own counts.
util::Result<StoredSchema> ReadSchemaBytes(page::HandleDb* handle, page::PageId first_id,
                                           page::ConstPageView first_page, std::size_t start,
                                           std::uint16_t field_allocate_size);

}  // namespace orvl::core
