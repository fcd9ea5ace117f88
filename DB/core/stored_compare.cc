#include "DB/core/stored_compare.h"

#include "DB/core/like_match.h"
#include "DB/core/simple_lower.h"

namespace orvl::core {

using stored_compare_detail::AsText;
using stored_compare_detail::TrimZeros;

ComparedValue PrepareValue(const ConditionValue& v, types::FieldType type) {
  ComparedValue c;
  c.fits = ValueFitsType(v, type);
  if (!c.fits) return c;
  switch (type) {
    case types::kInt8: c.number = std::get<std::uint8_t>(v); break;
    case types::kInt16: c.number = static_cast<std::uint16_t>(std::get<std::int16_t>(v)); break;
    case types::kInt32: c.number = static_cast<std::uint32_t>(std::get<std::int32_t>(v)); break;
    case types::kInt64: c.number = std::get<std::uint64_t>(v); break;
    default:
      if (const auto* b = std::get_if<util::Bytes>(&v)) {
        c.text = TrimZeros(AsText(*b));
      } else {
        c.text = std::get<std::string>(v);
      }
  }
  return c;
}

bool LikeAt(util::ByteView row, std::size_t offset, types::FieldType own_type, std::string_view pattern,
            std::string_view lower_pattern, bool case_sensitive) {
  const std::size_t width = types::GetSize(own_type);
  if (width == 0 || !util::Fits(row.size(), offset, width)) return false;
  const std::string_view stored = TrimZeros(AsText(row.subspan(offset, width)));
  if (case_sensitive) return LikeMatch(stored, pattern);
  return LikeMatch(LowerUtf8(stored), lower_pattern);
}

}  // namespace orvl::core
