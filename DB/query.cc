// Building engine queries from where, order, offset and limit clauses.
#include "DB/query.h"

#include <array>

namespace orvl::DB {

namespace {

// Translates the collected clauses into an engine query. BuildCoreQuery hands each where clause to
// BuildCondition, which looks up the column's type, resolves the operator word, converts the value
// and picks the engine condition; the joined result is set before orderings, limit and offset. The
// stored clauses are only read, so a query can be built repeatedly.
enum class Op { kEq, kNe, kGt, kGe, kLt, kLe, kLike };

Op ParseOp(std::string_view w) {
  static constexpr std::array<std::pair<std::string_view, Op>, 15> kWords{{
      {"=", Op::kEq},   {"==", Op::kEq},  {"eq", Op::kEq},  {"!=", Op::kNe},   {"<>", Op::kNe},
      {">", Op::kGt},   {"gt", Op::kGt},  {">=", Op::kGe},  {"gte", Op::kGe},  {"ge", Op::kGe},
      {"<", Op::kLt},   {"lt", Op::kLt},  {"<=", Op::kLe},  {"lte", Op::kLe},  {"le", Op::kLe},
  }};
  if (w == "like") return Op::kLike;
  for (const auto& [word, op] : kWords) {
    if (word == w) return op;
  }
  return Op::kEq;
}

}  // namespace

core::ConditionPtr QueryBase::BuildCondition(const WhereClause& w) const {
  const types::FieldType ft = table_.FindFieldType(w.field);
  const Op op = ParseOp(w.op);
  // The text goes to the engine as written, without NormalizeCondValue. A value of another kind
  // falls through to the switch, whose default makes it an equality.
  if (op == Op::kLike) {
    if (const auto* text = std::get_if<std::string>(&w.value)) return core::Like(w.field, *text);
  }
  core::ConditionValue v = NormalizeCondValue(View(w.value), ft);
  switch (op) {
    case Op::kNe:
      return core::Not(core::Eq(w.field, std::move(v), ft));
    case Op::kGt:
      return core::Gt(w.field, std::move(v), ft);
    case Op::kGe:
      return core::Ge(w.field, std::move(v), ft);
    case Op::kLt:
      return core::Lt(w.field, std::move(v), ft);
    case Op::kLe:
      return core::Le(w.field, std::move(v), ft);
    default:
      return core::Eq(w.field, std::move(v), ft);
  }
}

core::Query QueryBase::BuildCoreQuery() const {
  core::Query q(*table_.CoreTable());
  core::ConditionPtr cond;
  for (const WhereClause& w : wheres_) {
    core::ConditionPtr c = BuildCondition(w);
    // The first condition stands alone; clauses a, b, c become And(And(a, b), c).
    cond = cond ? core::And(std::move(cond), std::move(c)) : std::move(c);
  }
  if (cond) q.Where(std::move(cond));
  for (const OrderClause& o : orders_) q.OrderBy(o.field, o.desc);
  if (limit_ > 0) q.Limit(limit_);
  if (offset_ > 0) q.Offset(offset_);
  return q;
}

}  // namespace orvl::DB
