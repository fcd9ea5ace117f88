// Row operations of a table: encoding the row, choosing its row id, and
// keeping TotalRows and the catalogue record in step with the indexes.
#include <algorithm>

#include "DB/core/catalogue_errors.h"
#include "DB/core/row_codec.h"
#include "DB/core/table.h"

namespace orvl::core {

std::unique_lock<std::recursive_mutex> Table::Guard() const {
  return lock_ != nullptr ? std::unique_lock<std::recursive_mutex>(*lock_) : std::unique_lock<std::recursive_mutex>();
}

std::uint64_t Table::NextRowId() {
  auto g = Guard();
  return NextRowIdLocked();
}

std::uint64_t Table::NextRowIdLocked() {
  if (!next_row_id_) {
    // A file written before the record kept its highest id: the stored rows
    // still reachable from the indexes are all there is to go by.
    const std::uint64_t highest = info_.max_row_id != 0 ? info_.max_row_id : registry_.MaxStoredRowId();
    next_row_id_ = std::max(highest, info_.total_rows) + 1;
  }
  return *next_row_id_;
}

util::Result<std::uint64_t> Table::InsertRow(std::span<const types::FieldValue> values) {
  auto g = Guard();
  if (!registry_.HasRowIndex()) return ErrNoRowIndex;
  const std::uint64_t id = NextRowIdLocked();
  // Taken whether or not the insert succeeds: a failed insert may have left
  // the row on a data page, and no later row may share its id.
  next_row_id_ = id + 1;
  info_.max_row_id = id;
  const util::Bytes row = core::SerializeRow(schema_, values);
  if (util::Status s = registry_.InsertRow(schema_, id, row); !s.ok()) {
    (void)SaveTableInfo();  // the id stays taken across a reopen too
    return s;
  }
  ++info_.total_rows;
  (void)SaveTableInfo();  // the count is written again with the next change
  if (on_write_) on_write_();
  return id;
}

util::Result<std::vector<types::FieldValue>> Table::SearchByIndex(std::string_view index_name, util::ByteView key) {
  auto g = Guard();
  const std::optional<util::Bytes> stored = registry_.SearchByIndex(index_name, key, schema_);
  if (!stored || stored->size() < 8) return ErrFieldNotFound;
  return core::DeserializeRow(schema_, util::ByteView(*stored).subspan(8));
}

util::Status Table::DeleteRow(std::string_view index_name, util::ByteView key) {
  auto g = Guard();
  ORVL_RETURN_IF_ERROR(registry_.DeleteByKey(index_name, key, schema_));
  if (info_.total_rows > 0) --info_.total_rows;
  (void)SaveTableInfo();
  if (on_write_) on_write_();
  return util::Status();
}

util::Status Table::UpdateRow(std::string_view index_name, util::ByteView key,
                              std::span<const types::FieldValue> values) {
  auto g = Guard();
  const util::Bytes row = core::SerializeRow(schema_, values);
  const std::optional<util::Bytes> old = registry_.SearchByIndex(index_name, key, schema_);
  if (!old || old->size() < 8) return ErrFieldNotFound;
  const std::uint64_t id = util::LoadU64BE(*old, 0);
  ORVL_RETURN_IF_ERROR(registry_.UpdateByKey(row, id, *old, schema_));
  if (on_write_) on_write_();
  return util::Status();
}

}  // namespace orvl::core
