// TableInfo: the 80-byte catalogue record of one table, little-endian.
//
// Name (24) | Flag (1) | FieldCount (1) | ActiveFieldCount (1) | reserved (5)
// | TotalRows (8) | FirstHeap (4) | LastHeap (4) | FirstData (4) | LastData (4)
// | RowSize (2) | FieldAllocateSize (2) | IndexCount (1) | reserved (3)
// | FirstIndexID (4) | LastIndexID (4) | FirstOverflow (4) | LastOverflow (4)
//
// The table's schema area of FieldAllocateSize bytes follows the record on
// the same catalogue page.
//
// The two reserved runs hold the highest row id the table has ever given
// out (MaxRowId): its low 5 bytes at 27, its high 3 bytes at 61, both
// little-endian; 0 in a file written before it was kept. No other reader
// looks at reserved bytes, so files stay readable either way.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "DB/core/page/page_header.h"
#include "DB/core/util/bytes.h"

namespace orvl::core {

struct TableInfo {
  static constexpr std::size_t kSize = 80;
  static constexpr std::size_t kNameSize = 24;
  static constexpr std::size_t kFlagOffset = 24;
  static constexpr std::size_t kFieldCountOffset = 25;
  static constexpr std::size_t kActiveFieldCountOffset = 26;
  static constexpr std::size_t kMaxRowIdLowOffset = 27;  // 5 bytes
  static constexpr std::size_t kMaxRowIdLowSize = 5;
  static constexpr std::size_t kTotalRowsOffset = 32;
  static constexpr std::size_t kFirstHeapOffset = 40;
  static constexpr std::size_t kLastHeapOffset = 44;
  static constexpr std::size_t kFirstDataOffset = 48;
  static constexpr std::size_t kLastDataOffset = 52;
  static constexpr std::size_t kRowSizeOffset = 56;
  static constexpr std::size_t kFieldAllocateSizeOffset = 58;
  static constexpr std::size_t kIndexCountOffset = 60;
  static constexpr std::size_t kMaxRowIdHighOffset = 61;  // 3 bytes
  static constexpr std::size_t kMaxRowIdHighSize = 3;
  static constexpr std::size_t kFirstIndexOffset = 64;
  static constexpr std::size_t kLastIndexOffset = 68;
  static constexpr std::size_t kFirstOverflowOffset = 72;
  static constexpr std::size_t kLastOverflowOffset = 76;

  std::array<std::uint8_t, kNameSize> name{};
  std::uint8_t flag = 0;  // bit 7: dropped
  std::uint8_t field_count = 0;
  std::uint8_t active_field_count = 0;
  std::uint64_t total_rows = 0;
  page::PageId first_heap = 0;
  page::PageId last_heap = 0;
  page::PageId first_data = 0;
  page::PageId last_data = 0;
  std::uint16_t row_size = 0;
  std::uint16_t field_allocate_size = 0;
  std::uint8_t index_count = 0;
  page::PageId first_index_id = 0;
  page::PageId last_index_id = 0;
  page::PageId first_overflow = 0;
  page::PageId last_overflow = 0;
  std::uint64_t max_row_id = 0;  // 0: not recorded

  // The stored name up to its first zero byte (all 24 bytes when none is).
  std::string Name() const { return util::BytesToString(name); }
  bool IsDropped() const { return util::IsHighBitSet(flag); }
  // REQUIRES: n.size() <= kNameSize.
  void SetName(std::string_view n);

  // `b` must hold at least kSize bytes; a shorter view decodes as zeros.
  static TableInfo Decode(util::ByteView b);
  // Writes all 80 bytes, reserved ones zero.
  void Encode(util::MutableByteView b) const;
  // Writes only the fields that change after creation (FieldCount,
  // ActiveFieldCount, TotalRows, FirstOverflow, LastOverflow, MaxRowId);
  // every other byte of the record stays as it is.
  void EncodeMutable(util::MutableByteView b) const;
};

}  // namespace orvl::core
