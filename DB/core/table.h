// Table: one loaded engine table: its catalogue record, its schema, its
// index registry and where its record lies in the catalogue.
//
// A Table is made by the catalogue (TablePage) and shared: it lives at least
// as long as the catalogue, and as long as anyone holds shared_from_this().
// Schema changes are written to disk before they take effect in memory, so
// no row is ever encoded under a version that is not stored.
//
// Threads: a table may be used from any number of threads. Every public
// operation is one operation under the database lock (op_gate.h): the reads
// (GetActiveFieldType, GetActiveFieldNames, TotalRows, SearchByIndex and
// SearchEncodedByIndex, the row codec, and the queries of query.h) share
// it, the writes (row, schema and index changes, NextRowId) hold it alone;
// what a callback may call is said in db.h. After the table is dropped its
// operations fail with ErrTableNotFound, after the database is closed with
// ErrDatabaseClosed, and those of a table loaded as damaged with its
// damage; none touches a page. The accessors without a result status
// (schema(), registry(), info(), handle()) are for code inside an
// operation of this table's database.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "DB/core/index_meta_page.h"
#include "DB/core/inserter.h"
#include "DB/core/op_gate.h"
#include "DB/core/page/handle_db.h"
#include "DB/core/page/page_visitor.h"
#include "DB/core/schema.h"
#include "DB/core/table_info.h"
#include "DB/core/types/field_value.h"
#include "DB/core/util/result.h"

namespace orvl::core {

class Table : public std::enable_shared_from_this<Table> {
 public:
  // Made by the catalogue: the table whose record `info` lies at
  // `table_start_offset` of catalogue page `table_page_id`, its schema
  // continued on `overflow_pages` in chain order.
  Table(page::HandleDb* handle, TableInfo info, Schema schema, IndexMetaPage registry,
        page::PageId table_page_id, std::size_t table_start_offset,
        std::vector<page::PageId> overflow_pages = {});
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // The stored name, up to its first zero byte.
  std::string Name() const { return info_.Name(); }
  const TableInfo& info() const { return info_; }
  const Schema& schema() const { return schema_; }
  IndexMetaPage& registry() { return registry_; }
  const IndexMetaPage& registry() const { return registry_; }
  page::PageId table_page_id() const { return table_page_id_; }
  // The page handle the table and its indexes read and write through.
  page::HandleDb* handle() const { return handle_; }
  std::size_t table_start_offset() const { return table_start_offset_; }
  // The schema's overflow pages in chain order (with any a shrunken schema
  // no longer links, which stay the table's).
  const std::vector<page::PageId>& overflow_pages() const { return overflow_pages_; }

  // Adds column `f` (or revives the dropped column of that name) under a
  // new schema version. The errors of Schema::WithField, or a page error; on
  // any error nothing changes, in memory or on disk.
  util::Status AddField(const types::FieldInfo& f);

  // Drops the live column `name` under a new schema version; its bytes stay
  // in the rows of older versions. ErrFieldNotFound, ErrFieldIndexed (a Time
  // or Primary index keys on it), ErrTooManyVersions or a page error; on any
  // error nothing changes.
  util::Status DropField(std::string_view name);

  // Makes `cols` the live columns in one change (Schema::WithLiveColumns):
  // at most one new schema version, none when a stored version holds
  // exactly these columns, which then becomes active again. The errors of
  // WithLiveColumns, ErrFieldIndexed for a live column a Time or Primary
  // index keys on, or a page error; on any error nothing changes.
  util::Status SetLiveColumns(std::span<const types::FieldInfo> cols);

  // The code of the first live column named `name` byte for byte.
  std::optional<types::FieldType> GetActiveFieldType(std::string_view name) const;
  // The active version's live column names, in row order.
  std::vector<std::string> GetActiveFieldNames() const;
  std::uint64_t TotalRows() const;

  // Registers a new index over master positions `positions` (only the first
  // forms the key) and fills it from the rows already stored, so that it
  // answers like a full scan from the start. Fails with ErrIndexFieldCount,
  // ErrIndexFieldInvalid when a position is not a live column,
  // ErrIndexNameTooLong, ErrIndexNameZeroByte, ErrIndexExists, or a page
  // error.
  util::Result<IndexMeta> CreateIndex(std::string_view name, page::IndexType kind, const std::vector<int>& positions);

  // Row operations (table_rows.cc). Each runs under the database lock when
  // the table has one and calls the write hook after it succeeded, never
  // after a failure. A key is the value of the named index's first column
  // as rows store it: an integer's big-endian bytes, a byte column's bytes
  // at the column's width; for a Primary index the row id's 8 bytes.

