/*
 * Converts between a Value and the bytes of its field, with the column's code, not the kind held,
 * choosing the layout. Writing and reading use the same cases, so a matching integer comes back
 * unchanged.
 */
#include "DB/core/types/field_value.h"

#include <algorithm>

namespace orvl::types {

namespace {
// The integer of kind T held by `v`, or 0 when `v` holds another kind.
template <typename T>
T IntOrZero(const Value& v) {
  const T* p = std::get_if<T>(&v);
  return p ? *p : T{0};
}
}  // namespace

void WriteFieldValue(FieldType code, const Value& v, util::MutableByteView field) {
  // Cleared first, so a short byte string is already padded and a value of the wrong kind leaves
  // zeros.
  std::fill(field.begin(), field.end(), 0);
  switch (code) {
    case kInt8:
      if (!field.empty()) field[0] = IntOrZero<std::uint8_t>(v);
      return;
    case kInt16:
      // The unsigned cast keeps the bit pattern: -2 is stored as FF FE, and ReadFieldValue casts
      // it back to -2.
      util::StoreU16BE(field, 0, static_cast<std::uint16_t>(IntOrZero<std::int16_t>(v)));
      return;
    case kInt32:
      util::StoreU32BE(field, 0, static_cast<std::uint32_t>(IntOrZero<std::int32_t>(v)));
      return;
    case kInt64:
      util::StoreU64BE(field, 0, IntOrZero<std::uint64_t>(v));
      return;
    default:
      if (const util::Bytes* b = std::get_if<util::Bytes>(&v)) {
        // A 20-byte string in a 16-byte field keeps its first 16 bytes.
        std::size_t n = std::min(b->size(), field.size());
        std::copy_n(b->begin(), n, field.begin());
      }
      return;
  }
}

Value ReadFieldValue(FieldType code, util::ByteView field) {
  switch (code) {
    case kInt8:
      return static_cast<std::uint8_t>(field.empty() ? 0 : field[0]);
    case kInt16:
      return static_cast<std::int16_t>(util::LoadU16BE(field, 0));
    case kInt32:
      return static_cast<std::int32_t>(util::LoadU32BE(field, 0));
    case kInt64:
      return util::LoadU64BE(field, 0);
    default:
      return util::Bytes(field.begin(), field.end());
  }
}

}  // namespace orvl::types
