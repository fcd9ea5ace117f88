// RowFilter: a condition made ready for the rows of one table, for one run
// of many rows.
//
// Condition::Match finds its column by name and works out its offset under
// the row's schema version at every row. A RowFilter does that once: each
// comparison's column and its offset under every version of the schema, and
// each value in the form it is compared in, so a row costs a lookup by its
// version byte and the comparison of the bytes where they lie. It answers
// exactly as the condition's Match would under the same schema (conditions
// of kinds it does not know are asked themselves).
//
// A RowFilter refers to the condition and the schema it was made from, which
// must outlive it and not change while it is used. It keeps scratch space
// from row to row, so one filter serves one thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "DB/core/condition.h"
#include "DB/core/schema.h"
#include "DB/core/stored_compare.h"
#include "DB/core/util/bytes.h"

namespace orvl::core {

class RowFilter {
 public:
  // The filter of `cond` over rows of `schema`; a null `cond` passes every row.
  RowFilter(const Condition* cond, const Schema& schema);

  // Whether `row` (an encoded row, version byte first, no row id) passes.
  bool Match(util::ByteView row) const { return root_ < 0 || Eval(static_cast<std::size_t>(root_), row); }

 private:
  enum class Op : std::uint8_t { kNever, kCompare, kLike, kNot, kAnd, kAsk };

  // Where the column begins in rows of each version number; 0 when the
  // version is unknown or does not hold the column (no field begins at 0).
  using Offsets = std::array<std::uint32_t, 256>;

  struct Node {
    Op op = Op::kNever;
    PreparedCompare compare;  // kCompare
    types::FieldType type = 0;  // kLike: the column's own code
    const LikeCondition* like = nullptr;
    std::size_t offsets = 0;        // kCompare, kLike: index into offsets_
    std::size_t first = 0, count = 0;  // kNot, kAnd: members in kids_
    const Condition* ask = nullptr;    // kAsk
  };

  // Adds the node of `cond` and its members; its index.
  std::size_t Build(const Condition* cond);
  // The offsets of master column `field`, or none when the table lacks it.
  std::optional<std::size_t> ColumnOffsets(const std::string& field, int* pos);
  bool Eval(std::size_t node, util::ByteView row) const;
  // The column's offset in `row`, 0 when the row does not hold it.
  std::uint32_t OffsetIn(const Node& n, util::ByteView row) const {
    return row.empty() ? 0 : offsets_[n.offsets][row[0]];
  }

  const Schema* schema_;
  std::vector<Node> nodes_;
  std::vector<std::size_t> kids_;
  std::vector<Offsets> offsets_;
  std::ptrdiff_t root_ = -1;
  mutable std::string scratch_;  // a case-blind Like's lower-cased text, kept from row to row
};

}  // namespace orvl::core
