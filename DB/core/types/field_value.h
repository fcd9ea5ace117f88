// FieldValue: a named column value, the form in which rows cross every layer
// boundary, and the encoding of one value into its field of a row.
//
// The value kind follows the column's code: 1 an unsigned 8-bit integer, 2 a
// signed 16-bit, 3 a signed 32-bit, 4 an unsigned 64-bit integer, 5 to 10 a
// byte string. Integers are stored big-endian; byte strings are copied in
// and zero filled. A value of another kind than its column's is written as
// zeros: the encoder has no error result, and callers convert first.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "DB/core/types/field_type.h"
#include "DB/core/util/bytes.h"

namespace orvl::types {

using Value = std::variant<std::uint8_t, std::int16_t, std::int32_t, std::uint64_t, util::Bytes>;

struct FieldValue {
  std::string field_name;
  Value value;

  friend bool operator==(const FieldValue&, const FieldValue&) = default;
};

// Writes `v` into `field`, which the caller sizes to the column's registry
// size. Bytes of `field` that the value does not cover are set to zero.
void WriteFieldValue(FieldType code, const Value& v, util::MutableByteView field);

// Decodes `field` (the column's registry size) as a value of `code`'s kind;
// a byte-string column yields all its bytes, trailing zeros included, and a
// code without a registry entry an empty byte string.
Value ReadFieldValue(FieldType code, util::ByteView field);

}  // namespace orvl::types
