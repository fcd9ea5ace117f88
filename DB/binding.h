// Binding a record type to an engine table, and the record operations
// behind the typed Table<T> (table.h), written once over type-erased
// records.
//
// Binding parses the record type, finds the table by name or creates it
// with its key index ("pk_" and the table's name: Primary on "_id", Time on
// "_ts"), and brings an existing table's columns in line with the record
// type: columns the record type has and the table lacks are added (a
// dropped one comes back with the values of the rows written before it was
// dropped), live columns the record type lacks are dropped, "_id" and "_ts"
// excepted. A Binding is immutable once made; it takes its set of live
// columns at binding time and keeps it. It shares the engine table, so a
// binding used after its table was dropped, or its database closed or
// destroyed, gets the engine's ErrTableNotFound or ErrDatabaseClosed.
// Threads: a Binding is immutable once made and may be shared by any
// threads; binding and every record operation are each one operation of
// the engine's database (see db.h for what that means for callbacks).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "DB/convert.h"
#include "DB/core/query.h"
#include "DB/core/table.h"
#include "DB/db.h"
#include "DB/model_info.h"
#include "DB/record_reader.h"
#include "DB/record_writer.h"

namespace orvl::DB {

// The record type gives a column another type than the table holds it in
// (live or dropped); rows of one would not decode as the other.
inline constexpr util::ErrorKind ErrColumnTypeChanged{"column type differs between table and record type"};
// The table's first column is not the record type's key column.
inline constexpr util::ErrorKind ErrKeyColumnMismatch{"table's key column differs from the record type's"};
// Update of a record whose key is 0.
inline constexpr util::ErrorKind ErrPrimaryKeyZero{"orvl: update: primary key is 0"};
// Insert of a record carrying a key the table would not give its row.
inline constexpr util::ErrorKind ErrKeyNotNext{"record key differs from the table's next row id"};

// The names of a table's live columns, key columns included.
using ActiveColumns = std::unordered_set<std::string>;

// "pk_" followed by the table's name.
std::string PKIndexName(std::string_view table);
// The key's 8 bytes, most significant first.
util::Bytes EncodePKKey(std::uint64_t key);
// The record type's name with a leading ASCII capital lowered; "table" for
// an unnamed type.
std::string TypeNameToTableName(std::string_view type_name);

// A record type bound to one engine table.
struct Binding {
  std::shared_ptr<core::Table> core;
  ModelInfo model;
  std::string name;
  std::string pk_index;  // PKIndexName(name)
  ActiveColumns active;
  std::vector<bool> kept;  // per model.AllFields entry: its column is in `active`
  // Where inserts and updates put each field: worked out from the table's
  // schema, so not part of what the binding is. Used inside the table's
  // insert or update, which holds the database's lock alone.
  mutable RecordWriter writer;
};

// Makes the live columns of `t` those of the record type, in one change:
// the columns it lacks are added (a dropped one revived), the live columns
// the record type does not have are dropped ("_id" and "_ts" are never
// dropped). When a stored schema version holds exactly these columns it
// becomes active again, so that record types that alternate do not use up
// versions; otherwise one new version is added. A change the engine refuses
// (too many versions, a row too long for a data page, ...) fails the sync
// with "orvl: bind %s (add ...; drop ...): %w" and changes nothing, so the
// record type bound before binds again.
util::Status SyncSchema(core::Table& t, const ModelInfo& model);

// Binds the record type `desc` to table `name` (TypeNameToTableName of the
// type when empty) of `db`, as one write of the engine's database. Errors: "orvl: parse model: %w", "orvl: table
// %s: %w" for a name holding a zero byte (core::ErrTableNameZeroByte),
// "orvl: create table %s: %w" (also core::ErrIndexNameTooLong for a new
// table whose name leaves its key index name over 24 bytes, before anything
// is created), "orvl: create index for %s: %w" (the table then exists
// without its key index), "orvl: bind %s: ..." (ErrKeyColumnMismatch,
// ErrColumnTypeChanged; nothing changed) and the errors of SyncSchema.
util::Result<std::shared_ptr<const Binding>> Bind(DB& db, const RecordDesc& desc, std::string_view name);

// The record operations of a binding, over records passed by address.
// Whatever the operation, a record becomes a row through the binding's
// RecordWriter and a row a record through a RecordReader.
class TableOps {
 public:
  explicit TableOps(std::shared_ptr<const Binding> b) : b_(std::move(b)) {}

  // Numbers a record whose key is 0 with the row id its insert takes and
  // writes the key into it; a record of a BaseModel type carrying another
  // key than that id is refused (ErrKeyNotNext), since the key column must
  // hold the row id the primary index keys on. One engine write, so the key
  // is the row's id whatever other threads insert. Errors: "orvl: insert:
  // %w".
  util::Status Insert(void* rec) const;
  // Fills `rec` from the row under `key`; the engine's error (not-found
  // included) unchanged, `rec` untouched then.
  util::Status Find(std::uint64_t key, void* rec) const;
  // Replaces every live column of the row under the record's key.
  // ErrPrimaryKeyZero, or the engine's error unchanged.
  util::Status Update(const void* rec) const;
  // The engine's delete of the row under `key`, its error unchanged.
  util::Status Delete(std::uint64_t key) const;
  // The number of rows; the engine's error unchanged.
  util::Result<std::int64_t> Count() const;
  // Runs `q`, a query of this table, handing each row in the run's order,
  // as it is stored, to `cb` with the reader of this table's rows, until
  // `cb` answers false; the run's error. Rows become records straight from
  // their stored bytes, one at a time.
  util::Status ScanRecords(const core::Query& q,
                           const std::function<bool(RecordReader& reader, util::ByteView row)>& cb) const;

  // The live column names taken at binding, in no fixed order.
  std::vector<std::string> SchemaColumns() const;

  // The type code a where clause on `field` compares with: the table's live
  // column of that name, else the model's column by column name or field
  // name, else 4.
  types::FieldType FindFieldType(std::string_view field) const;

  const std::string& Name() const { return b_->name; }
  const ModelInfo& Model() const { return b_->model; }
  core::Table* CoreTable() const { return b_->core.get(); }

 private:
  std::shared_ptr<const Binding> b_;
};

}  // namespace orvl::DB
