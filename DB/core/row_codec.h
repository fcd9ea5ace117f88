// The row codec: a table's rows as byte strings under its schema versions.
//
// A row is one version byte followed by the fields of that version back to
// back at their registry sizes, with no gaps, lengths or null marks. Rows are
// written under the active version and read under the version they carry,
// so rows written before a column was added or dropped stay readable. The
// codec keeps no state and never fails: missing values are written as zeros,
// and fields a row does not hold whole are left out when it is read.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "DB/core/schema.h"
#include "DB/core/types/field_value.h"

namespace orvl::core {

// The row for `values` under the schema's active version. For each column
// the first value whose name is that column's is written; values of unknown
// names are ignored, columns without a value stay zero.
util::Bytes SerializeRow(const Schema& schema, std::span<const types::FieldValue> values);

// The live columns of `row` under the version its first byte names, in the
// version's order. An empty row or an unknown version gives an empty list;
// dropped columns, and columns the row does not hold whole, are left out.
std::vector<types::FieldValue> DeserializeRow(const Schema& schema, util::ByteView row);

// Where master column `master_idx` begins inside `row`, by the row's own
// version; none for an empty row, an unknown version or a column that the
// version does not hold.
std::optional<std::size_t> GetVersionedOffset(const Schema& schema, util::ByteView row, std::size_t master_idx);

}  // namespace orvl::core