  // Stores a row of `values` (placed by column name; columns without a value
  // are zero) under the row id NextRowId() and returns that id. When the
  // table keeps its rows in a Primary index, the row id is written into
  // that index's key column; a value there other than 0 or that id is
  // refused (ErrRowIdMismatch). Fails with ErrNoRowIndex when the table has
  // no Time or Primary index, or with the error of an index, which then
  // holds no trace of the row; TotalRows is unchanged on failure and the id
  // is not handed out again.
  util::Result<std::uint64_t> InsertRow(std::span<const types::FieldValue> values);

  // A new row as InsertRowWith hands it to be filled: `bytes` is the
  // schema's EmptyRow, of an active version the schema holds, and `row_id`
  // the id it will be stored under. `schema_stamp` is the same number for
  // as long as the schema is the same, so that a writer may keep what it
  // worked out from it.
  struct NewRow {
    const Schema& schema;
    std::uint64_t schema_stamp;
    std::uint64_t row_id;
    util::MutableByteView bytes;
  };
  // Fills the row, or refuses it with an error.
  using RowWriter = page::FnRef<util::Status(const NewRow&)>;
  // InsertRow of the row that `write` fills in (its columns, as
  // SerializeRowInto would write them), for callers that encode their
  // values straight into the row, in the same operation that takes its row
  // id. A refusal of `write` is returned, and the id is not taken then.
  util::Result<std::uint64_t> InsertRowWith(RowWriter write);

  // The live columns of the row under `key` in index `index_name`.
  // ErrFieldNotFound for an unknown index, a kind without a handler or a key
  // without a row.
  util::Result<std::vector<types::FieldValue>> SearchByIndex(std::string_view index_name, util::ByteView key);

  // Reads a stored row in place: its version byte and fields, without its
  // row id, under the schema that schema() gives during the call.
  using RowReader = page::FnRef<void(util::ByteView row)>;
  // Hands the row under `key` in index `index_name`, as it is stored, to
  // `read`, for callers that decode the fields they need straight from it;
  // `read` runs inside this read operation and must not keep the view.
  // The errors of SearchByIndex, and `read` is not called then.
  util::Status SearchEncodedByIndex(std::string_view index_name, util::ByteView key, RowReader read);

  // Deletes the row under `key` in index `index_name` from every index.
  // page::ErrNotFound when there is no such index or row; nothing changes on
  // failure.
  util::Status DeleteRow(std::string_view index_name, util::ByteView key);

  // Replaces the row under `key` in index `index_name` by a whole row of
  // `values` under the active version (columns without a value are zero).
  // A row written under an older version moves. The key column of a
  // Primary index keeps the row id (another nonzero value: ErrRowIdMismatch).
  // ErrFieldNotFound when there is no such row; TotalRows does not change.
  util::Status UpdateRow(std::string_view index_name, util::ByteView key, std::span<const types::FieldValue> values);
  // UpdateRow of the row that `write` fills in, as InsertRowWith hands it
  // (`row_id` the id of the row replaced), in the same operation that finds
  // the row. A refusal of `write` is returned, and nothing changes then.
  util::Status UpdateRowWith(std::string_view index_name, util::ByteView key, RowWriter write);

  // A builder of one insert into this table.
  Inserter Insert() { return Inserter(this); }

  // The row id the next insert takes, unless another thread inserts first:
  // one above the highest row id the
  // table has ever given out (and above TotalRows), kept in its catalogue
  // record across reopens, so that an id is never given to two rows, nor
  // again after its row was deleted. For a table whose record predates
  // that, the highest id still stored in its row-keeping indexes. 0 once the
  // table is dropped or its database closed, or when a data page it must
  // read cannot be read (InsertRow then reports that error).
  std::uint64_t NextRowId();

  // The write hook, called after every successful row change.
  void SetOnWrite(std::function<void()> hook) { on_write_ = std::move(hook); }
  bool HasOnWrite() const { return static_cast<bool>(on_write_); }

  // The database's gate (op_gate.h), given by the catalogue. Tables loaded
  // without a database have none and take no lock. A table with a gate
  // belongs to a database that calls FlushRowCounts before every commit, so
  // its row operations leave the record's counts for that call.
  void SetGate(std::shared_ptr<OpGate> gate) { gate_ = std::move(gate); }

