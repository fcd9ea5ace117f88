#include "DB/core/condition.h"

#include <string_view>

#include "DB/core/like_match.h"
#include "DB/core/row_codec.h"
#include "DB/core/simple_lower.h"

namespace orvl::core {

namespace {

// Where column `field` begins in `row`, by the row's own version; none when
// the table has no such column or the row's version does not hold it.
std::optional<std::size_t> LocateColumn(const Schema& schema, util::ByteView row, const std::string& field) {
  const int pos = schema.FindFieldIndex(field);
  if (pos < 0) return std::nullopt;
  return GetVersionedOffset(schema, row, static_cast<std::size_t>(pos));
}

// `b` without its trailing zero bytes.
std::string_view TrimZeros(std::string_view b) {
  while (!b.empty() && b.back() == '\0') b.remove_suffix(1);
  return b;
}

std::string_view AsText(util::ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Width of the integer type codes; 0 for every other code.
std::size_t IntegerWidth(types::FieldType type) {
  switch (type) {
    case types::kInt8: return 1;
    case types::kInt16: return 2;
    case types::kInt32: return 4;
    case types::kInt64: return 8;
    default: return 0;
  }
}

// The value of an integer code as an unsigned number of the code's width
// (two's complement bit pattern for the signed ones). REQUIRES: the value
// fits the code.
std::uint64_t UnsignedOf(const ConditionValue& v, types::FieldType type) {
  switch (type) {
    case types::kInt8: return std::get<std::uint8_t>(v);
    case types::kInt16: return static_cast<std::uint16_t>(std::get<std::int16_t>(v));
    case types::kInt32: return static_cast<std::uint32_t>(std::get<std::int32_t>(v));
    default: return std::get<std::uint64_t>(v);
  }
}

std::uint64_t LoadUnsigned(util::ByteView row, std::size_t offset, std::size_t width) {
  switch (width) {
    case 1: return row[offset];
    case 2: return util::LoadU16BE(row, offset);
    case 4: return util::LoadU32BE(row, offset);
    default: return util::LoadU64BE(row, offset);
  }
}

// -1, 0 or 1: the stored column against the condition's value; none when
// the row cannot be compared (too short, a value of the wrong kind, an
// unknown type code, or an order asked of a type that has none).
enum class Compared { kLess, kEqual, kGreater, kUnequal, kNone };

Compared CompareStored(util::ByteView row, std::size_t offset, types::FieldType type, const ConditionValue& value) {
  if (!ValueFitsType(value, type)) return Compared::kNone;
  if (const std::size_t width = IntegerWidth(type); width != 0) {
    if (!util::Fits(row.size(), offset, width)) return Compared::kNone;
    const std::uint64_t stored = LoadUnsigned(row, offset, width);
    const std::uint64_t want = UnsignedOf(value, type);
    if (stored == want) return Compared::kEqual;
    // Type 1 has equality only.
    if (type == types::kInt8) return Compared::kUnequal;
    return stored < want ? Compared::kLess : Compared::kGreater;
  }
  const std::size_t width = types::GetSize(type);
  if (width == 0 || !util::Fits(row.size(), offset, width)) return Compared::kNone;
  const std::string_view stored = TrimZeros(AsText(row.subspan(offset, width)));
  std::string_view want;
  if (const auto* b = std::get_if<util::Bytes>(&value)) {
    want = TrimZeros(AsText(*b));
  } else {
    want = std::get<std::string>(value);
  }
  return stored == want ? Compared::kEqual : Compared::kUnequal;
}

}  // namespace

bool ValueFitsType(const ConditionValue& v, types::FieldType type) {
  switch (type) {
    case types::kInt8: return std::holds_alternative<std::uint8_t>(v);
    case types::kInt16: return std::holds_alternative<std::int16_t>(v);
    case types::kInt32: return std::holds_alternative<std::int32_t>(v);
    case types::kInt64: return std::holds_alternative<std::uint64_t>(v);
    default: return std::holds_alternative<util::Bytes>(v) || std::holds_alternative<std::string>(v);
  }
}

CompareCondition::CompareCondition(ConditionKind kind, std::string field, ConditionValue value,
                                   types::FieldType type)
    : Condition(kind), field_(std::move(field)), value_(std::move(value)), type_(type) {}

bool CompareCondition::Match(util::ByteView row, const Schema& schema) const {
  const std::optional<std::size_t> offset = LocateColumn(schema, row, field_);
  if (!offset) return false;
  const Compared c = CompareStored(row, *offset, type_, value_);
  switch (kind()) {
    case ConditionKind::kEq: return c == Compared::kEqual;
    case ConditionKind::kGt: return c == Compared::kGreater;
    case ConditionKind::kLt: return c == Compared::kLess;
    case ConditionKind::kGe: return c == Compared::kGreater || c == Compared::kEqual;
    case ConditionKind::kLe: return c == Compared::kLess || c == Compared::kEqual;
    default: return false;
  }
}

LikeCondition::LikeCondition(std::string field, std::string pattern, bool case_sensitive)
    : Condition(ConditionKind::kLike),
      field_(std::move(field)),
      pattern_(std::move(pattern)),
      lower_pattern_(case_sensitive ? std::string() : LowerUtf8(pattern_)),
      case_sensitive_(case_sensitive) {}

bool LikeCondition::Match(util::ByteView row, const Schema& schema) const {
  const int pos = schema.FindFieldIndex(field_);
  if (pos < 0) return false;
  const std::optional<std::size_t> offset = GetVersionedOffset(schema, row, static_cast<std::size_t>(pos));
  if (!offset) return false;
  // The column's own code, dropped mark included: a dropped column has no
  // registry entry and so no width.
  const std::size_t width = types::GetSize(schema.fields()[pos].field_type);
  if (width == 0 || !util::Fits(row.size(), *offset, width)) return false;
  const std::string_view stored = TrimZeros(AsText(row.subspan(*offset, width)));
  if (case_sensitive_) return LikeMatch(stored, pattern_);
  return LikeMatch(LowerUtf8(stored), lower_pattern_);
}

std::vector<std::string> NotCondition::Fields() const { return cond_ ? cond_->Fields() : std::vector<std::string>{}; }

bool NotCondition::Match(util::ByteView row, const Schema& schema) const {
  return cond_ != nullptr && !cond_->Match(row, schema);
}

std::vector<std::string> AndCondition::Fields() const {
  std::vector<std::string> out;
  for (const ConditionPtr& c : conditions_) {
    if (!c) continue;
    std::vector<std::string> f = c->Fields();
    out.insert(out.end(), std::make_move_iterator(f.begin()), std::make_move_iterator(f.end()));
  }
  return out;
}

bool AndCondition::Match(util::ByteView row, const Schema& schema) const {
  for (const ConditionPtr& c : conditions_) {
    if (c && !c->Match(row, schema)) return false;
  }
  return true;
}

ConditionPtr Eq(std::string field, ConditionValue value, types::FieldType type) {
  return std::make_shared<CompareCondition>(ConditionKind::kEq, std::move(field), std::move(value), type);
}
ConditionPtr Ge(std::string field, ConditionValue value, types::FieldType type) {
  return std::make_shared<CompareCondition>(ConditionKind::kGe, std::move(field), std::move(value), type);
}
ConditionPtr Gt(std::string field, ConditionValue value, types::FieldType type) {
  return std::make_shared<CompareCondition>(ConditionKind::kGt, std::move(field), std::move(value), type);
}
ConditionPtr Le(std::string field, ConditionValue value, types::FieldType type) {
  return std::make_shared<CompareCondition>(ConditionKind::kLe, std::move(field), std::move(value), type);
}
ConditionPtr Lt(std::string field, ConditionValue value, types::FieldType type) {
  return std::make_shared<CompareCondition>(ConditionKind::kLt, std::move(field), std::move(value), type);
}
ConditionPtr Like(std::string field, std::string pattern) {
  return std::make_shared<LikeCondition>(std::move(field), std::move(pattern), true);
}
ConditionPtr Not(ConditionPtr cond) { return std::make_shared<NotCondition>(std::move(cond)); }
ConditionPtr And(std::vector<ConditionPtr> conditions) {
  return std::make_shared<AndCondition>(std::move(conditions));
}

}  // namespace orvl::core
