// The field type registry: the one-byte column type codes of Orvel tables,
// how many bytes each takes in a row and which value kind it carries.
//
// The registry is a constant table built into the program, so it is complete
// before any table is used and may be read from any thread without locks.
// In a table's master field list bit 7 of a code marks a dropped column;
// every lookup here takes the code as given, so callers clear bit 7 first
// (or get "no entry").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvl::types {

using FieldType = std::uint8_t;

// The codes the registry knows.
inline constexpr FieldType kInt8 = 1;      // unsigned 8-bit value
inline constexpr FieldType kInt16 = 2;     // signed 16-bit value, big-endian
inline constexpr FieldType kInt32 = 3;     // signed 32-bit value, big-endian
inline constexpr FieldType kInt64 = 4;     // unsigned 64-bit value, big-endian
inline constexpr FieldType kBytes16 = 5;   // byte strings, zero filled ...
inline constexpr FieldType kBytes32 = 6;
inline constexpr FieldType kBytes64 = 7;
inline constexpr FieldType kBytes128 = 8;
inline constexpr FieldType kBytes256 = 9;
inline constexpr FieldType kDynamic = 10;  // a 12-byte slot of raw bytes

// Bit 7 of a master field's code: the column is dropped.
inline constexpr FieldType kDroppedBit = 0x80;

struct TypeInfo {
  std::string_view name;
  std::uint16_t size = 0;  // bytes the column takes in a row
  bool is_dynamic = false;
};

// Indexed by code; entry 0 is the "no entry" marker (size 0). In the
// header, so that the row layouts, which add sizes up column by column for
// every row, look them up without a call.
inline constexpr std::array<TypeInfo, 11> kTypeRegistry = {{
    {"", 0, false},
    {"int8", 1, false},
    {"int16", 2, false},
    {"int32", 4, false},
    {"int64", 8, false},
    {"16byte", 16, false},
    {"32byte", 32, false},
    {"64byte", 64, false},
    {"128byte", 128, false},
    {"256byte", 256, false},
    {"dynamic", 12, true},
}};

// The registry entry of `code`, or nullptr when the registry has none
// (0, 11 to 255).
inline const TypeInfo* LookupType(FieldType code) {
  if (code == 0 || code >= kTypeRegistry.size()) return nullptr;
  return &kTypeRegistry[code];
}

// Size of the code's entry; 0 when there is none.
inline std::uint16_t GetSize(FieldType code) {
  const TypeInfo* t = LookupType(code);
  return t ? t->size : 0;
}

// IsDynamic of the code's entry; false when there is none.
bool IsDynamic(FieldType code);

// One column of a table: its code (bit 7 set when dropped) and its name.
// Names are byte strings; std::string holds any bytes, zeros included.
struct FieldInfo {
  FieldType field_type = 0;
  std::string field_name;

  bool IsDropped() const { return (field_type & kDroppedBit) != 0; }
  // The code without the dropped mark, as every size lookup uses it.
  FieldType LiveType() const { return static_cast<FieldType>(field_type & ~kDroppedBit); }
};

// The bytes a row of these columns takes, without the version byte: the sum
// of the registry sizes, 0 for a code without an entry. Computed in full
// width, so no count of columns can make it wrap.
std::size_t CalcRowSize(std::span<const FieldInfo> fields);

}  // namespace orvl::types
