// IndexMeta: the 60-byte index registry record of one index, little-endian.
//
// IndexName (24) | IndexType (1) | FieldCnt (1) | FieldIDs (16) | reserved (2)
// | EntryPage (4) | PrevMetaID (4) | NextMetaID (4) | Flag (1) | reserved (3)
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "DB/core/page/page_header.h"
#include "DB/core/util/bytes.h"

namespace orvl::core {

struct IndexMeta {
  static constexpr std::size_t kSize = 60;
  static constexpr std::size_t kNameSize = 24;
  static constexpr std::size_t kMaxFields = 16;
  static constexpr std::size_t kIndexTypeOffset = 24;
  static constexpr std::size_t kFieldCntOffset = 25;
  static constexpr std::size_t kFieldIdsOffset = 26;
  static constexpr std::size_t kEntryPageOffset = 44;
  static constexpr std::size_t kPrevMetaOffset = 48;
  static constexpr std::size_t kNextMetaOffset = 52;
  static constexpr std::size_t kFlagOffset = 56;

  std::array<std::uint8_t, kNameSize> index_name{};
  page::IndexType index_type = page::IndexType::kNone;
  std::uint8_t field_cnt = 0;
  std::array<std::uint8_t, kMaxFields> field_ids{};
  // Root of the index's tree or first page of its chain; 0 = empty index.
  page::PageId entry_page = 0;
  page::PageId prev_meta_id = 0;
  page::PageId next_meta_id = 0;
  std::uint8_t flag = 0;  // bit 7: deleted

  // The stored name up to its first zero byte.
  std::string Name() const { return util::BytesToString(index_name); }
  bool IsDeleted() const { return util::IsHighBitSet(flag); }
  // The column positions given at creation; a damaged count reads as at
  // most 16.
  std::span<const std::uint8_t> FieldIds() const {
    return std::span<const std::uint8_t>(field_ids).first(std::min<std::size_t>(field_cnt, kMaxFields));
  }
  // The master position of the key column (only the first position forms
  // the key), or none when the record lists no column.
  std::optional<std::uint8_t> KeyField() const {
    if (field_cnt == 0) return std::nullopt;
    return field_ids[0];
  }

  static IndexMeta Decode(util::ByteView b);
  // Writes all 60 bytes, reserved ones zero.
  void Encode(util::MutableByteView b) const;
};

// The name an index of name `name` is stored and found under: its first 24
// bytes, read up to the first zero byte.
std::string StoredIndexName(std::string_view name);

}  // namespace orvl::core
