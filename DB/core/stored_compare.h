// How a condition reads one stored column: the comparison of a column of an
// encoded row with a condition's value, and the pattern match of a column,
// shared by Condition::Match and RowFilter so that both answer alike.
//
// Integer codes (1 to 4) read the column big-endian at the code's width and
// compare as unsigned numbers; code 1 has equality only. Any other code reads
// its registry size of bytes and compares them, without trailing zero bytes,
// for equality only. A row too short for the column, a code of width 0, or a
// value of another kind than the code expects never passes. Nothing here
// allocates but a case-blind Like, and that only to grow its scratch text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "DB/core/condition.h"
#include "DB/core/types/field_type.h"
#include "DB/core/util/bytes.h"

namespace orvl::core {

// A comparison made ready to ask of many rows: how the column is read and
// which outcomes pass. Its text views the condition's value, which must
// outlive it.
struct PreparedCompare {
  static constexpr std::uint8_t kLess = 1, kEqual = 2, kGreater = 4;
  std::uint8_t width = 0;    // integer codes: the bytes read; 0 for the others
  std::uint8_t pass = 0;     // the outcomes that pass; none for a value of the wrong kind
  std::size_t text_width = 0;  // other codes: the registry size read
  std::uint64_t number = 0;  // integer codes: the value's bits at the code's width
  std::string_view text;     // other codes: a byte value without its trailing zeros, a text as it is
};

// The comparison `kind` (Eq, Ge, Gt, Le or Lt) of a column read by type
// code `type` with `v`.
PreparedCompare PrepareCompare(ConditionKind kind, types::FieldType type, const ConditionValue& v);

namespace stored_compare_detail {

// `b` without its trailing zero bytes.
inline std::string_view TrimZeros(std::string_view b) {
  while (!b.empty() && b.back() == '\0') b.remove_suffix(1);
  return b;
}

inline std::string_view AsText(util::ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Width of the integer type codes; 0 for every other code.
inline std::size_t IntegerWidth(types::FieldType type) {
  switch (type) {
    case types::kInt8: return 1;
    case types::kInt16: return 2;
    case types::kInt32: return 4;
    case types::kInt64: return 8;
    default: return 0;
  }
}

inline std::uint64_t LoadUnsigned(util::ByteView row, std::size_t offset, std::size_t width) {
  switch (width) {
    case 1: return row[offset];
    case 2: return util::LoadU16BE(row, offset);
    case 4: return util::LoadU32BE(row, offset);
    default: return util::LoadU64BE(row, offset);
  }
}

}  // namespace stored_compare_detail

// Whether the column at `offset` of `row` passes `c`. Inline: a scan asks
// it of every row.
inline bool ComparePrepared(const PreparedCompare& c, util::ByteView row, std::size_t offset) {
  namespace d = stored_compare_detail;
  if (c.width != 0) {
    if (!util::Fits(row.size(), offset, c.width)) return false;
    const std::uint64_t stored = d::LoadUnsigned(row, offset, c.width);
    const std::uint8_t outcome = stored < c.number    ? PreparedCompare::kLess
                                 : stored == c.number ? PreparedCompare::kEqual
                                                      : PreparedCompare::kGreater;
    return (c.pass & outcome) != 0;
  }
  if ((c.pass & PreparedCompare::kEqual) == 0 || !util::Fits(row.size(), offset, c.text_width)) return false;
  return d::TrimZeros(d::AsText(row.subspan(offset, c.text_width))) == c.text;
}

// Whether the column at `offset` of `row`, whose master code is `own_type`
// (dropped mark included, so a dropped column has no width and passes
// nothing), matches `pattern` read at its full width without trailing zero
// bytes; without `case_sensitive` the text, lower-cased into `scratch`, is
// matched against `lower_pattern`.
bool LikeAt(util::ByteView row, std::size_t offset, types::FieldType own_type, std::string_view pattern,
            std::string_view lower_pattern, bool case_sensitive, std::string& scratch);

}  // namespace orvl::core
