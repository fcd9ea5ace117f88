// Row operations of a table: encoding the row, choosing its row id, and
// keeping TotalRows and the catalogue record in step with the indexes.
#include <algorithm>

#include "DB/core/catalogue_errors.h"
#include "DB/core/row_codec.h"
#include "DB/core/table.h"

namespace orvl::core {

// Only peeks: the id is not taken, so two calls with no insert between them give the same number.
// Any failure comes back as 0, which is not an id the table hands out, since ids start at 1. It
// enters for writing because the first call may fill in next_row_id_.
std::uint64_t Table::NextRowId() {
  const OpGate::Op op = Enter(Access::kWrite);
  if (!op.status().ok()) return 0;
  util::Result<std::uint64_t> id = NextRowIdLocked();
  return id.ok() ? *id : 0;
}

util::Result<std::uint64_t> Table::NextRowIdLocked() {
  if (!next_row_id_) {
    std::uint64_t highest = info_.max_row_id;
    if (highest == 0) {
      // A file written before the record kept its highest id: the stored
      // rows still reachable from the indexes are all there is to go by.
      util::Result<std::uint64_t> max = registry_.MaxStoredRowId();
      if (!max.ok()) return max.status();
      highest = *max;
    }
    // The row count is a lower bound as well: with a highest id of 7 and 9 rows counted the next
    // id is 10, with 12 and 5 it is 13. The result is cached, so the registry is asked at most
    // once per successful start.
    next_row_id_ = std::max(highest, info_.total_rows) + 1;
  }
  return *next_row_id_;
}

// Pins the highest id in the record while the rows that prove it are still stored. With rows 1 to
// 5 and no recorded maximum it records 5, so deleting row 5 cannot bring id 5 back after a reopen.
// In an empty table the next id is 1 and the field stays 0.
util::Status Table::KeepHighestRowId() {
  if (info_.max_row_id != 0) return util::Status();
  util::Result<std::uint64_t> next = NextRowIdLocked();
  if (!next.ok()) return next.status();
  info_.max_row_id = *next - 1;
  return util::Status();
}

util::Status Table::StampRowId(util::Bytes& row, std::uint64_t row_id) const {
  const IndexMeta* keeper = registry_.RowIndex();
  if (keeper == nullptr || keeper->index_type != page::IndexType::kPrimary) return util::Status();
  const std::optional<std::uint8_t> col = keeper->KeyField();
  if (!col || *col >= schema_.fields().size() || schema_.fields()[*col].LiveType() != types::kInt64) {
    return util::Status();
  }
  // A row with no room for the key column is left as it is, and that counts as success.
  const std::optional<std::size_t> off = core::GetVersionedOffset(schema_, row, *col);
  if (!off || !util::Fits(row.size(), *off, 8)) return util::Status();
  const std::uint64_t given = util::LoadU64BE(row, *off);
  // Zero means the caller gave no id. For row id 7, a column holding 0 or 7 ends up as 7, while 9
  // is refused.
  if (given != 0 && given != row_id) {
    return util::Status::Error(ErrRowIdMismatch, std::string(ErrRowIdMismatch.message) + ": column " +
                                                     schema_.fields()[*col].field_name + " holds " +
                                                     std::to_string(given) + ", the row id is " +
                                                     std::to_string(row_id));
  }
  util::StoreU64BE(row, *off, row_id);
  return util::Status();
}

util::Result<std::uint64_t> Table::InsertRow(std::span<const types::FieldValue> values) {
  return InsertRowWith([&](const NewRow& row) {
    core::SerializeRowInto(row.schema, values, row.bytes);
    return util::Status();
  });
}

util::Result<std::uint64_t> Table::InsertRowWith(RowWriter write) {
  const OpGate::Op op = Enter(Access::kWrite);
  ORVL_RETURN_IF_ERROR(op.status());
  if (!registry_.HasRowIndex()) return ErrNoRowIndex;
  util::Result<std::uint64_t> next = NextRowIdLocked();
  if (!next.ok()) return next.status();
  const std::uint64_t id = *next;
  // The buffer is a member reused by each insert, so a writer must not hold on to it after
  // returning.
  util::Bytes& row = insert_row_;
  core::ResetToEmptyRow(schema_, row);
  if (schema_.GetVersion(schema_.active_version()) != nullptr) {
    ORVL_RETURN_IF_ERROR(write(NewRow{schema_, schema_stamp_, id, row}));
  }
  // Failures up to here leave next_row_id_ alone, so the next insert gets the same id.
  ORVL_RETURN_IF_ERROR(StampRowId(row, id));
  // Taken whether or not the insert succeeds: a failed insert may have left
  // the row on a data page, and no later row may share its id.
  next_row_id_ = id + 1;
  info_.max_row_id = id;
  if (util::Status s = registry_.InsertRow(schema_, id, row); !s.ok()) {
    (void)SaveRowCounts();  // the id stays taken across a reopen too
    // The row count stays as it was and on_write_ is not called.
    return s;
  }
  ++info_.total_rows;
  (void)SaveRowCounts();  // the count is written again with the next change
  if (on_write_) on_write_();
  return id;
}

util::Result<std::vector<types::FieldValue>> Table::SearchByIndex(std::string_view index_name, util::ByteView key) {
  std::vector<types::FieldValue> values;
  ORVL_RETURN_IF_ERROR(
      SearchEncodedByIndex(index_name, key, [&](util::ByteView row) { values = core::DeserializeRow(schema_, row); }));
  return values;
}

util::Status Table::SearchEncodedByIndex(std::string_view index_name, util::ByteView key, RowReader read) {
  const OpGate::Op op = Enter(Access::kRead);
  ORVL_RETURN_IF_ERROR(op.status());
  util::Result<std::optional<util::Bytes>> found = registry_.SearchByIndex(index_name, key, schema_);
  if (!found.ok()) return found.status();
  const std::optional<util::Bytes>& stored = *found;
  // A stored record is the 8-byte row id followed by the row, so 20 bytes hold a 12-byte row.
  // Anything shorter than the id is reported as not found.
  if (!stored || stored->size() < 8) return ErrFieldNotFound;
  // The view points into `found`, which ends with this call, so the reader must copy what it wants
  // to keep.
  read(util::ByteView(*stored).subspan(8));
  return util::Status();
}

util::Status Table::DeleteRow(std::string_view index_name, util::ByteView key) {
  const OpGate::Op op = Enter(Access::kWrite);
  ORVL_RETURN_IF_ERROR(op.status());
  // Must come before the delete, which may remove the row with the highest id.
  ORVL_RETURN_IF_ERROR(KeepHighestRowId());
  ORVL_RETURN_IF_ERROR(registry_.DeleteByKey(index_name, key, schema_));
  // The count is unsigned, so taking one from 0 would wrap and push the next row id up with it.
  if (info_.total_rows > 0) --info_.total_rows;
  (void)SaveRowCounts();
  if (on_write_) on_write_();
  return util::Status();
}

util::Status Table::UpdateRow(std::string_view index_name, util::ByteView key,
                              std::span<const types::FieldValue> values) {
  return UpdateRowWith(index_name, key, [&](const NewRow& row) {
    core::SerializeRowInto(row.schema, values, row.bytes);
    return util::Status();
  });
}

util::Status Table::UpdateRowWith(std::string_view index_name, util::ByteView key, RowWriter write) {
  const OpGate::Op op = Enter(Access::kWrite);
  ORVL_RETURN_IF_ERROR(op.status());
  util::Result<std::optional<util::Bytes>> found = registry_.SearchByIndex(index_name, key, schema_);
  if (!found.ok()) return found.status();
  const std::optional<util::Bytes>& old = *found;
  if (!old || old->size() < 8) return ErrFieldNotFound;
  // The row keeps its id across an update; no new one is drawn.
  const std::uint64_t id = util::LoadU64BE(*old, 0);
  // Starts from an empty row, not the old one, so columns the writer leaves out are not carried
  // over.
  util::Bytes row = core::EmptyRow(schema_);
  if (schema_.GetVersion(schema_.active_version()) != nullptr) {
    ORVL_RETURN_IF_ERROR(write(NewRow{schema_, schema_stamp_, id, row}));
  }
  ORVL_RETURN_IF_ERROR(StampRowId(row, id));
  const bool unsettled = info_.max_row_id == 0;
  ORVL_RETURN_IF_ERROR(KeepHighestRowId());
  // An update leaves the row count alone, so the record is saved only when the highest id has just
  // been settled.
  if (unsettled) (void)SaveRowCounts();
  ORVL_RETURN_IF_ERROR(registry_.UpdateByKey(row, id, *old, schema_));
  if (on_write_) on_write_();
  return util::Status();
}

}  // namespace orvl::core
