/*
 * Splits a comparison into work done once and work done per row. PrepareCompare checks the value's
 * kind and packs it into pass bits and a number or text, which ComparePrepared then tests against
 * each row. LikeAt instead reads the column afresh on each call and takes its pattern in both
 * cases from the caller.
 */
#include "DB/core/stored_compare.h"

#include "DB/core/like_match.h"
#include "DB/core/simple_lower.h"

namespace orvl::core {

using stored_compare_detail::AsText;
using stored_compare_detail::TrimZeros;

PreparedCompare PrepareCompare(ConditionKind kind, types::FieldType type, const ConditionValue& v) {
  PreparedCompare c;
  // Returned with no pass bit and width 0, so ComparePrepared answers false for any row.
  if (!ValueFitsType(v, type)) return c;
  switch (kind) {
    case ConditionKind::kEq: c.pass = PreparedCompare::kEqual; break;
    case ConditionKind::kGt: c.pass = PreparedCompare::kGreater; break;
    case ConditionKind::kLt: c.pass = PreparedCompare::kLess; break;
    case ConditionKind::kGe: c.pass = PreparedCompare::kGreater | PreparedCompare::kEqual; break;
    case ConditionKind::kLe: c.pass = PreparedCompare::kLess | PreparedCompare::kEqual; break;
    default: return c;
  }
  c.width = static_cast<std::uint8_t>(stored_compare_detail::IntegerWidth(type));
  switch (type) {
    // Type 1 has equality only.
    case types::kInt8: c.number = std::get<std::uint8_t>(v); c.pass &= PreparedCompare::kEqual; break;
    // Through the unsigned type of the same width first, so that no sign bits spread: -1 becomes
    // 65535, which is what LoadUnsigned yields for stored FF FF.
    case types::kInt16: c.number = static_cast<std::uint16_t>(std::get<std::int16_t>(v)); break;
    case types::kInt32: c.number = static_cast<std::uint32_t>(std::get<std::int32_t>(v)); break;
    case types::kInt64: c.number = std::get<std::uint64_t>(v); break;
    default:
      // Other codes have equality only, and a code without a width none.
      c.text_width = types::GetSize(type);
      // Otherwise a column of no bytes would equal an empty text.
      if (c.text_width == 0) c.pass = 0;
      c.pass &= PreparedCompare::kEqual;
      if (const auto* b = std::get_if<util::Bytes>(&v)) {
        c.text = TrimZeros(AsText(*b));
      } else {
        c.text = std::get<std::string>(v);
      }
  }
  return c;
}

bool LikeAt(util::ByteView row, std::size_t offset, types::FieldType own_type, std::string_view pattern,
            std::string_view lower_pattern, bool case_sensitive, std::string& scratch) {
  const std::size_t width = types::GetSize(own_type);
  if (width == 0 || !util::Fits(row.size(), offset, width)) return false;
  const std::string_view stored = TrimZeros(AsText(row.subspan(offset, width)));
  if (case_sensitive) return LikeMatch(stored, pattern);
  LowerUtf8Into(stored, scratch);
  return LikeMatch(scratch, lower_pattern);
}

}  // namespace orvl::core