  // Writes the row counts (TotalRows, MaxRowId) that row operations left
  // pending into the catalogue record; the next row operation writes the
  // record at once again, so that the page it lies on is dirty from that
  // row on, as if every row wrote it. On error the counts stay pending.
  // REQUIRES: a write operation.
  util::Status FlushRowCounts();
  // Called by the catalogue when the table is dropped. REQUIRES: a write
  // operation.
  void MarkDropped() { dropped_ = true; }
  // Whether the table was dropped; for a read that a callback of its own
  // may have outlived the table in. REQUIRES: an operation of the table's
  // database.
  bool dropped() const { return dropped_; }
  // Called by the catalogue for a table whose pages could not be read
  // while it was loaded: every operation fails with `why` from then on.
  // REQUIRES: before the table is shared.
  void MarkDamaged(util::Status why) { damage_ = std::move(why); }
  // Ok, or why the table's pages could not be read (ErrPageCorrupt naming
  // the page); such a table holds no schema and no index.
  const util::Status& damage() const { return damage_; }

  // Ok while the table can be used: ErrTableNotFound once it is dropped,
  // ErrDatabaseClosed once its database is closed, its damage when its
  // pages could not be read.
  util::Status Available() const { return Enter(Access::kRead).status(); }

  // Enters one public operation (op_gate.h): the database lock held, shared
  // for a read and alone for a write, until the Op ends. Its status is
  // ErrDatabaseClosed, ErrWriteInRead, ErrTableNotFound (dropped) or the
  // table's damage when the operation must not run.
  OpGate::Op Enter(Access access) const;

  // Row codec under this table's schema (see row_codec.h).
  util::Bytes SerializeRow(std::span<const types::FieldValue> values) const;
  std::vector<types::FieldValue> DeserializeRow(util::ByteView row) const;
  std::optional<std::size_t> GetVersionedOffset(util::ByteView row, std::size_t master_idx) const;
  int FindFieldIndex(std::string_view name) const;
  std::size_t CalcRowDataSize() const;

 private:
  // Stores `next` (schema bytes into the schema area and, as far as they
  // need, the chain of overflow pages; the record's counts and overflow ids)
  // and then adopts it. On error nothing in memory changes.
  util::Status ApplySchema(Schema next);
  // Writes schema bytes `bytes` into the schema area and overflow pages
  // `chain` (as many as the bytes need past the area), and `info` with the
  // chain's first and last page into the catalogue record.
  util::Status StoreSchema(util::ByteView bytes, std::span<const page::PageId> chain, TableInfo& info);
  // ErrFieldIndexed when a Time or Primary index keys on live column `name`.
  util::Status CheckNotRowKey(std::string_view name) const;

  util::Result<std::uint64_t> NextRowIdLocked();
  // A file written before the catalogue record kept the highest row id
  // finds it from the stored rows; a delete or update may release the pages
  // that hold them, so the id is settled into the record before either.
  util::Status KeepHighestRowId();
  // Writes `row_id` into the key column of the Primary index that keeps the
  // rows, refusing another nonzero value there. No Primary row index: done.
  util::Status StampRowId(util::Bytes& row, std::uint64_t row_id) const;

  // Writes the record's changing fields (counts, TotalRows, MaxRowId,
  // overflow ids) back into the catalogue page; no other byte of the page
  // changes.
  util::Status SaveTableInfo();
  // SaveTableInfo after a row operation: a table of a database writes the
  // record with the first row operation after a commit and then only marks
  // the counts pending for FlushRowCounts, so a bulk load touches the
  // catalogue page once per commit instead of once per row.
  util::Status SaveRowCounts();

  page::HandleDb* handle_;
  TableInfo info_;
  Schema schema_;
  // Changes with every change of schema_.
  std::uint64_t schema_stamp_ = 0;
  // The row an insert builds, its room kept from one insert to the next.
  util::Bytes insert_row_;
  IndexMetaPage registry_;
  page::PageId table_page_id_;
  std::size_t table_start_offset_;
  // The schema's overflow pages in chain order. Schemas only grow, so pages
  // are reused in order and new ones appended.
  std::vector<page::PageId> overflow_pages_;
  std::function<void()> on_write_;
  std::shared_ptr<OpGate> gate_;
  bool dropped_ = false;
  util::Status damage_;
  std::optional<std::uint64_t> next_row_id_;  // none until first needed
  bool counts_written_ = false;  // the record was written since the last flush
  bool counts_pending_ = false;  // info_'s counts are newer than the record's
};

}  // namespace orvl::core
