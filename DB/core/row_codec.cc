/*
 * Turns column values into row bytes and back by walking a schema version's field list and adding
 * up field sizes from offset 1. Writing uses the active version, while reading takes the version
 * from the row's first byte. GetVersionedOffset finds that version for a single row and leaves the
 * arithmetic to VersionedOffset, which callers holding a version can use directly.
 */
#include "DB/core/row_codec.h"

#include <array>

namespace orvl::core {

util::Bytes EmptyRow(const Schema& schema) {
  util::Bytes row;
  ResetToEmptyRow(schema, row);
  return row;
}

void ResetToEmptyRow(const Schema& schema, util::Bytes& row) {
  row.assign(schema.CalcRowDataSize(), 0);
  row[0] = schema.active_version();
}

util::Bytes SerializeRow(const Schema& schema, std::span<const types::FieldValue> values) {
  util::Bytes row = EmptyRow(schema);
  SerializeRowInto(schema, values, row);
  return row;
}

void SerializeRowInto(const Schema& schema, std::span<const types::FieldValue> values, util::MutableByteView row) {
  const SchemaVersion* v = schema.GetVersion(schema.active_version());
  if (v == nullptr) return;

  // Which value each master column takes: the first one that names it.
  constexpr int kNone = -1;
  std::array<int, kMaxMasterFields + 1> value_of;
  value_of.fill(kNone);
  for (std::size_t i = 0; i < values.size(); ++i) {
    int pos = schema.FindFieldIndex(values[i].field_name);
    // Later values of the same name are ignored: for values named a, b, a, column a keeps index 0.
    if (pos >= 0 && value_of[pos] == kNone) value_of[pos] = static_cast<int>(i);
  }

  std::size_t offset = 1;
  for (std::uint8_t p : v->field_indices) {
    const std::size_t size = schema.GetFieldSize(p);
    if (value_of[p] != kNone) {
      types::WriteFieldValue(schema.fields()[p].LiveType(), values[value_of[p]].value,
                             util::MutableByteView(row).subspan(offset, size));
    }
    // The offset moves on even when the column got no value, which keeps the later columns in
    // place. With sizes 8 and 4 the second column begins at 9 either way.
    offset += size;
  }
}

std::vector<types::FieldValue> DeserializeRow(const Schema& schema, util::ByteView row) {
  std::vector<types::FieldValue> out;
  if (const SchemaVersion* v = row.empty() ? nullptr : schema.GetVersion(row[0])) out.reserve(v->field_indices.size());
  DeserializeColumns(schema, row, [](std::size_t) { return true; }, out);
  return out;
}

std::optional<std::size_t> GetVersionedOffset(const Schema& schema, util::ByteView row, std::size_t master_idx) {
  if (row.empty()) return std::nullopt;
  const SchemaVersion* v = schema.GetVersion(row[0]);
  if (v == nullptr) return std::nullopt;
  return VersionedOffset(schema, *v, master_idx);
}

std::optional<std::size_t> VersionedOffset(const Schema& schema, const SchemaVersion& version, std::size_t master_idx) {
  if (!version.offsets.empty()) {
    // An entry of 0 means the version lacks the column, since byte 0 of a row is its version byte.
    // Without a table the walk below works out the offset.
    if (master_idx >= version.offsets.size() || version.offsets[master_idx] == 0) return std::nullopt;
    return version.offsets[master_idx];
  }
  std::size_t offset = 1;
  for (std::uint8_t p : version.field_indices) {
    if (p == master_idx) return offset;
    offset += schema.GetFieldSize(p);
  }
  return std::nullopt;
}

}  // namespace orvl::core
