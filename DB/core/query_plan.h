// Query planning: which index a query reads, and over which key range. The
// range only narrows what is read: every row read is still tested against
// the whole condition, so a damaged or stale index can give fewer rows,
// never a wrong one.
//
// An index's keys are its first column as rows store it (integers
// big-endian, byte columns zero filled to their width), compared as unsigned
// byte strings. A comparison on the column becomes a bound only when its key
// selects exactly the rows the comparison selects, so a query answers the
// same over an index as over a full scan: values of another kind or type
// than the column's, byte values longer than the column and text values
// with trailing zero bytes give no bound. Indexes whose
// key column is dropped are never used (their keys would be empty).
//
// Planning reads the table's schema and index registry and no page; the
// plan refers to the registry's records and is valid until the registry
// changes. Not thread-safe beyond what the table allows.
#pragma once

#include <optional>
#include <string>

#include "DB/core/condition.h"
#include "DB/core/index/index_handler.h"
#include "DB/core/index_meta.h"
#include "DB/core/table.h"
#include "DB/core/types/field_type.h"
#include "DB/core/util/bytes.h"

namespace orvl::core {

// A key range of an index.
struct KeyRange {
  std::optional<util::Bytes> start;  // none: open below
  std::optional<util::Bytes> end;    // none: open above
  bool start_inclusive = true;
  bool end_inclusive = true;

  bool HasBound() const { return start.has_value() || end.has_value(); }
};

// The index key of `value` for a column of type code `type`: the code's
// registry size in bytes (0 for an unknown code), zero filled, holding the
// integer big-endian or the front of the byte string. A value of a kind
// that does not fit the code leaves the key zero.
util::Bytes EncodeIndexKey(types::FieldType type, const ConditionValue& value);

// The key range that `cond` gives on column `column` of type code `type`
// (bit 7 clear). Comparisons on the column give bounds; And merges its
// members' bounds (the larger start and the smaller end win, and at equal
// keys the exclusive one); everything else gives no bound.
KeyRange CondToRange(const ConditionPtr& cond, const std::string& column, types::FieldType type);

struct ScanPlan {
  const IndexMeta* meta = nullptr;  // the chosen index's record in the registry
  index::IndexHandler* handler = nullptr;
  std::string column;  // the index's key column
  bool is_primary = false;  // kinds 1 and 2: range scans hand out stored rows
  KeyRange range;
};

// The plan for `cond` on `table`: the first live Time or Primary index whose
// column the condition bounds, else the first other bounded index in
// registry order, else none (a full scan). No condition: none.
std::optional<ScanPlan> BuildScanPlan(const Table& table, const ConditionPtr& cond);

// The first live Time or Primary index record, in registry order, or nullptr:
// the index a full scan walks and through which row ids resolve.
const IndexMeta* FirstRowIndex(const Table& table);

}  // namespace orvl::core
