/*
 * Flattens a condition tree into nodes_ once, then evaluates it for each row by index. Build
 * resolves columns through ColumnOffsets and adds members before their parent, so the root is the
 * last node. Eval starts at the root and finds members through kids_ and column positions through
 * offsets_. A node that nothing sets up stays kNever and passes no row.
 */
#include "DB/core/row_filter.h"

#include "DB/core/row_codec.h"

namespace orvl::core {

RowFilter::RowFilter(const Condition* cond, const Schema& schema) : schema_(&schema) {
  if (cond != nullptr) root_ = static_cast<std::ptrdiff_t>(Build(cond));
}

std::optional<std::size_t> RowFilter::ColumnOffsets(const std::string& field, int* pos) {
  *pos = schema_->FindFieldIndex(field);
  if (*pos < 0) return std::nullopt;
  Offsets& by_version = offsets_.emplace_back();
  by_version.fill(0);
  std::array<bool, 256> seen{};
  // A row is read under the first version of its number, as GetVersion
  // finds it.
  for (const SchemaVersion& v : schema_->versions()) {
    // Only the first version of a number counts, even if it lacks the column; its 0 then stands,
    // and a later version of that number must not replace it.
    if (seen[v.version]) continue;
    seen[v.version] = true;
    const std::optional<std::size_t> off = VersionedOffset(*schema_, v, static_cast<std::size_t>(*pos));
    if (off) by_version[v.version] = static_cast<std::uint32_t>(*off);
  }
  return offsets_.size() - 1;
}

std::size_t RowFilter::Build(const Condition* cond) {
  Node n;
  int pos = -1;
  if (const auto* c = dynamic_cast<const CompareCondition*>(cond)) {
    const std::optional<std::size_t> offsets = ColumnOffsets(c->field(), &pos);
    n.compare = PrepareCompare(c->kind(), c->type(), c->value());
    // A comparison that no outcome passes, or on a column the table lacks,
    // passes no row.
    if (offsets && n.compare.pass != 0) {
      n.op = Op::kCompare;
      n.offsets = *offsets;
    }
  } else if (const auto* l = dynamic_cast<const LikeCondition*>(cond)) {
    if (const std::optional<std::size_t> offsets = ColumnOffsets(l->field(), &pos)) {
      n.op = Op::kLike;
      n.like = l;
      n.type = schema_->fields()[static_cast<std::size_t>(pos)].field_type;
      n.offsets = *offsets;
    }
  } else if (const auto* no = dynamic_cast<const NotCondition*>(cond)) {
    // Not of nothing passes no row.
    if (no->cond() != nullptr) {
      // The member is built before kids_.size() is read, because building it may itself add to
      // kids_.
      const std::size_t member = Build(no->cond().get());
      n.op = Op::kNot;
      n.first = kids_.size();
      n.count = 1;
      kids_.push_back(member);
    }
  } else if (const auto* a = dynamic_cast<const AndCondition*>(cond)) {
    // Members are built first, then listed together; a null member passes.
    std::vector<std::size_t> members;
    for (const ConditionPtr& m : a->conditions()) {
      if (m) members.push_back(Build(m.get()));
    }
    n.op = Op::kAnd;
    // Taken after all members are built, so this node's entries lie side by side. For And(a,
    // And(b, c)) the inner node 3 lists 1, 2 at first 0, and the outer one lists 0, 3 at first 2.
    n.first = kids_.size();
    n.count = members.size();
    kids_.insert(kids_.end(), members.begin(), members.end());
  } else {
    n.op = Op::kAsk;
    n.ask = cond;
  }
  nodes_.push_back(n);
  return nodes_.size() - 1;
}

bool RowFilter::Eval(std::size_t node, util::ByteView row) const {
  const Node& n = nodes_[node];
  switch (n.op) {
    case Op::kNever: return false;
    case Op::kCompare: {
      const std::uint32_t off = OffsetIn(n, row);
      return off != 0 && ComparePrepared(n.compare, row, off);
    }
    case Op::kLike: {
      const std::uint32_t off = OffsetIn(n, row);
      return off != 0 &&
             LikeAt(row, off, n.type, n.like->pattern(), n.like->lower_pattern(), n.like->case_sensitive(), scratch_);
    }
    // A comparison on a column that the row's version does not hold is false, so its Not passes
    // the row.
    case Op::kNot: return !Eval(kids_[n.first], row);
    case Op::kAnd:
      for (std::size_t i = 0; i < n.count; ++i) {
        if (!Eval(kids_[n.first + i], row)) return false;
      }
      // An And without members, or with null ones only, gets here and passes every row.
      return true;
    case Op::kAsk: return n.ask->Match(row, *schema_);
  }
  return false;
}

}  // namespace orvl::core
