#include "DB/core/table.h"

#include <memory>

#include "DB/core/catalogue_errors.h"
#include "DB/core/row_codec.h"
#include "DB/core/schema_store.h"

namespace orvl::core {

Table::Table(page::HandleDb* handle, TableInfo info, Schema schema, IndexMetaPage registry,
             page::PageId table_page_id, std::size_t table_start_offset)
    : handle_(handle),
      info_(info),
      schema_(std::move(schema)),
      registry_(std::move(registry)),
      table_page_id_(table_page_id),
      table_start_offset_(table_start_offset) {}

OpGate::Op Table::Enter() const {
  OpGate::Op op = gate_ != nullptr ? gate_->Enter() : OpGate::Op();
  if (dropped_) op.Refuse(ErrTableNotFound);
  return op;
}

std::optional<types::FieldType> Table::GetActiveFieldType(std::string_view name) const {
  const OpGate::Op op = Enter();
  return schema_.GetActiveFieldType(name);
}

std::vector<std::string> Table::GetActiveFieldNames() const {
  const OpGate::Op op = Enter();
  return schema_.GetActiveFieldNames();
}

std::uint64_t Table::TotalRows() const {
  const OpGate::Op op = Enter();
  return info_.total_rows;
}

util::Status Table::AddField(const types::FieldInfo& f) {
  const OpGate::Op op = Enter();
  ORVL_RETURN_IF_ERROR(op.status());
  util::Result<Schema> next = schema_.WithField(f);
  if (!next.ok()) return next.status();
  return ApplySchema(*std::move(next));
}

util::Status Table::DropField(std::string_view name) {
  const OpGate::Op op = Enter();
  ORVL_RETURN_IF_ERROR(op.status());
  const auto& fields = schema_.fields();
  for (const IndexMeta& m : registry_.metas()) {
    const bool keeps_rows = m.index_type == page::IndexType::kTime || m.index_type == page::IndexType::kPrimary;
    const std::optional<std::uint8_t> key = m.KeyField();
    if (keeps_rows && key && *key < fields.size() && !fields[*key].IsDropped() && fields[*key].field_name == name) {
      return ErrFieldIndexed;
    }
  }
  util::Result<Schema> next = schema_.WithoutField(name);
  if (!next.ok()) return next.status();
  return ApplySchema(*std::move(next));
}

util::Status Table::ApplySchema(Schema next) {
  const util::Bytes bytes = next.Serialize();
  const std::uint16_t fas = info_.field_allocate_size;
  const std::size_t capacity = SegmentCapacity(fas);
  if (bytes.size() > kMaxSchemaSegments * capacity) return ErrSchemaTooLarge;
  const std::size_t area = table_start_offset_ + TableInfo::kSize;
  if (!util::Fits(page::kPageSize, area, fas)) return ErrPageCorrupt;

  auto cat = std::make_unique<page::PageBuf>();
  ORVL_RETURN_IF_ERROR(handle_->ReadPage(table_page_id_, *cat));

  TableInfo info = info_;
  info.field_count = static_cast<std::uint8_t>(next.fields().size());
  info.active_field_count = static_cast<std::uint8_t>(next.LiveFieldCount());
  const util::ByteView all(bytes);
  const util::ByteView first = all.first(std::min(bytes.size(), capacity));
  page::PageId overflow = 0;
  if (bytes.size() > capacity) {
    // The overflow page holds nothing but this table's second segment, so
    // it is written whole and saved before the segment that links to it:
    // until the catalogue page follows, the old schema stays intact.
    overflow = info.last_overflow != 0 ? info.last_overflow : handle_->NewPage();
    info.first_overflow = info.last_overflow = overflow;
    auto img = std::make_unique<page::PageBuf>();
    BuildOverflowPage(*img, overflow, fas, all.subspan(capacity));
    ORVL_RETURN_IF_ERROR(handle_->SavePage(overflow, *img));
  }
  WriteSegment(util::MutableByteView(*cat).subspan(area, fas), first, overflow,
               overflow != 0 ? static_cast<std::uint16_t>(kOverflowSegmentOffset) : 0);
  info.EncodeMutable(util::MutableByteView(*cat).subspan(table_start_offset_, TableInfo::kSize));
  ORVL_RETURN_IF_ERROR(handle_->SavePage(table_page_id_, *cat));

  info_ = info;
  schema_ = std::move(next);
  return util::Status();
}

util::Status Table::SaveTableInfo() {
  page::PageBuf* cat = cat_scratch_.get();
  ORVL_RETURN_IF_ERROR(handle_->ReadPage(table_page_id_, *cat));
  info_.EncodeMutable(util::MutableByteView(*cat).subspan(table_start_offset_, TableInfo::kSize));
  return handle_->SavePage(table_page_id_, *cat);
}

util::Result<IndexMeta> Table::CreateIndex(std::string_view name, page::IndexType kind,
                                           const std::vector<int>& positions) {
  const OpGate::Op op = Enter();
  ORVL_RETURN_IF_ERROR(op.status());
  if (positions.empty() || positions.size() > IndexMeta::kMaxFields) return ErrIndexFieldCount;
  std::vector<std::uint8_t> ids;
  for (int p : positions) {
    if (p < 0 || static_cast<std::size_t>(p) >= schema_.fields().size() || schema_.fields()[p].IsDropped()) {
      return ErrIndexFieldInvalid;
    }
    ids.push_back(static_cast<std::uint8_t>(p));
  }
  if (registry_.FindIndex(name) != nullptr) return ErrIndexExists;
  // Built before it is registered: an index that could not take every
  // stored row is never seen, so no plan ever reads a partial one.
  util::Result<page::PageId> entry = registry_.BuildIndex(kind, ids, schema_);
  if (!entry.ok()) return entry.status();
  return registry_.CreateIndex(name, kind, ids, *entry);
}

util::Bytes Table::SerializeRow(std::span<const types::FieldValue> values) const {
  return core::SerializeRow(schema_, values);
}

std::vector<types::FieldValue> Table::DeserializeRow(util::ByteView row) const {
  return core::DeserializeRow(schema_, row);
}

std::optional<std::size_t> Table::GetVersionedOffset(util::ByteView row, std::size_t master_idx) const {
  return core::GetVersionedOffset(schema_, row, master_idx);
}

}  // namespace orvl::core
