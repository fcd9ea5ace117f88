// Conditions: filters over the rows of one table, built by Eq, Ge, Gt, Le,
// Lt, Like, Not and And and asked with Match.
//
// A comparison reads one column of an encoded row in place: the first master
// column of that name (dropped ones included), at its offset under the row's
// own schema version, read by the condition's type code, which is the
// caller's and need not be the column's own. A row that does not hold the
// column, or is too short for it, does not pass; no condition reports an
// error. Integer columns compare as unsigned numbers of the type's width, so
// a stored -1 of a signed column is the largest value.
//
// Conditions are immutable once made and keep no state, so one condition may
// be shared by any number of queries and threads. They are handed around as
// ConditionPtr; a null ConditionPtr inside And counts as "every row passes".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "DB/core/schema.h"
#include "DB/core/types/field_type.h"
#include "DB/core/util/bytes.h"

namespace orvl::core {

// The value a comparison compares with. The kind expected follows the type
// code: 1 uint8_t, 2 int16_t, 3 int32_t, 4 uint64_t, any other code a byte
// string (compared without its trailing zero bytes) or a text (compared as
// it is). A value of a kind that does not fit the code, or no value, never
// passes.
using ConditionValue =
    std::variant<std::monostate, std::uint8_t, std::int16_t, std::int32_t, std::uint64_t, util::Bytes, std::string>;

// True when `v` is of the kind that type code `type` expects.
bool ValueFitsType(const ConditionValue& v, types::FieldType type);

enum class ConditionKind : std::uint8_t { kEq, kGe, kGt, kLe, kLt, kLike, kNot, kAnd };

class Condition {
 public:
  virtual ~Condition() = default;

  ConditionKind kind() const { return kind_; }

  // The column names the condition reads, in order, repeats kept.
  virtual std::vector<std::string> Fields() const = 0;

  // True when `row` (an encoded row: version byte, then the fields of that
  // version; no row id) passes, read under `schema`, the schema of the table
  // the row belongs to.
  virtual bool Match(util::ByteView row, const Schema& schema) const = 0;

 protected:
  explicit Condition(ConditionKind kind) : kind_(kind) {}

 private:
  ConditionKind kind_;
};

using ConditionPtr = std::shared_ptr<const Condition>;

// Eq, Ge, Gt, Le and Lt: column `field` against `value`, read by `type`.
//
// Eq: types 1 to 4 compare the number; other types compare the stored bytes
// without their trailing zeros with the value. Gt and Lt pass for types 2,
// 3 and 4 only; Ge and Le are Gt or Lt or Eq for those and Eq for the rest.
class CompareCondition final : public Condition {
 public:
  CompareCondition(ConditionKind kind, std::string field, ConditionValue value, types::FieldType type);

  const std::string& field() const { return field_; }
  const ConditionValue& value() const { return value_; }
  types::FieldType type() const { return type_; }

  std::vector<std::string> Fields() const override { return {field_}; }
  bool Match(util::ByteView row, const Schema& schema) const override;

 private:
  std::string field_;
  ConditionValue value_;
  types::FieldType type_;
};

// Like: column `field`, read by its own type code at its full width without
// trailing zero bytes (an integer column as its big-endian bytes), matched
// against `pattern` (see like_match.h). A dropped column passes no row.
// Without case sensitivity both sides are lower-cased first (simple Unicode
// lower case, independent of the locale).
class LikeCondition final : public Condition {
 public:
  LikeCondition(std::string field, std::string pattern, bool case_sensitive);

  const std::string& field() const { return field_; }
  const std::string& pattern() const { return pattern_; }
  bool case_sensitive() const { return case_sensitive_; }
  // The pattern lower-cased (simple Unicode lower case); empty when the
  // condition is case-sensitive.
  const std::string& lower_pattern() const { return lower_pattern_; }

  std::vector<std::string> Fields() const override { return {field_}; }
  bool Match(util::ByteView row, const Schema& schema) const override;

 private:
  std::string field_;
  std::string pattern_;
  std::string lower_pattern_;  // the pattern lower-cased, for case-blind matching
  bool case_sensitive_;
};

// Not: passes exactly the rows its member does not pass; Not of null passes
// none.
class NotCondition final : public Condition {
 public:
  explicit NotCondition(ConditionPtr cond) : Condition(ConditionKind::kNot), cond_(std::move(cond)) {}

  const ConditionPtr& cond() const { return cond_; }

  std::vector<std::string> Fields() const override;
  bool Match(util::ByteView row, const Schema& schema) const override;

 private:
  ConditionPtr cond_;
};

// And: passes when every member passes, asking them in order and stopping
// at the first that fails; with no members every row passes.
class AndCondition final : public Condition {
 public:
  explicit AndCondition(std::vector<ConditionPtr> conditions)
      : Condition(ConditionKind::kAnd), conditions_(std::move(conditions)) {}

  const std::vector<ConditionPtr>& conditions() const { return conditions_; }

  std::vector<std::string> Fields() const override;
  bool Match(util::ByteView row, const Schema& schema) const override;

 private:
  std::vector<ConditionPtr> conditions_;
};

ConditionPtr Eq(std::string field, ConditionValue value, types::FieldType type);
ConditionPtr Ge(std::string field, ConditionValue value, types::FieldType type);
ConditionPtr Gt(std::string field, ConditionValue value, types::FieldType type);
ConditionPtr Le(std::string field, ConditionValue value, types::FieldType type);
ConditionPtr Lt(std::string field, ConditionValue value, types::FieldType type);
// A case-sensitive Like; build a LikeCondition directly for a case-blind one.
ConditionPtr Like(std::string field, std::string pattern);
ConditionPtr Not(ConditionPtr cond);
ConditionPtr And(std::vector<ConditionPtr> conditions);
template <typename... Conds>
ConditionPtr And(Conds... conds) {
  return And(std::vector<ConditionPtr>{std::move(conds)...});
}

}  // namespace orvl::core
