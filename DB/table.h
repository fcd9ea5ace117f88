// Table<T>: a record type bound to one engine table, and UseTable, which
// makes the binding. Insert, Find, Update, Delete, Count, Select and
// FindAll work on records of T; Where, OrderBy and Query start a Query<T>
// (query.h). Keyed operations go through the table's key index, "pk_" and
// the table's name, with the key as 8 big-endian bytes.
//
// A Table is a cheap handle: copies share one binding (its parsed record
// type and the set of live columns taken when it was bound), which never
// changes afterwards, so a later binding of the same table with another
// record type leaves earlier Tables as they were. It shares what it needs of
// the engine table, so it may outlive its DB: once the table is dropped or
// the database closed or destroyed, every operation fails with the
// engine's ErrTableNotFound or ErrDatabaseClosed.
//
// Threads: a Table and its copies may be used from any number of threads.
// Every operation is one operation of the engine database: Insert (which
// numbers the record in the same write that stores it), Update and Delete
// are writes, Find, Count, Select and FindAll reads. What a Select callback
// may call, and must not, is said in db.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "DB/binding.h"
#include "DB/db.h"
#include "DB/query.h"
#include "DB/record_desc.h"

namespace orvl::DB {

template <Record T>
class Table {
 public:
  explicit Table(TableOps ops) : ops_(std::move(ops)) {}

  // Stores `rec`. A key of 0 is replaced, in `rec` too, by the table's next
  // row id (one above the highest it has ever given out, across reopens
  // too, so a deleted record's key never comes back); a BaseModel record
  // must not carry another key (a TimeSeriesModel record may carry its
  // time). Errors: "orvl: insert: <cause>"; a key written into `rec` stays.
  util::Status Insert(T& rec) const { return ops_.Insert(&rec); }

  // A new record from the row under `key`, or the engine's error (its
  // not-found error for a key without a row).
  util::Result<T> Find(std::uint64_t key) const {
    T rec{};
    ORVL_RETURN_IF_ERROR(ops_.Find(key, &rec));
    return rec;
  }

  // Replaces the row under `rec`'s key with `rec`: every live column takes
  // the record's value, so fields left zero store zero. "orvl: update:
  // primary key is 0" (ErrPrimaryKeyZero) for a key of 0, else the engine's
  // error unchanged.
  util::Status Update(const T& rec) const { return ops_.Update(&rec); }

  // Deletes the row under `key`; the engine's error unchanged.
  util::Status Delete(std::uint64_t key) const { return ops_.Delete(key); }

  // The number of rows.
  util::Result<std::int64_t> Count() const { return ops_.Count(); }

  // Hands each record, one at a time, to `cb` until it answers false; the
  // scan's error. `cb` runs on this thread inside the scan's read (db.h).
  util::Status Select(const std::function<bool(T& rec)>& cb) const {
    return ops_.ScanRecords(core::Query(*ops_.CoreTable()), [&](RecordReader& reader, util::ByteView row) {
      T rec{};
      reader.Fill(row, &rec);
      return cb(rec);
    });
  }

  // Every record.
  util::Result<std::vector<T>> FindAll() const { return Query().Find(); }

  // A new query holding one where clause (see query.h for the operators).
  template <typename V>
  ::orvl::DB::Query<T> Where(std::string field, std::string op, const V& value) const {
    ::orvl::DB::Query<T> q(ops_);
    q.Where(std::move(field), std::move(op), value);
    return q;
  }
  // A new query holding one ordering.
  ::orvl::DB::Query<T> OrderBy(std::string field, bool desc = false) const {
    ::orvl::DB::Query<T> q(ops_);
    q.OrderBy(std::move(field), desc);
    return q;
  }
  // A new query of every record.
  ::orvl::DB::Query<T> Query() const { return ::orvl::DB::Query<T>(ops_); }

  // The table's live column names when it was bound, key columns included,
  // in no fixed order.
  std::vector<std::string> SchemaColumns() const { return ops_.SchemaColumns(); }

  const std::string& Name() const { return ops_.Name(); }
  const ModelInfo& Model() const { return ops_.Model(); }
  // The engine table.
  core::Table* CoreTable() const { return ops_.CoreTable(); }

 private:
  TableOps ops_;
};

// Binds record type T to the table `name` of `db` (by default the type's
// name with a leading capital lowered, "table" for an unnamed type),
// creating it with its key index when missing and adding and dropping
// columns to match T when it exists. Errors: see Bind (binding.h).
template <Record T>
util::Result<Table<T>> UseTable(DB& db, std::string_view name = {}) {
  util::Result<std::shared_ptr<const Binding>> b = Bind(db, DescriptionOf<T>(), name);
  if (!b.ok()) return b.status();
  return Table<T>(TableOps(std::move(*b)));
}

}  // namespace orvl::DB
