/*
 * Turns raw bytes and type codes into display text and sizes. The lookups index fixed tables by
 * code, and a code past a table's end gets a fallback value.
 */
#include "analyzer/format.h"

namespace orvl::analyzer {

std::string TrimZeros(ByteSpan b) {
  // Only the tail is cut: bytes 61 00 62 00 00 give a three-byte string with the inner zero kept.
  std::size_t n = b.size();
  while (n > 0 && b[n - 1] == 0) --n;
  return std::string(reinterpret_cast<const char*>(b.data()), n);
}

std::string Hex(ByteSpan b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(b.size() * 2);
  for (std::uint8_t c : b) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0x0F]);
  }
  return out;
}

namespace {
struct FieldType {
  std::string_view name;
  int size;
};
// The position is the type code, so the order must not change: code 3 is int32 with 4 bytes.
constexpr std::array<FieldType, 11> kFieldTypes{{{"?", 0},
                                                 {"int8", 1},
                                                 {"int16", 2},
                                                 {"int32", 4},
                                                 {"int64", 8},
                                                 {"16byte", 16},
                                                 {"32byte", 32},
                                                 {"64byte", 64},
                                                 {"128byte", 128},
                                                 {"256byte", 256},
                                                 {"dynamic", 12}}};
}  // namespace

// The high bit is not masked off here, so 0x83 gives "?" where 3 gives "int32".
std::string_view FieldTypeName(std::uint8_t code) { return code < kFieldTypes.size() ? kFieldTypes[code].name : "?"; }

int FieldTypeSize(std::uint8_t code) { return code < kFieldTypes.size() ? kFieldTypes[code].size : 0; }

std::string_view IndexTypeName(std::uint8_t type) {
  static constexpr std::array<std::string_view, 6> kNames{"?", "Time", "Primary", "String", "Compose", "BTree"};
  return type < kNames.size() ? kNames[type] : "?";
}

std::string_view PageKindName(std::uint8_t type) {
  // Type 6, a schema overflow page, lies past the table and shows as "other".
  static constexpr std::array<std::string_view, 6> kNames{"free", "table", "data", "heap", "imeta", "idata"};
  return type < kNames.size() ? kNames[type] : "other";
}

}  // namespace orvl::analyzer
