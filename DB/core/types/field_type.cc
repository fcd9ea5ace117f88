#include "DB/core/types/field_type.h"

#include <array>

namespace orvl::types {

namespace {
// Indexed by code; entry 0 is the "no entry" marker (size 0).
constexpr std::array<TypeInfo, 11> kRegistry = {{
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
}  // namespace

const TypeInfo* LookupType(FieldType code) {
  if (code == 0 || code >= kRegistry.size()) return nullptr;
  return &kRegistry[code];
}

std::uint16_t GetSize(FieldType code) {
  const TypeInfo* t = LookupType(code);
  return t ? t->size : 0;
}

bool IsDynamic(FieldType code) {
  const TypeInfo* t = LookupType(code);
  return t && t->is_dynamic;
}

std::size_t CalcRowSize(std::span<const FieldInfo> fields) {
  std::size_t n = 0;
  for (const FieldInfo& f : fields) n += GetSize(f.field_type);
  return n;
}

}  // namespace orvl::types
