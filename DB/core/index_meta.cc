/*
 * Converts an index record between memory and its fixed 60 bytes, and cuts a given name to the
 * form lookups compare.
 */
#include "DB/core/index_meta.h"

#include <algorithm>

namespace orvl::core {

IndexMeta IndexMeta::Decode(util::ByteView b) {
  IndexMeta m;
  // Short input gives the default record, of type kNone with no fields, and no error.
  if (b.size() < kSize) return m;
  std::copy_n(b.begin(), kNameSize, m.index_name.begin());
  m.index_type = static_cast<page::IndexType>(b[kIndexTypeOffset]);
  m.field_cnt = b[kFieldCntOffset];
  std::copy_n(b.begin() + kFieldIdsOffset, kMaxFields, m.field_ids.begin());
  m.entry_page = util::LoadU32LE(b, kEntryPageOffset);
  m.prev_meta_id = util::LoadU32LE(b, kPrevMetaOffset);
  m.next_meta_id = util::LoadU32LE(b, kNextMetaOffset);
  m.flag = b[kFlagOffset];
  return m;
}

void IndexMeta::Encode(util::MutableByteView b) const {
  if (b.size() < kSize) return;
  // Clearing first zeroes bytes 42 to 43 and 57 to 59, which no store below touches.
  std::fill_n(b.begin(), kSize, 0);
  std::copy(index_name.begin(), index_name.end(), b.begin());
  b[kIndexTypeOffset] = static_cast<std::uint8_t>(index_type);
  b[kFieldCntOffset] = field_cnt;
  std::copy(field_ids.begin(), field_ids.end(), b.begin() + kFieldIdsOffset);
  util::StoreU32LE(b, kEntryPageOffset, entry_page);
  util::StoreU32LE(b, kPrevMetaOffset, prev_meta_id);
  util::StoreU32LE(b, kNextMetaOffset, next_meta_id);
  b[kFlagOffset] = flag;
}

std::string StoredIndexName(std::string_view name) {
  std::string_view head = name.substr(0, std::min(name.size(), IndexMeta::kNameSize));
  // Without a zero byte, find returns npos and the minimum keeps all of head.
  return std::string(head.substr(0, std::min(head.find('\0'), head.size())));
}

}  // namespace orvl::core
