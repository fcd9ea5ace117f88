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
// The row of the schema's active version before its columns are written:
// the version byte and zeros.
util::Bytes EmptyRow(const Schema& schema);
// The same into `row`, whose room is reused.
void ResetToEmptyRow(const Schema& schema, util::Bytes& row);
// SerializeRow's columns written into `row`, an EmptyRow of the schema;
// nothing for an active version the schema does not hold.
void SerializeRowInto(const Schema& schema, std::span<const types::FieldValue> values, util::MutableByteView row);

// The live columns of `row` under the version its first byte names, in the
// version's order. An empty row or an unknown version gives an empty list;
// dropped columns, and columns the row does not hold whole, are left out.
std::vector<types::FieldValue> DeserializeRow(const Schema& schema, util::ByteView row);

// Where master column `master_idx` begins inside `row`, by the row's own
// version; none for an empty row, an unknown version or a column that the
// version does not hold.
std::optional<std::size_t> GetVersionedOffset(const Schema& schema, util::ByteView row, std::size_t master_idx);

// Where master column `master_idx` begins inside rows of `version`, one of
// the schema's versions; none when the version does not hold it.
std::optional<std::size_t> VersionedOffset(const Schema& schema, const SchemaVersion& version, std::size_t master_idx);

// The live columns of `row` that DeserializeRow gives and `wanted` accepts
// (by master position), in the version's order, into `out` (cleared first).
template <typename Wanted>
void DeserializeColumns(const Schema& schema, util::ByteView row, Wanted&& wanted, std::vector<types::FieldValue>& out);

template <typename Wanted>
void DeserializeColumns(const Schema& schema, util::ByteView row, Wanted&& wanted, std::vector<types::FieldValue>& out) {
  out.clear();
  if (row.empty()) return;
  const SchemaVersion* v = schema.GetVersion(row[0]);
  if (v == nullptr) return;
  std::size_t offset = 1;
  for (std::uint8_t p : v->field_indices) {
    const types::FieldInfo& f = schema.fields()[p];
    const std::size_t size = schema.GetFieldSize(p);
    if (!f.IsDropped() && util::Fits(row.size(), offset, size) && wanted(p)) {
      out.push_back({f.field_name, types::ReadFieldValue(f.LiveType(), row.subspan(offset, size))});
    }
    offset += size;
  }
}

}  // namespace orvl::core
