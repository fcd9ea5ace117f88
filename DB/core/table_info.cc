/*
 * Converts a table's catalogue record between its bytes and TableInfo, with little-endian integers
 * at fixed offsets. Encode writes the whole record and ends with EncodeMutable, which can also be
 * used alone to refresh the changing fields in a stored record. A buffer shorter than kSize is not
 * touched: Decode then returns a default record and the encoders write nothing.
 */
#include "DB/core/table_info.h"

#include <algorithm>

namespace orvl::core {

using util::LoadU16LE;
using util::LoadU32LE;
using util::LoadU64LE;
using util::StoreU16LE;
using util::StoreU32LE;
using util::StoreU64LE;

void TableInfo::SetName(std::string_view n) {
  // Clears the tail of a longer earlier name. A name over kNameSize bytes is cut there, and one
  // that fills the field has no zero byte after it.
  name.fill(0);
  std::copy_n(n.begin(), std::min(n.size(), kNameSize), name.begin());
}

TableInfo TableInfo::Decode(util::ByteView b) {
  TableInfo t;
  if (b.size() < kSize) return t;
  std::copy_n(b.begin(), kNameSize, t.name.begin());
  t.flag = b[kFlagOffset];
  t.field_count = b[kFieldCountOffset];
  t.active_field_count = b[kActiveFieldCountOffset];
  t.total_rows = LoadU64LE(b, kTotalRowsOffset);
  t.first_heap = LoadU32LE(b, kFirstHeapOffset);
  t.last_heap = LoadU32LE(b, kLastHeapOffset);
  t.first_data = LoadU32LE(b, kFirstDataOffset);
  t.last_data = LoadU32LE(b, kLastDataOffset);
  t.row_size = LoadU16LE(b, kRowSizeOffset);
  t.field_allocate_size = LoadU16LE(b, kFieldAllocateSizeOffset);
  t.index_count = b[kIndexCountOffset];
  t.first_index_id = LoadU32LE(b, kFirstIndexOffset);
  t.last_index_id = LoadU32LE(b, kLastIndexOffset);
  t.first_overflow = LoadU32LE(b, kFirstOverflowOffset);
  t.last_overflow = LoadU32LE(b, kLastOverflowOffset);
  for (std::size_t i = 0; i < kMaxRowIdLowSize; ++i)
    t.max_row_id |= std::uint64_t{b[kMaxRowIdLowOffset + i]} << (8 * i);
  // The id lies in two separate places, low bytes first, and the shift carries on where the low
  // part stopped. Wherever the split falls, id 0x0102 is stored as 02, then 01.
  for (std::size_t i = 0; i < kMaxRowIdHighSize; ++i) {
    t.max_row_id |= std::uint64_t{b[kMaxRowIdHighOffset + i]} << (8 * (kMaxRowIdLowSize + i));
  }
  return t;
}

void TableInfo::Encode(util::MutableByteView b) const {
  if (b.size() < kSize) return;
  // Must come before the fields: it leaves zeros in the bytes that no field covers.
  std::fill_n(b.begin(), kSize, 0);
  std::copy(name.begin(), name.end(), b.begin());
  b[kFlagOffset] = flag;
  StoreU32LE(b, kFirstHeapOffset, first_heap);
  StoreU32LE(b, kLastHeapOffset, last_heap);
  StoreU32LE(b, kFirstDataOffset, first_data);
  StoreU32LE(b, kLastDataOffset, last_data);
  StoreU16LE(b, kRowSizeOffset, row_size);
  StoreU16LE(b, kFieldAllocateSizeOffset, field_allocate_size);
  b[kIndexCountOffset] = index_count;
  StoreU32LE(b, kFirstIndexOffset, first_index_id);
  StoreU32LE(b, kLastIndexOffset, last_index_id);
  EncodeMutable(b);
}

// Bytes of other fields stay as they are, so `b` must already hold a full record unless Encode is
// the caller.
void TableInfo::EncodeMutable(util::MutableByteView b) const {
  if (b.size() < kSize) return;
  b[kFieldCountOffset] = field_count;
  b[kActiveFieldCountOffset] = active_field_count;
  StoreU64LE(b, kTotalRowsOffset, total_rows);
  StoreU32LE(b, kFirstOverflowOffset, first_overflow);
  StoreU32LE(b, kLastOverflowOffset, last_overflow);
  for (std::size_t i = 0; i < kMaxRowIdLowSize; ++i)
    b[kMaxRowIdLowOffset + i] = static_cast<std::uint8_t>(max_row_id >> (8 * i));
  for (std::size_t i = 0; i < kMaxRowIdHighSize; ++i) {
    b[kMaxRowIdHighOffset + i] = static_cast<std::uint8_t>(max_row_id >> (8 * (kMaxRowIdLowSize + i)));
  }
}

}  // namespace orvl::core
