#include "DB/core/table_page.h"

#include <algorithm>
#include <string>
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

  std::unordered_set<page::PageId> seen;
  for (page::PageId id = first; id != 0;) {
    if (!seen.insert(id).second) {
      return util::Status::Error(ErrPageCorrupt, "the catalogue's chain returns to page " + std::to_string(id));
    }
    last_page_id_ = id;
    util::Result<RecordPage> p = ReadChainPage(handle_, id, page::PageType::kCatalogue, "catalogue page");
    if (!p.ok()) return p.status();
    const page::PageHdr* h = &p->hdr;
    const page::ConstPageView buf = p->ref.bytes();
    if (id == first) hdr_ = *h;
    // Records lie back to back up to UseSize, each with its schema area: a
    // record that runs past it leaves the records behind it unknown.
    for (std::size_t off = kHdrSize; off < h->use_size;) {
      const bool head_fits = util::Fits(h->use_size, off, kTableInfoSize);
      const TableInfo info =
          head_fits ? TableInfo::Decode(util::ByteView(buf).subspan(off, kTableInfoSize)) : TableInfo{};
      if (!head_fits || !util::Fits(h->use_size, off + kTableInfoSize, info.field_allocate_size)) {
        return util::Status::Error(ErrPageCorrupt, "catalogue page " + std::to_string(id) + ": the record at " +
                                                       std::to_string(off) + " runs past its UseSize " +
                                                       std::to_string(h->use_size));
      }
      if (!info.IsDropped()) LoadTable(id, buf, off, info);
      off += kTableInfoSize + info.field_allocate_size;
    }
    id = h->next_page;
  }
  return util::Status();
}

util::Result<std::shared_ptr<Table>> TablePage::ReadTable(page::PageId id, page::ConstPageView page,
                                                          std::size_t offset, const TableInfo& info) {
  const std::size_t area = offset + kTableInfoSize;
  util::Result<StoredSchema> stored = ReadSchemaBytes(handle_, id, page, area, info.field_allocate_size);
  if (!stored.ok()) return stored.status();
  // The chain runs from the overflow page the record names first to the one
  // it names last, or there is none when the record names none (a schema
  // never shrinks back). Anything else is damage, and a later schema write
  // must not follow it to a page that belongs to something else.
  const std::vector<page::PageId>& chain = stored->overflow_pages;
  const page::PageId front = chain.empty() ? 0 : chain.front(), back = chain.empty() ? 0 : chain.back();
  if (front != info.first_overflow || back != info.last_overflow) {
    return util::Status::Error(
        ErrSchemaCorrupt, "the record names page " + std::to_string(info.first_overflow) +
                              " as its first schema overflow page and page " + std::to_string(info.last_overflow) +
                              " as its last, its schema " +
                              (chain.empty() ? std::string("has none")
                                             : "runs on through page " + std::to_string(front) + " to page " +
                                                   std::to_string(back)));
  }
  util::Result<Schema> schema = Schema::Parse(stored->bytes);
  if (!schema.ok()) return schema.status();

  // Every table is made with a registry page: without one it would read as
  // a table without rows.
  if (info.first_index_id == 0) return util::Status::Error(ErrPageCorrupt, "the record names no index registry page");
  IndexMetaPage registry(handle_);
  ORVL_RETURN_IF_ERROR(registry.Init(info.first_index_id));
  ORVL_RETURN_IF_ERROR(registry.CheckColumns(schema->fields().size()));
  return std::make_shared<Table>(handle_, info, *std::move(schema), std::move(registry), id, offset, chain);
}

void TablePage::LoadTable(page::PageId id, page::ConstPageView page, std::size_t offset, const TableInfo& info) {
  util::Result<std::shared_ptr<Table>> t = ReadTable(id, page, offset, info);
  if (t.ok()) {
    Adopt(*std::move(t));
    return;
  }
  // The table stays in the catalogue under its name, holding nothing read
  // from its damaged pages, so that nothing is written over them and no
  // second table takes its name.
  auto damaged = std::make_shared<Table>(handle_, info, Schema(), IndexMetaPage(handle_), id, offset);
  damaged->MarkDamaged(util::Status::Error(
      ErrPageCorrupt, "table " + info.Name() + " (catalogue page " + std::to_string(id) + ", record at " +
                          std::to_string(offset) + ") is damaged: " + t.status().message()));
  Adopt(std::move(damaged));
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
  if (fas > kMaxFieldAllocateSize) return ErrFieldAllocateTooLarge;

  // A new table's schema always fits its schema area: the area is at least
  // twice the bytes of the names and their lengths.
  const util::Bytes schema_bytes = schema->Serialize();
  if (schema_bytes.size() > SegmentCapacity(static_cast<std::uint16_t>(fas))) return ErrSchemaTooLarge;

  const std::size_t need = kTableInfoSize + fas;
  util::Result<AppendSpot> spot = PrepareAppend(handle_, last_page_id_, page::PageType::kCatalogue, need);
  if (!spot.ok()) return spot.status();
  const page::PageId at = spot->page.id();
  last_page_id_ = at;
  const std::size_t off = spot->offset;

  TableInfo info;
  info.SetName(name);
  info.field_count = info.active_field_count = static_cast<std::uint8_t>(schema->fields().size());
  info.row_size = static_cast<std::uint16_t>(types::CalcRowSize(schema->fields()));
  info.field_allocate_size = static_cast<std::uint16_t>(fas);

  info.first_data = info.last_data = handle_->NewPage();
  ORVL_RETURN_IF_ERROR(SaveEmptyPage(handle_, info.first_data, page::PageType::kData));
  info.first_heap = info.last_heap = handle_->NewPage();
  ORVL_RETURN_IF_ERROR(SaveEmptyPage(handle_, info.first_heap, page::PageType::kHeap));
  IndexMetaPage registry(handle_);
  info.first_index_id = info.last_index_id = handle_->NewPage();
  ORVL_RETURN_IF_ERROR(registry.Create(info.first_index_id));

  const util::MutableByteView buf = spot->page.MarkDirty();
  info.Encode(buf.subspan(off, kTableInfoSize));
  WriteSegment(buf.subspan(off + kTableInfoSize, fas), schema_bytes, 0, 0);
  ORVL_RETURN_IF_ERROR(FinishAppend(*spot, need));

  return Adopt(std::make_shared<Table>(handle_, info, *std::move(schema), std::move(registry), at, off));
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
  // The pages a damaged table names may not be its own: they are not
  // released, and its record is not touched.
  ORVL_RETURN_IF_ERROR(t.damage());
  // The dropped record keeps the counts of its last row operation.
  ORVL_RETURN_IF_ERROR(t.FlushRowCounts());
  util::Result<page::PageRef> cat = handle_->Pin(t.table_page_id());
  if (!cat.ok()) return cat.status();
  cat->MarkDirty()[t.table_start_offset() + TableInfo::kFlagOffset] |= 0x80;
  ORVL_RETURN_IF_ERROR(cat->Release());
  (*it)->MarkDropped();
  dropped_.push_back(std::move(*it));
  tables_.erase(it);
  return util::Status();
}

}  // namespace orvl::core
