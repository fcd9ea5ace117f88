/*
 * Looks codes up unmasked, so a dropped column counts as not dynamic and adds 0 bytes.
 */
#include "DB/core/types/field_type.h"


namespace orvl::types {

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
