/*
 * Evaluates filter trees against encoded rows. The free functions build shared nodes; Match then
 * walks down from the root, and the comparison and Like leaves find their column through the
 * schema before handing the bytes to the stored-value helpers. A leaf that finds no offset yields
 * false, and Not and And combine such results like any other.
 */
#include "DB/core/condition.h"

#include "DB/core/row_codec.h"
#include "DB/core/simple_lower.h"
#include "DB/core/stored_compare.h"

namespace orvl::core {

namespace {

// Where column `field` begins in `row`, by the row's own version; none when
// the table has no such column or the row's version does not hold it.
std::optional<std::size_t> LocateColumn(const Schema& schema, util::ByteView row, const std::string& field) {
  const int pos = schema.FindFieldIndex(field);
  if (pos < 0) return std::nullopt;
  return GetVersionedOffset(schema, row, static_cast<std::size_t>(pos));
}

}  // namespace

// The alternative must match exactly, with no numeric conversion: an int32_t 5 fits kInt32 but not
// kInt64, which needs a uint64_t. An unset value fits no type.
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
  return offset && ComparePrepared(PrepareCompare(kind(), type_, value_), row, *offset);
}

// lower_pattern_ is computed from the member pattern_, since the parameter has been moved from by
// then. This relies on pattern_ being declared first in the class.
LikeCondition::LikeCondition(std::string field, std::string pattern, bool case_sensitive)
    : Condition(ConditionKind::kLike),
      field_(std::move(field)),
      pattern_(std::move(pattern)),
      lower_pattern_(case_sensitive ? std::string() : LowerUtf8(pattern_)),
      case_sensitive_(case_sensitive) {}

bool LikeCondition::Match(util::ByteView row, const Schema& schema) const {
  // The position is looked up here, not through LocateColumn, because the column's own type is
  // needed as well as its offset.
  const int pos = schema.FindFieldIndex(field_);
  if (pos < 0) return false;
  const std::optional<std::size_t> offset = GetVersionedOffset(schema, row, static_cast<std::size_t>(pos));
  // A local buffer, so threads sharing this condition do not share scratch space.
  std::string scratch;
  return offset &&
         LikeAt(row, *offset, schema.fields()[pos].field_type, pattern_, lower_pattern_, case_sensitive_, scratch);
}

std::vector<std::string> NotCondition::Fields() const { return cond_ ? cond_->Fields() : std::vector<std::string>{}; }

bool NotCondition::Match(util::ByteView row, const Schema& schema) const {
  // Any failed match is inverted, including one caused by a missing column: Not(Eq) on a column
  // the row lacks passes that row.
  return cond_ != nullptr && !cond_->Match(row, schema);
}

std::vector<std::string> AndCondition::Fields() const {
  std::vector<std::string> out;
  for (const ConditionPtr& c : conditions_) {
    if (!c) continue;
    std::vector<std::string> f = c->Fields();
    // f is this call's own copy, so its strings can be moved out. Nested members flatten in order:
    // a, And(b, a) gives a, b, a.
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
// A null argument still yields a real node, so inside And it rejects every row, whereas a bare
// null there is skipped.
ConditionPtr Not(ConditionPtr cond) { return std::make_shared<NotCondition>(std::move(cond)); }
ConditionPtr And(std::vector<ConditionPtr> conditions) {
  return std::make_shared<AndCondition>(std::move(conditions));
}

}  // namespace orvl::core
