// Binding record types to tables, schema synchronisation, and the typed
// record operations over type-erased records.
#include "DB/binding.h"

#include <algorithm>

#include "DB/core/catalogue_errors.h"

namespace orvl::DB {

namespace {

// The match is exact and case-sensitive. SyncSchema relies on it to keep these two columns live
// even when the record type has neither.
bool IsKeyColumnName(std::string_view n) { return n == "_id" || n == "_ts"; }

// `s` with its zero bytes shown as \0, for messages.
std::string Printable(std::string_view s) {
  std::string out;
  for (char c : s) out += c == '\0' ? std::string("\\0") : std::string(1, c);
  return out;
}

std::string TypeText(types::FieldType t) {
  const types::TypeInfo* info = types::LookupType(t);
  return std::to_string(t) + " (" + (info != nullptr ? std::string(info->name) : std::string("unknown")) + ")";
}

// Refuses an existing table that this record type would misread: another
// key column first, or a column (live or dropped) of another type.
// REQUIRES: an operation of the table's database.
util::Status CheckExistingTable(const core::Table& t, const ModelInfo& model, const std::string& name) {
  const std::vector<std::string> active = t.GetActiveFieldNames();
  // The emptiness test comes first because front() on an empty vector is undefined. The type is
  // compared as an optional, so a key column with no live type counts as a mismatch too.
  if (active.empty() || active.front() != model.PKField ||
      t.GetActiveFieldType(model.PKField) != std::optional<types::FieldType>(types::kInt64)) {
    return util::Status::Error(ErrKeyColumnMismatch,
                               "orvl: bind " + name + ": the table's first column is " +
                                   (active.empty() ? std::string("missing") : active.front()) +
                                   ", the record type's key column is " + model.PKField + " of type 4 (int64)");
  }
  const std::vector<types::FieldInfo>& master = t.schema().fields();
  for (const FieldDef& d : model.Fields) {
    const int pos = t.FindFieldIndex(d.ColName);
    // A column the table has never held cannot clash with the record type; SyncSchema adds it
    // later.
    if (pos < 0) continue;
    const types::FieldType held = master[static_cast<std::size_t>(pos)].LiveType();
    if (held != d.FieldType) {
      return util::Status::Error(ErrColumnTypeChanged, "orvl: bind " + name + ": column " + d.ColName +
                                                           " has type " + TypeText(held) +
                                                           " in the table, the record type gives " +
                                                           TypeText(d.FieldType));
    }
  }
  return util::Status();
}

}  // namespace

std::string PKIndexName(std::string_view table) { return "pk_" + std::string(table); }

// With the most significant byte first, comparing two keys byte by byte gives their numeric order:
// 255 ends in 00 FF and 256 in 01 00, so 255 sorts lower.
util::Bytes EncodePKKey(std::uint64_t key) { return util::U64ToBE(key); }

std::string TypeNameToTableName(std::string_view type_name) {
  if (type_name.empty()) return "table";
  std::string n(type_name);
  // Only the first byte changes, and only within ASCII, so the result does not depend on the
  // locale: "UserLog" becomes "userLog" and "URL" becomes "uRL".
  if (n[0] >= 'A' && n[0] <= 'Z') n[0] = static_cast<char>(n[0] - 'A' + 'a');
  return n;
}

util::Status SyncSchema(core::Table& t, const ModelInfo& model) {
  const std::vector<std::string> active = t.GetActiveFieldNames();
  std::vector<types::FieldInfo> want;
  // Looks at `want` as it stands at the call: while the list is being built this keeps out
  // duplicates, and afterwards it tells which live columns are being dropped.
  const auto wanted = [&](std::string_view n) {
    return std::any_of(want.begin(), want.end(),
                       [&](const types::FieldInfo& f) { return f.field_name == n; });
  };
  // Key columns go in first, with the type the table holds them in. The model's own entry for the
  // same name is then skipped by the loop below.
  for (const std::string& n : active) {
    if (IsKeyColumnName(n)) want.push_back({*t.GetActiveFieldType(n), n});
  }
  for (const FieldDef& d : model.Fields) {
    if (!wanted(d.ColName)) want.push_back({d.FieldType, d.ColName});
  }
  const util::Status s = t.SetLiveColumns(want);
  if (s.ok()) return s;

  // Reached only on failure, to describe the refused change against the columns read before it.
  // With live columns _id, a, b and a model of _id, a, c, d the text is "add c, d; drop b".
  std::string change;
  for (const types::FieldInfo& f : want) {
    if (std::find(active.begin(), active.end(), f.field_name) == active.end()) {
      change += (change.empty() ? "add " : ", ") + f.field_name;
    }
  }
  std::string drops;
  for (const std::string& n : active) {
    if (!wanted(n)) drops += (drops.empty() ? "drop " : ", ") + n;
  }
  if (!drops.empty()) change += (change.empty() ? "" : "; ") + drops;
  return s.Wrap("orvl: bind " + t.Name() + " (" + change + ")");
}

util::Result<std::shared_ptr<const Binding>> Bind(DB& db, const RecordDesc& desc, std::string_view name) {
  util::Result<ModelInfo> model = ParseModel(desc);
  if (!model.ok()) return model.status().Wrap("orvl: parse model");

  auto b = std::make_shared<Binding>();
  b->model = std::move(*model);
  b->name = name.empty() ? TypeNameToTableName(desc.type_name) : std::string(name);
  b->pk_index = PKIndexName(b->name);

  // Tested on the final name, whether given or derived from the type, and before the database is
  // entered, so a refusal touches no table.
  if (b->name.find('\0') != std::string::npos) {
    return util::Status(core::ErrTableNameZeroByte).Wrap("orvl: table " + Printable(b->name));
  }

  core::DB& core = *db.CoreDB();
  // Finding, checking and changing the table are one write: another
  // binder's schema change cannot come between them, nor another creation
  // of the same table.
  const core::OpGate::Op op = core.Enter(core::Access::kWrite);
  // FindTable gives a bare pointer; shared_from_this turns it into shared ownership, so the table
  // object lives as long as the binding, beyond this operation.
  if (core::Table* found = core.FindTable(b->name)) b->core = found->shared_from_this();
  if (b->core != nullptr) {
    // A damaged table holds no columns to check against: its damage is the
    // answer, not a mismatch.
    ORVL_RETURN_IF_ERROR(b->core->Available().Wrap("orvl: bind " + b->name));
    // The check must come before the synchronisation, which may change the table; a mismatch found
    // here leaves the columns as they were.
    ORVL_RETURN_IF_ERROR(CheckExistingTable(*b->core, b->model, b->name));
    ORVL_RETURN_IF_ERROR(SyncSchema(*b->core, b->model));
  } else {
    // Catches names that fit as a table name but not once "pk_" is added: with 24 bytes for an
    // index name, a 21-byte table name passes and a 22-byte one gives 25 and is refused. Testing
    // before CreateTable avoids leaving a table without its key index. A name too long in itself
    // goes on to CreateTable.
    if (b->name.size() <= core::TableInfo::kNameSize && b->pk_index.size() > core::IndexMeta::kNameSize) {
      return util::Status::Error(
                 core::ErrIndexNameTooLong,
                 "its key index name " + b->pk_index + " takes " + std::to_string(b->pk_index.size()) +
                     " bytes, " + std::to_string(core::IndexMeta::kNameSize) +
                     " fit (a new table's name takes at most " +
                     std::to_string(core::IndexMeta::kNameSize - PKIndexName("").size()) + " bytes)")
          .Wrap("orvl: create table " + b->name);
    }
    util::Result<core::Table*> created = core.CreateTable(b->name, b->model.CoreFields);
    if (!created.ok()) return created.status().Wrap("orvl: create table " + b->name);
    b->core = (*created)->shared_from_this();
    util::Result<core::IndexMeta> index =
        b->core->CreateIndex(b->pk_index, b->model.GetIndexType(), {static_cast<int>(b->model.CorePKField)});
    if (!index.ok()) return index.status().Wrap("orvl: create index for " + b->name);
  }
  // Read again after creation or synchronisation, still inside the write, so the set holds added
  // and revived columns and the key columns that were retained.
  for (std::string& n : b->core->GetActiveFieldNames()) b->active.insert(std::move(n));
  // `kept` is positional: entry i answers for AllFields[i], so it must be filled in that order.
  for (const FieldDef& d : b->model.AllFields) b->kept.push_back(b->active.contains(d.ColName));
  return std::shared_ptr<const Binding>(std::move(b));
}

util::Status TableOps::Insert(void* rec) const {
  const ModelInfo& m = b_->model;
  // The key is chosen inside the insert, which takes the row id: another
  // thread's insert cannot come between the two.
  util::Result<std::uint64_t> id = b_->core->InsertRowWith([&](const core::Table::NewRow& row) -> util::Status {
    // Suppose the next row id is 8. Key 0 becomes 8 in the record before the row is written, so
    // the stored key column holds it as well. Key 8 passes, and key 12 is refused unless the type
    // is a time series, which keeps its nonzero key. Types without a key field skip all this.
    if (m.PKInStruct) {
      const std::uint64_t key = GetPKValue(rec, m);
      if (key == 0) {
        SetPKValue(rec, m, row.row_id);
      } else if (!m.IsTimeSeries && key != row.row_id) {
        return util::Status::Error(ErrKeyNotNext, "key " + std::to_string(key) +
                                                      " is not the table's next row id " +
                                                      std::to_string(row.row_id) +
                                                      "; leave the key 0 to have it numbered");
      }
    }
    b_->writer.Write(rec, m, b_->kept, row);
    return util::Status();
  });
  if (!id.ok()) return id.status().Wrap("orvl: insert");
  return util::Status();
}

util::Status TableOps::Find(std::uint64_t key, void* rec) const {
  return b_->core->SearchEncodedByIndex(b_->pk_index, EncodePKKey(key), [&](util::ByteView row) {
    // The reader is built inside the callback, so the schema is read while the search is running,
    // not before it.
    RecordReader(b_->model, b_->core->schema()).Fill(row, rec);
  });
}

util::Status TableOps::Update(const void* rec) const {
  const std::uint64_t key = GetPKValue(rec, b_->model);
  // GetPKValue also gives 0 for a record type without a key field, so such records are refused
  // here too.
  if (key == 0) return ErrPrimaryKeyZero;
  return b_->core->UpdateRowWith(b_->pk_index, EncodePKKey(key), [&](const core::Table::NewRow& row) {
    b_->writer.Write(rec, b_->model, b_->kept, row);
    return util::Status();
  });
}

util::Status TableOps::Delete(std::uint64_t key) const { return b_->core->DeleteRow(b_->pk_index, EncodePKKey(key)); }

util::Result<std::int64_t> TableOps::Count() const {
  const core::QueryCount c = core::Query(*b_->core).Count();
  // The count is meaningful only when the status is ok, so the status is tested first.
  if (!c.status.ok()) return c.status;
  return c.count;
}

util::Status TableOps::ScanRecords(const core::Query& q,
                                   const std::function<bool(RecordReader& reader, util::ByteView row)>& cb) const {
  // Made at the first row: the schema is only read while the run holds the
  // database.
  std::optional<RecordReader> reader;
  return q.ScanEncoded([&](util::ByteView row) {
    // One reader serves all rows of the run, and a run without rows builds none.
    if (!reader) reader.emplace(b_->model, b_->core->schema());
    return cb(*reader, row);
  });
}

std::vector<std::string> TableOps::SchemaColumns() const {
  return std::vector<std::string>(b_->active.begin(), b_->active.end());
}

types::FieldType TableOps::FindFieldType(std::string_view field) const {
  // The table is asked first, so its live column wins over a model field of the same name. The
  // loop then lets a clause use the field name where the column is called something else. An
  // unknown name gets the integer type rather than an error.
  if (std::optional<types::FieldType> t = b_->core->GetActiveFieldType(field)) return *t;
  for (const FieldDef& d : b_->model.AllFields) {
    if (d.ColName == field || d.Name == field) return d.FieldType;
  }
  return types::kInt64;
}

}  // namespace orvl::DB
