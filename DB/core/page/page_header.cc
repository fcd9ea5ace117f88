/*
 * Converts page headers between structs and their little-endian bytes, one field at a time, so the
 * stored layout does not depend on struct padding. IndexHead leaves the first 20 bytes to PageHdr
 * and adds its own fields after them.
 */
#include "DB/core/page/page_header.h"

namespace orvl::page {

using util::LoadU16LE;
using util::LoadU32LE;
using util::StoreU16LE;
using util::StoreU32LE;

PageHdr PageHdr::Decode(util::ByteView b) {
  PageHdr h;
  h.type = b.size() > kTypeOffset ? b[kTypeOffset] : 0;
  h.page_id = LoadU32LE(b, kPageIdOffset);
  h.pre_page = LoadU32LE(b, kPrePageOffset);
  h.next_page = LoadU32LE(b, kNextPageOffset);
  h.use_size = LoadU32LE(b, kUseSizeOffset);
  return h;
}

void PageHdr::Encode(util::MutableByteView b) const {
  if (b.size() < kSize) return;
  b[kTypeOffset] = type;
  b[1] = b[2] = b[3] = 0;
  StoreU32LE(b, kPageIdOffset, page_id);
  StoreU32LE(b, kPrePageOffset, pre_page);
  StoreU32LE(b, kNextPageOffset, next_page);
  StoreU32LE(b, kUseSizeOffset, use_size);
}

IndexHead IndexHead::Decode(util::ByteView b) {
  IndexHead h;
  h.hdr = PageHdr::Decode(b);
  // A view of 20 to 31 bytes still yields the page header; the index fields keep their defaults,
  // so count is 0.
  if (b.size() < kSize) return h;
  h.index_type = b[kIndexTypeOffset];
  h.entry_len = LoadU16LE(b, kEntryLenOffset);
  h.count = LoadU32LE(b, kCountOffset);
  h.is_leaf = b[kIsLeafOffset] == 1;
  return h;
}

void IndexHead::Encode(util::MutableByteView b) const {
  if (b.size() < kSize) return;
  hdr.Encode(b);
  b[kIndexTypeOffset] = index_type;
  b[21] = 0;
  StoreU16LE(b, kEntryLenOffset, entry_len);
  StoreU32LE(b, kCountOffset, count);
  b[kIsLeafOffset] = is_leaf ? 1 : 0;
  b[29] = b[30] = b[31] = 0;
}

PageBuf FreePageImage(PageId next_free) {
  PageBuf img{};
  // Big-endian, unlike the headers: next_free 5 gives bytes 0, 0, 0, 5. The id also covers the
  // byte where a page in use has its type.
  util::StoreU32BE(img, 0, next_free);
  return img;
}

}  // namespace orvl::page
