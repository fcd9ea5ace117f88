/*
 * Runs a table's schema changes, row count saving and index creation, each public operation inside
 * an Op from Enter. A schema change builds a new Schema, which ApplySchema hands to StoreSchema
 * for writing and adopts only when that succeeds. Row counts take another path: SaveRowCounts
 * writes the catalogue record or marks it pending, and FlushRowCounts writes what is pending. Both
 * paths end in the same catalogue page, which holds the record and, right behind it, the first
 * schema segment.
 */
#include "DB/core/table.h"

#include <algorithm>
#include <memory>

#include "DB/core/catalogue_errors.h"
#include "DB/core/row_codec.h"
#include "DB/core/schema_store.h"

namespace orvl::core {

Table::Table(page::HandleDb* handle, TableInfo info, Schema schema, IndexMetaPage registry,
             page::PageId table_page_id, std::size_t table_start_offset,
             std::vector<page::PageId> overflow_pages)
    : handle_(handle),
      info_(info),
      schema_(std::move(schema)),
      registry_(std::move(registry)),
      table_page_id_(table_page_id),
      table_start_offset_(table_start_offset),
      overflow_pages_(std::move(overflow_pages)) {}

// Without a gate an empty Op stands in and no lock is taken, yet a dropped or damaged table is
// still refused. The gate is entered before `dropped_` is read, because a drop sets that flag
// under a write operation.
OpGate::Op Table::Enter(Access access) const {
  OpGate::Op op = gate_ != nullptr ? gate_->Enter(access) : OpGate::Op();
  if (dropped_) op.Refuse(ErrTableNotFound);
  if (!damage_.ok()) op.Refuse(damage_);
  return op;
}

std::optional<types::FieldType> Table::GetActiveFieldType(std::string_view name) const {
  // The Op needs a name: as a temporary it would end with this statement, and the schema would be
  // read outside the operation.
  const OpGate::Op op = Enter(Access::kRead);
  return schema_.GetActiveFieldType(name);
}

std::vector<std::string> Table::GetActiveFieldNames() const {
  const OpGate::Op op = Enter(Access::kRead);
  return schema_.GetActiveFieldNames();
}

std::uint64_t Table::TotalRows() const {
  const OpGate::Op op = Enter(Access::kRead);
  return info_.total_rows;
}

util::Status Table::AddField(const types::FieldInfo& f) {
  const OpGate::Op op = Enter(Access::kWrite);
  ORVL_RETURN_IF_ERROR(op.status());
  util::Result<Schema> next = schema_.WithField(f);
  if (!next.ok()) return next.status();
  return ApplySchema(*std::move(next));
}

// Other index kinds do not block a drop. A name that is no live column passes here, so DropField
// gets its ErrFieldNotFound from WithoutField. The key position is compared with the master list's
// size before it is used as a subscript.
util::Status Table::CheckNotRowKey(std::string_view name) const {
  const auto& fields = schema_.fields();
  for (const IndexMeta& m : registry_.metas()) {
    const bool keeps_rows = m.index_type == page::IndexType::kTime || m.index_type == page::IndexType::kPrimary;
    const std::optional<std::uint8_t> key = m.KeyField();
    if (keeps_rows && key && *key < fields.size() && !fields[*key].IsDropped() && fields[*key].field_name == name) {
      return ErrFieldIndexed;
    }
  }
  return util::Status();
}

util::Status Table::DropField(std::string_view name) {
  const OpGate::Op op = Enter(Access::kWrite);
  ORVL_RETURN_IF_ERROR(op.status());
  ORVL_RETURN_IF_ERROR(CheckNotRowKey(name));
  util::Result<Schema> next = schema_.WithoutField(name);
  if (!next.ok()) return next.status();
  return ApplySchema(*std::move(next));
}

util::Status Table::SetLiveColumns(std::span<const types::FieldInfo> cols) {
  const OpGate::Op op = Enter(Access::kWrite);
  ORVL_RETURN_IF_ERROR(op.status());
  // A live column absent from `cols` is about to be dropped. With a, b, c live and a, c, d given,
  // only b is checked.
  for (const std::string& live : schema_.GetActiveFieldNames()) {
    const bool kept = std::any_of(cols.begin(), cols.end(),
                                  [&](const types::FieldInfo& c) { return c.field_name == live; });
    if (!kept) ORVL_RETURN_IF_ERROR(CheckNotRowKey(live));
  }
  util::Result<Schema> next = schema_.WithLiveColumns(cols);
  if (!next.ok()) return next.status();
  // Both tests are needed. Going back from version 3 to version 1 leaves the count of versions
  // alone but changes the active number, and that must still be stored.
  if (next->active_version() == schema_.active_version() &&
      next->versions().size() == schema_.versions().size()) {
    return util::Status();  // the active version holds exactly these columns
  }
  return ApplySchema(*std::move(next));
}

util::Status Table::ApplySchema(Schema next) {
  const util::Bytes bytes = next.Serialize();
  const std::size_t capacity = SegmentCapacity(info_.field_allocate_size);
  if (capacity == 0 || bytes.size() > kMaxSchemaBytes) return ErrSchemaTooLarge;
  const std::size_t pages = OverflowPagesFor(bytes.size(), capacity);
  // Begins with all pages the table owns, even those the new schema does not need, so none is lost
  // when the chain is adopted. With a capacity of 58, 130 bytes need (130 - 1) / 58 = 2 pages; a
  // table that owns one gets one more.
  std::vector<page::PageId> chain = overflow_pages_;
  while (chain.size() < pages) chain.push_back(handle_->NewPage());

  // StoreSchema also sets the overflow ids in this copy, so `info_` stays as it was if the write
  // fails.
  TableInfo info = info_;
  info.field_count = static_cast<std::uint8_t>(next.fields().size());
  info.active_field_count = static_cast<std::uint8_t>(next.LiveFieldCount());
  util::Status s = StoreSchema(bytes, std::span(chain).first(pages), info);
  if (!s.ok()) {
    // Pages written before the failure go back to the schema in force.
    const util::Bytes old = schema_.Serialize();
    TableInfo old_info = info_;
    const std::size_t old_pages = std::min(OverflowPagesFor(old.size(), capacity), overflow_pages_.size());
    (void)StoreSchema(old, std::span(overflow_pages_).first(old_pages), old_info);
    // Only pages obtained by this call are given back; those before `overflow_pages_.size()`
    // belonged to the table already.
    if (handle_->CanFreePage()) {
      for (std::size_t i = overflow_pages_.size(); i < chain.size(); ++i) handle_->FreePage(chain[i]);
    }
    return s;
  }
  info_ = info;
  schema_ = std::move(next);
  // InsertRowWith's writers may keep what they derived from the schema while this number stays the
  // same, so it must move with each adoption.
  ++schema_stamp_;
  overflow_pages_ = std::move(chain);
  return util::Status();
}

util::Status Table::StoreSchema(util::ByteView bytes, std::span<const page::PageId> chain, TableInfo& info) {
  const std::uint16_t fas = info.field_allocate_size;
  const std::size_t capacity = SegmentCapacity(fas);
  const std::size_t area = table_start_offset_ + TableInfo::kSize;
  if (!util::Fits(page::kPageSize, area, fas)) return ErrPageCorrupt;
  // The catalogue page must be readable before any overflow page is
  // written; it is changed, in place, only after them.
  util::Result<page::PageRef> cat = handle_->Pin(table_page_id_);
  if (!cat.ok()) return cat.status();

  // Overflow pages hold nothing but this schema's segments: each is written
  // whole, from the last back, and the catalogue page that leads to them
  // goes last.
  for (std::size_t i = chain.size(); i-- > 0;) {
    // The catalogue page carries segment 0, so page i of the chain carries segment i + 1. For 130
    // bytes at a capacity of 58, page 1 takes 14 bytes from 116 and links to 0, then page 0 takes
    // 58 bytes from 58 and links to page 1. A chain longer than the bytes need would put `from`
    // past their end.
    const std::size_t from = (i + 1) * capacity;
    const page::PageId next = i + 1 < chain.size() ? chain[i + 1] : 0;
    page::PageRef overflow = handle_->PinNew(chain[i]);
    BuildOverflowPage(overflow.MarkDirty(), chain[i], fas,
                      bytes.subspan(from, std::min(capacity, bytes.size() - from)), next);
    // Released by hand so that an error is returned while the catalogue page is still unchanged.
    ORVL_RETURN_IF_ERROR(overflow.Release());
  }
  const page::PageId first = chain.empty() ? 0 : chain.front();
  info.first_overflow = first;
  info.last_overflow = chain.empty() ? 0 : chain.back();
  const util::MutableByteView page = cat->MarkDirty();
  WriteSegment(page.subspan(area, fas), bytes.first(std::min(bytes.size(), capacity)), first,
               first != 0 ? static_cast<std::uint16_t>(kOverflowSegmentOffset) : 0);
  // Must follow the two overflow assignments above, since the record is encoded with them.
  info.EncodeMutable(page.subspan(table_start_offset_, TableInfo::kSize));
  return cat->Release();
}

util::Status Table::SaveTableInfo() {
  // In the pool's copy of the page when it holds it: every row operation
  // comes here, and the record is a few bytes of the page.
  util::Result<page::PageRef> cat = handle_->Pin(table_page_id_);
  if (!cat.ok()) return cat.status();
  info_.EncodeMutable(util::MutableByteView(cat->MarkDirty()).subspan(table_start_offset_, TableInfo::kSize));
  return cat->Release();
}

util::Status Table::SaveRowCounts() {
  // After a flush, the first of three inserts writes the record, and the second and third only set
  // `counts_pending_`. Without a gate each call writes, as no flush can be counted on. If the
  // write fails, the flags stay as they were and the next call tries again.
  if (gate_ == nullptr || !counts_written_) {
    ORVL_RETURN_IF_ERROR(SaveTableInfo());
    counts_written_ = gate_ != nullptr;
    counts_pending_ = false;
    return util::Status();
  }
  counts_pending_ = true;
  return util::Status();
}

util::Status Table::FlushRowCounts() {
  if (counts_pending_) ORVL_RETURN_IF_ERROR(SaveTableInfo());
  counts_pending_ = false;
  // Cleared even when nothing was pending, so that the next row operation writes the record
  // itself.
  counts_written_ = false;
  return util::Status();
}

util::Result<IndexMeta> Table::CreateIndex(std::string_view name, page::IndexType kind,
                                           const std::vector<int>& positions) {
  const OpGate::Op op = Enter(Access::kWrite);
  ORVL_RETURN_IF_ERROR(op.status());
  if (positions.empty() || positions.size() > IndexMeta::kMaxFields) return ErrIndexFieldCount;
  std::vector<std::uint8_t> ids;
  for (int p : positions) {
    // The sign is tested before the cast, which would turn -1 into a huge number. A -1 from
    // FindFieldIndex for an unknown name therefore ends as ErrIndexFieldInvalid.
    if (p < 0 || static_cast<std::size_t>(p) >= schema_.fields().size() || schema_.fields()[p].IsDropped()) {
      return ErrIndexFieldInvalid;
    }
    ids.push_back(static_cast<std::uint8_t>(p));
  }
  // Checked before the build, so a refused name costs no pass over the stored rows.
  ORVL_RETURN_IF_ERROR(registry_.CheckNewIndex(name, ids));
  // Built before it is registered: an index that could not take every
  // stored row is never seen, so no plan ever reads a partial one.
  util::Result<page::PageId> entry = registry_.BuildIndex(kind, ids, schema_);
  if (!entry.ok()) return entry.status();
  return registry_.CreateIndex(name, kind, ids, *entry);
}

util::Bytes Table::SerializeRow(std::span<const types::FieldValue> values) const {
  const OpGate::Op op = Enter(Access::kRead);
  // The qualifier is required: inside the class the bare name finds this member and hides the free
  // function.
  return core::SerializeRow(schema_, values);
}

std::vector<types::FieldValue> Table::DeserializeRow(util::ByteView row) const {
  const OpGate::Op op = Enter(Access::kRead);
  return core::DeserializeRow(schema_, row);
}

std::optional<std::size_t> Table::GetVersionedOffset(util::ByteView row, std::size_t master_idx) const {
  const OpGate::Op op = Enter(Access::kRead);
  return core::GetVersionedOffset(schema_, row, master_idx);
}

int Table::FindFieldIndex(std::string_view name) const {
  const OpGate::Op op = Enter(Access::kRead);
  // Dropped columns are found too, so a position returned here does not prove that the column is
  // live.
  return schema_.FindFieldIndex(name);
}

std::size_t Table::CalcRowDataSize() const {
  const OpGate::Op op = Enter(Access::kRead);
  // Rows stored under older versions may have another length.
  return schema_.CalcRowDataSize();
}

}  // namespace orvl::core
