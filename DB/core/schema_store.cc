/*
 * Cuts schema bytes into linked segments and joins them again. WriteSegment lays out one segment
 * wherever the caller points it, and BuildOverflowPage puts such a segment into a page image of
 * its own. ReadSchemaBytes follows the links in the other direction, checking each position and
 * page header before it takes bytes from them. No state is kept between calls.
 */
#include "DB/core/schema_store.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_set>

#include "DB/core/catalogue_errors.h"
#include "DB/core/schema.h"

namespace orvl::core {

void WriteSegment(util::MutableByteView segment, util::ByteView chunk, page::PageId next_page,
                  std::uint16_t next_offset) {
  // A 64-byte segment has its link at byte 58: chunk and zeros fill bytes 0 to 57, the page id 58
  // to 61 and the offset 62 to 63. A segment shorter than the link would make this subtraction
  // wrap.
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
  auto corrupt = [](const std::string& why) { return util::Status::Error(ErrPageCorrupt, why); };
  const std::size_t capacity = SegmentCapacity(field_allocate_size);
  if (capacity == 0) return corrupt("a schema area of " + std::to_string(field_allocate_size) + " bytes");
  StoredSchema out;
  // Starts with the catalogue page, so a link back to it counts as a loop too.
  std::unordered_set<page::PageId> seen{first_id};
  // Declared outside the loop because `cur` views this page's bytes in the next round.
  page::PageRef held;  // the overflow page being read
  page::ConstPageView cur = first_page;
  page::PageId cur_id = first_id;
  while (true) {
    // Covers the caller's `start` as well as each offset taken from a link, before any byte or
    // link is read there.
    if (!util::Fits(page::kPageSize, start, field_allocate_size)) {
      return corrupt("the schema segment at " + std::to_string(start) + " of page " + std::to_string(cur_id) +
                     " runs past the page");
    }
    out.bytes.insert(out.bytes.end(), cur.begin() + start, cur.begin() + start + capacity);
    const page::PageId next = util::LoadU32LE(cur, start + capacity);
    const std::uint16_t next_start = util::LoadU16LE(cur, start + capacity + 4);
    if (next == 0) return out;
    // A later schema write rewrites every page of the chain, so a link to a
    // page that is not this schema's own is damage, not something to follow.
    const std::string at = "schema overflow page " + std::to_string(next);
    if (!seen.insert(next).second) return corrupt("the schema chain returns to page " + std::to_string(next));
    // Asked only when another link follows: the last segment is taken whole, so its padding may
    // carry the total past the limit.
    if (out.bytes.size() >= kMaxSchemaBytes) return corrupt("the schema chain runs on past " + at);
    util::Result<page::PageRef> read = handle->Pin(next);
    if (!read.ok()) return corrupt(at + " cannot be read: " + read.status().message());
    held = *std::move(read);
    const page::PageHdr h = page::PageHdr::Decode(held.bytes());
    if (h.type != static_cast<std::uint8_t>(page::PageType::kSchema) || h.page_id != next) {
      return corrupt(at + " is not one (page type " + std::to_string(h.type) + ", page id " +
                     std::to_string(h.page_id) + ")");
    }
    out.overflow_pages.push_back(next);
    cur = held.bytes();
    cur_id = next;
    start = next_start;
  }
}

}  // namespace orvl::core
