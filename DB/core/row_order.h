// The in-memory order of query results: rows (lists of FieldValue) by one
// or more columns, each ascending or descending.
//
// Values compare by kind: unsigned 8- and 64-bit integers unsigned, signed
// 16- and 32-bit integers signed, byte strings as unsigned bytes. A row that
// lacks an ordering column (a row of an older schema version) sorts before
// every row that holds it, as the smallest value, so the order stays a strict
// weak ordering; rows that tie on every column are left in their order by a
// stable sort.
#pragma once

#include <string>
#include <vector>

#include "DB/core/schema.h"
#include "DB/core/types/field_value.h"

namespace orvl::core {

using Row = std::vector<types::FieldValue>;

struct SortField {
  std::string field;  // column name, compared byte for byte
  bool descending = false;
};

// The value of the first entry of `row` named `name`, or nullptr.
const types::Value* FindFieldValue(const Row& row, std::string_view name);

// -1, 0 or 1: `a` against `b`, two values of one column. Values of
// different kinds order by kind, so the result is always consistent.
int CompareFieldValues(const types::Value& a, const types::Value& b);

// The ordering of `sort_fields` over rows of `schema`'s table. Ordering
// columns the table never had are passed over.
class RowOrder {
 public:
  RowOrder(const Schema& schema, const std::vector<SortField>& sort_fields);

  // -1, 0 or 1: `a` against `b` under the ordering.
  int Compare(const Row& a, const Row& b) const;
  bool operator()(const Row& a, const Row& b) const { return Compare(a, b) < 0; }

 private:
  std::vector<SortField> fields_;  // only the columns the table has
};

}  // namespace orvl::core
