// The value conversions of the model layer, driven by a field's column
// type: a record field's value in the engine kind of its column (what
// RecordWriter stores), a stored field as the value a record field takes
// from it (what RecordReader sets), a record's key, and a where clause's
// value in the form the engine's conditions compare with.
//
// Values go to the engine in the kind each field type expects (1 an
// unsigned 8-bit integer, 2 a signed 16-bit, 3 a signed 32-bit, 4 an
// unsigned 64-bit integer, 5 to 10 a byte string): integers are cut to the
// column's width, texts cut or zero padded to it. A value whose kind does
// not fit its column goes as zero (or zero bytes, or an empty byte string)
// and leaves its field unchanged on the way back; nothing here fails.
// Booleans are stored as 0 and 1 and read back as "not 0".
//
// Records are passed as the address of a record of the ModelInfo's type.
// Nothing here keeps state or takes a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "DB/core/condition.h"
#include "DB/core/types/field_value.h"
#include "DB/model_info.h"

namespace orvl::DB {

// A value a caller hands over by value (a where clause's): the same
// families as NativeValue, owning its text and bytes.
using AnyValue = std::variant<std::monostate, std::int64_t, std::uint64_t, double, bool, std::string, util::Bytes>;

// `v` as an AnyValue: integers by signedness, floats as double, booleans,
// anything a std::string_view can be made from as text, byte strings as
// bytes; an AnyValue as itself.
template <typename V>
AnyValue MakeAnyValue(const V& v) {
  if constexpr (std::is_same_v<V, AnyValue>) return v;
  else if constexpr (std::is_same_v<V, bool>) return v;
  else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) return static_cast<std::int64_t>(v);
  else if constexpr (std::is_integral_v<V>) return static_cast<std::uint64_t>(v);
  else if constexpr (std::is_floating_point_v<V>) return static_cast<double>(v);
  else if constexpr (std::is_convertible_v<const V&, std::string_view>) return std::string(std::string_view(v));
  else if constexpr (std::is_same_v<V, util::Bytes>) return v;
  else static_assert(!sizeof(V), "unsupported value kind");
}

// A view of `v`, valid while `v` is.
NativeValue View(const AnyValue& v);

// The record that holds column `d`'s field, inside the record at `rec`.
inline void* FieldHolder(void* rec, const FieldDef& d) {
  for (const FieldDesc* hop : d.path) rec = hop->reach(rec);
  return rec;
}

// Reads and sets the field of column `d` in the record at `rec`; inline,
// for they run once for every field of every row a query hands out.
inline NativeValue ReadField(const void* rec, const FieldDef& d) {
  // Reaching a field does not change the record; the accessors take one
  // mutable address for both directions.
  return d.field->get(FieldHolder(const_cast<void*>(rec), d));
}
inline void SetField(void* rec, const FieldDef& d, const NativeValue& v) { d.field->set(FieldHolder(rec, d), v); }

// Integers sign- or zero-extended, floats truncated toward zero (from 2^63
// up with the top bit set; out of range clamped, NaN 0), booleans 0 or 1,
// anything else 0.
std::uint64_t ToUint64(const NativeValue& v);

// How many of the bytes of text `s` fit in `size` bytes: all of them, or up
// to the last whole UTF-8 character that ends within `size` (where `s` is
// not UTF-8 at the cut, `size`).
std::size_t TextCutLength(std::string_view s, std::size_t size);

// A byte string of exactly `size` bytes, zero filled: text copied as far as
// TextCutLength lets it, bytes copied (cut at `size`), integers sign- or
// zero-extended to 64 bits big-endian into the first 8 bytes; anything else
// all zeros.
util::Bytes ToFixedBytes(const NativeValue& v, std::size_t size);
// The first out.size() bytes of ToFixedBytes(v, size) written into `out`,
// which holds zeros.
void WriteFixedBytes(const NativeValue& v, std::size_t size, util::MutableByteView out);

// The value of a type-10 column: bytes unchanged, text copied, else empty.
util::Bytes ToBytes(const NativeValue& v);

// `v` in the engine kind of field type `type`. Integer types take integers
// and floats cut to their width, but a float that no 64-bit integer holds
// (+-inf, or beyond -2^63 and 2^64) takes the largest or smallest value of
// the type's signed width, and NaN 0; a text for a type-10 column is cut
// to its 12 bytes at a whole character.
types::Value NormalizeValue(const NativeValue& v, types::FieldType type);

// The native value a field of `kind` takes from the stored field `field`
// of column type `type`, or none when the field cannot take it: integers
// as the column's width gives them (type 1 zero-extended, 2 and 3
// sign-extended, 4 its 64 bits), a byte string viewing `field`, a text
// viewing it up to its first zero byte.
NativeValue FromStoredField(types::FieldType type, util::ByteView field, NativeKind kind);

// The record's key; 0 when the record type has none.
std::uint64_t GetPKValue(const void* rec, const ModelInfo& info);
// Stores `key` as the record's key when the record type has one.
void SetPKValue(void* rec, const ModelInfo& info, std::uint64_t key);

// A where clause's value in the form the engine compares column type
// `type` with: types 1 to 4 the integer as NormalizeValue gives it, other
// types a text zero padded to the column's size, bytes unchanged, anything
// else none (which no comparison passes).
core::ConditionValue NormalizeCondValue(const NativeValue& v, types::FieldType type);

}  // namespace orvl::DB
