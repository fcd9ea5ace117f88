// TablePage: the table catalogue, the chain of catalogue pages (page type 1)
// that holds a TableInfo record per table ever created, each followed by the
// table's schema area, and the tables loaded from it.
//
// Catalogue page: PageHdr (Type 1, NextPage = the next catalogue page,
// UseSize = the end of the last record's schema area), then records back to
// back from byte 20. A record and its schema area always lie on one page;
// records are never moved or reused, and a dropped table keeps its record
// with bit 7 of Flag set.
//
// The catalogue shares its tables: the pointers it hands out stay valid
// until the catalogue is destroyed, those of dropped tables included (a
// dropped table refuses every operation), and longer for whoever keeps a
// shared pointer (Table::shared_from_this). REQUIRES an operation of the
// database (op_gate.h): lookups are reads, creation and drops writes.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "DB/core/op_gate.h"
#include "DB/core/page/handle_db.h"
#include "DB/core/table.h"
#include "DB/core/types/field_type.h"
#include "DB/core/util/result.h"

namespace orvl::core {

class TablePage {
 public:
  static constexpr std::size_t kHdrSize = page::PageHdr::kSize;
  static constexpr std::size_t kTableInfoSize = TableInfo::kSize;
  // The largest schema area a record can have and still fit on a page
  // behind the page header.
  static constexpr std::size_t kMaxFieldAllocateSize = page::kPageSize - kHdrSize - kTableInfoSize;

  // `gate`, when given, is handed to every table (see op_gate.h).
  explicit TablePage(page::HandleDb* handle, std::shared_ptr<OpGate> gate = nullptr)
      : handle_(handle), gate_(std::move(gate)) {}
  TablePage(const TablePage&) = delete;
  TablePage& operator=(const TablePage&) = delete;

  // Saves an empty catalogue page `id` (UseSize 20); the first catalogue
  // page of a new database.
  util::Status InitHeader(page::PageId id);

  // Loads the catalogue whose first page is `first` and every live table in
  // it. A table whose schema or index registry cannot be read (a page that
  // cannot be read or is of another kind, a record that contradicts its
  // pages) is loaded as damaged (Table::damage()): it keeps its name and
  // refuses every operation. A catalogue page that cannot be read, is not a
  // catalogue page of its own id, or holds a record running past its
  // UseSize, and a chain that returns to a page already seen, end the walk
  // with ErrPageCorrupt naming the page: which tables lie behind it is
  // unknown. The tables loaded before stay loaded.
  util::Status Init(page::PageId first);

  // Creates a table with `fields` as its columns, in order: its record and
  // schema go to the last catalogue page (or a new one linked behind it when
  // they do not fit), and it gets an empty data page, heap page and index
  // registry. Fails, before anything is written, with ErrTableNameTooLong
  // (over 24 bytes), ErrTableNameZeroByte, ErrTableExists (a live table of that name), the errors
  // of Schema::ForNewTable, ErrFieldAllocateTooLarge (the schema area would
  // not fit on a catalogue page), or the error of reading the last page.
  util::Result<Table*> Create(std::string_view name, std::vector<types::FieldInfo> fields);

  // The first live table whose stored name equals `name` byte for byte.
  Table* Find(std::string_view name) const;

  // Marks the table `name` dropped in its record and unloads it; its pages
  // stay allocated, and so does its object, which refuses every operation
  // from now on. ErrTableNotFound when no live table has that name; a
  // damaged table's damage, and nothing changes then.
  util::Status Drop(std::string_view name);

  const std::vector<std::shared_ptr<Table>>& tables() const { return tables_; }

  // Table::FlushRowCounts of every live table; the first error, after
  // trying them all.
  util::Status FlushRowCounts();
  page::PageHdr hdr() const { return hdr_; }
  page::PageId last_page_id() const { return last_page_id_; }

  // Size of the schema area of a table with these columns: twice 1 plus
  // each column's name length plus 2, but at least 256. Full width: no
  // column list makes it wrap.
  static std::size_t FieldAllocateSize(std::span<const types::FieldInfo> fields);

 private:
  // Loads the live table whose record lies at `offset` of page `id`, whole
  // or as damaged.
  void LoadTable(page::PageId id, page::ConstPageView page, std::size_t offset, const TableInfo& info);
  // The table of that record, or why it cannot be read.
  util::Result<std::shared_ptr<Table>> ReadTable(page::PageId id, page::ConstPageView page, std::size_t offset,
                                                 const TableInfo& info);

  page::PageHdr hdr_;
  page::PageId last_page_id_ = 0;
  // Appends a loaded or created table, giving it the gate.
  Table* Adopt(std::shared_ptr<Table> t);

  page::HandleDb* handle_;
  std::shared_ptr<OpGate> gate_;
  std::vector<std::shared_ptr<Table>> tables_;
  std::vector<std::shared_ptr<Table>> dropped_;  // kept alive for their holders
};

}  // namespace orvl::core
