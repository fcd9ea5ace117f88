/*
 * Keeps the catalogue pages on disk and the tables in memory in step. Init comes before Create: it
 * walks the chain, turns live records into tables through LoadTable and leaves last_page_id_ where
 * Create appends. Create and LoadTable both end in Adopt, which puts the table in tables_, the
 * list that Find searches. Drop marks the record on disk, then moves the table to dropped_.
 */
#include "DB/core/table_page.h"

#include <algorithm>
#include <unordered_set>

#include "DB/core/catalogue_errors.h"
#include "DB/core/empty_page.h"
#include "DB/core/record_chain.h"
#include "DB/core/schema_store.h"

namespace orvl::core {

namespace {
constexpr std::size_t kMinFieldAllocateSize = 256;

void KeepFirst(util::Status& first, const util::Status& s) {
  if (first.ok() && !s.ok()) first = s;
}
}  // namespace

// Three columns with 5-byte names give s = 1 + 3 * 7 = 22, and 44 is raised to 256; ten with
// 12-byte names give s = 141, so 282 bytes.
std::size_t TablePage::FieldAllocateSize(std::span<const types::FieldInfo> fields) {
  std::size_t s = 1;
  for (const types::FieldInfo& f : fields) s += f.field_name.size() + 2;
  return std::max(2 * s, kMinFieldAllocateSize);
}

util::Status TablePage::InitHeader(page::PageId id) {
  return SaveEmptyPage(handle_, id, page::PageType::kCatalogue);
}

util::Status TablePage::Init(page::PageId first) {
  hdr_ = page::PageHdr{.type = static_cast<std::uint8_t>(page::PageType::kCatalogue), .page_id = first};
  last_page_id_ = first;
  tables_.clear();
  if (first == 0) return util::Status();

  util::Status status;
  auto buf = std::make_unique<page::PageBuf>();
  std::unordered_set<page::PageId> seen;
  for (page::PageId id = first; id != 0;) {
    if (!seen.insert(id).second) {
      KeepFirst(status, ErrPageCorrupt);
      break;
    }
    // Set before the read, so an unreadable page stays the append target: Create then reports its
    // read error instead of linking a new page behind an earlier one.
    last_page_id_ = id;
    util::Status read = handle_->ReadPage(id, *buf);
    if (!read.ok()) {
      KeepFirst(status, read);
      break;
    }
    const page::PageHdr h = page::PageHdr::Decode(*buf);
    if (id == first) hdr_ = h;
    const std::size_t end = std::min<std::size_t>(h.use_size, page::kPageSize);
    std::size_t off = kHdrSize;
    while (off + kTableInfoSize <= end) {
      const TableInfo info = TableInfo::Decode(util::ByteView(*buf).subspan(off, kTableInfoSize));
      if (!info.IsDropped()) KeepFirst(status, LoadTable(id, *buf, off, info));
      // Dropped and unloadable records are stepped over by their own area size too: a record at 20
      // with a 256-byte area puts the next at 20 + 80 + 256 = 356.
      off += kTableInfoSize + info.field_allocate_size;
    }
    id = h.next_page;
  }
  return status;
}

util::Status TablePage::LoadTable(page::PageId id, page::ConstPageView page, std::size_t offset,
                                  const TableInfo& info) {
  const std::size_t area = offset + kTableInfoSize;
  util::Result<StoredSchema> stored = ReadSchemaBytes(handle_, id, page, area, info.field_allocate_size);
  if (!stored.ok()) return stored.status();
  // The chain runs from the overflow page the record names first to the one
  // it names last, or there is none when the record names none (a schema
  // never shrinks back). Anything else is damage, and a later schema write
  // must not follow it to a page that belongs to something else.
  const std::vector<page::PageId>& chain = stored->overflow_pages;
  if ((chain.empty() ? 0 : chain.front()) != info.first_overflow ||
      (chain.empty() ? 0 : chain.back()) != info.last_overflow) {
    return ErrSchemaCorrupt;
  }
  util::Result<Schema> schema = Schema::Parse(stored->bytes);
  if (!schema.ok()) return schema.status();

  IndexMetaPage registry(handle_);
  util::Status reg = registry.Init(info.first_index_id);
  // The registry's status is returned only after the table is adopted, so an error there does not
  // lose the table.
  Adopt(std::make_shared<Table>(handle_, info, *std::move(schema), std::move(registry), id, offset, chain));
  return reg;
}

util::Result<Table*> TablePage::Create(std::string_view name, std::vector<types::FieldInfo> fields) {
  if (name.size() > TableInfo::kNameSize) return ErrTableNameTooLong;
  // The stored name is read up to its first zero byte: "ab\0cd" would be
  // stored as "ab" and never be found under the name it was created with.
  if (name.find('\0') != std::string_view::npos) return ErrTableNameZeroByte;
  if (Find(name) != nullptr) return ErrTableExists;
  util::Result<Schema> schema = Schema::ForNewTable(std::move(fields));
  if (!schema.ok()) return schema.status();
  const std::size_t fas = FieldAllocateSize(schema->fields());
  // Compared in full width, before the 16-bit casts below could cut the size down to a smaller
  // one.
  if (fas > kMaxFieldAllocateSize) return ErrFieldAllocateTooLarge;

  // A new table's schema always fits its schema area: the area is at least
  // twice the bytes of the names and their lengths.
  const util::Bytes schema_bytes = schema->Serialize();
  if (schema_bytes.size() > SegmentCapacity(static_cast<std::uint16_t>(fas))) return ErrSchemaTooLarge;

  const std::size_t need = kTableInfoSize + fas;
  auto buf = std::make_unique<page::PageBuf>();
  util::Result<AppendSpot> spot = PrepareAppend(handle_, last_page_id_, page::PageType::kCatalogue, need, *buf);
  if (!spot.ok()) return spot.status();
  last_page_id_ = spot->page;
  const std::size_t off = spot->offset;

  TableInfo info;
  info.SetName(name);
  info.field_count = info.active_field_count = static_cast<std::uint8_t>(schema->fields().size());
  info.row_size = static_cast<std::uint16_t>(types::CalcRowSize(schema->fields()));
  info.field_allocate_size = static_cast<std::uint16_t>(fas);

  // Each chain starts as one page, so first and last are equal. The pages are saved before the
  // record that names them: a failure here returns with no record written and tables_ unchanged.
  info.first_data = info.last_data = handle_->NewPage();
  ORVL_RETURN_IF_ERROR(SaveEmptyPage(handle_, info.first_data, page::PageType::kData));
  info.first_heap = info.last_heap = handle_->NewPage();
  ORVL_RETURN_IF_ERROR(SaveEmptyPage(handle_, info.first_heap, page::PageType::kHeap));
  IndexMetaPage registry(handle_);
  info.first_index_id = info.last_index_id = handle_->NewPage();
  ORVL_RETURN_IF_ERROR(registry.Create(info.first_index_id));

  info.Encode(util::MutableByteView(*buf).subspan(off, kTableInfoSize));
  WriteSegment(util::MutableByteView(*buf).subspan(off + kTableInfoSize, fas), schema_bytes, 0, 0);
  ORVL_RETURN_IF_ERROR(FinishAppend(handle_, *spot, need, *buf));

  // No overflow chain is passed: the capacity check above made sure the schema fits its own area,
  // and the record's overflow ids are still 0.
  return Adopt(std::make_shared<Table>(handle_, info, *std::move(schema), std::move(registry), spot->page, off));
}

// The returned pointer is to the Table itself, not into the vector, so it survives growth of
// tables_ and the move to dropped_.
Table* TablePage::Adopt(std::shared_ptr<Table> t) {
  t->SetGate(gate_);
  tables_.push_back(std::move(t));
  return tables_.back().get();
}

Table* TablePage::Find(std::string_view name) const {
  for (const auto& t : tables_) {
    if (!t->info().IsDropped() && t->Name() == name) return t.get();
  }
  return nullptr;
}

util::Status TablePage::FlushRowCounts() {
  util::Status first;
  // The flush is evaluated as an argument, so it runs for each table even after an earlier error.
  for (const auto& t : tables_) KeepFirst(first, t->FlushRowCounts());
  return first;
}

util::Status TablePage::Drop(std::string_view name) {
  auto it = std::find_if(tables_.begin(), tables_.end(),
                         [&](const auto& t) { return !t->info().IsDropped() && t->Name() == name; });
  if (it == tables_.end()) return ErrTableNotFound;
  Table& t = **it;
  // The dropped record keeps the counts of its last row operation.
  ORVL_RETURN_IF_ERROR(t.FlushRowCounts());
  // Disk comes first: if the edit fails, the table stays live in memory too. Or-ing in bit 7
  // leaves the other flag bits as they are.
  ORVL_RETURN_IF_ERROR(handle_->EditInPlace(t.table_page_id(), [&](page::PageView cat) {
    cat[t.table_start_offset() + TableInfo::kFlagOffset] |= 0x80;
    return true;
  }));
  (*it)->MarkDropped();
  // Moved before the erase, which could otherwise destroy a Table that callers of Find still point
  // to.
  dropped_.push_back(std::move(*it));
  tables_.erase(it);
  return util::Status();
}

}  // namespace orvl::core
