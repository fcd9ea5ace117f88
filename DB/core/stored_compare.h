// How a condition reads one stored column: the comparison of a column of an
// encoded row with a condition's value, and the pattern match of a column,
// shared by Condition::Match and RowFilter so that both answer alike.
//
// Integer codes (1 to 4) read the column big-endian at the code's width and
// compare as unsigned numbers; code 1 has equality only. Any other code reads
// its registry size of bytes and compares them, without trailing zero bytes,
// for equality only. A row too short for the column, a code of width 0, or a
// value of another kind than the code expects never passes. Nothing here
// allocates but a case-blind Like.
#pragma once

#include <cstdint>
#include <string_view>

#include "DB/core/condition.h"
#include "DB/core/types/field_type.h"
#include "DB/core/util/bytes.h"

namespace orvl::core {

// A condition's value in the form it is compared in; `text` views the value.
struct ComparedValue {
  bool fits = false;         // of the kind the type code expects
  std::uint64_t number = 0;  // integer codes: the value's bits at the code's width
  std::string_view text;     // other codes: a byte value without its trailing zeros, a text as it is
};

// `v` made ready to compare by type code `type`. The result views `v`,
// which must outlive it.
ComparedValue PrepareValue(const ConditionValue& v, types::FieldType type);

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

// Whether the column at `offset` of `row`, read by `type`, passes the
// comparison `kind` (Eq, Ge, Gt, Le or Lt) with `want`. Inline: a scan asks
// it of every row.
inline bool CompareAt(ConditionKind kind, util::ByteView row, std::size_t offset, types::FieldType type,
                      const ComparedValue& want) {
  namespace d = stored_compare_detail;
  if (!want.fits) return false;
  bool equal = false, less = false, greater = false;
  if (const std::size_t width = d::IntegerWidth(type); width != 0) {
    if (!util::Fits(row.size(), offset, width)) return false;
    const std::uint64_t stored = d::LoadUnsigned(row, offset, width);
    equal = stored == want.number;
    // Type 1 has equality only.
    less = type != types::kInt8 && stored < want.number;
    greater = type != types::kInt8 && stored > want.number;
  } else {
    const std::size_t w = types::GetSize(type);
    if (w == 0 || !util::Fits(row.size(), offset, w)) return false;
    equal = d::TrimZeros(d::AsText(row.subspan(offset, w))) == want.text;
  }
  switch (kind) {
    case ConditionKind::kEq: return equal;
    case ConditionKind::kGt: return greater;
    case ConditionKind::kLt: return less;
    case ConditionKind::kGe: return greater || equal;
    case ConditionKind::kLe: return less || equal;
    default: return false;
  }
}

// Whether the column at `offset` of `row`, whose master code is `own_type`
// (dropped mark included, so a dropped column has no width and passes
// nothing), matches `pattern` read at its full width without trailing zero
// bytes; without `case_sensitive` the lower-cased text is matched against
// `lower_pattern`.
bool LikeAt(util::ByteView row, std::size_t offset, types::FieldType own_type, std::string_view pattern,
            std::string_view lower_pattern, bool case_sensitive);

}  // namespace orvl::core
