#include "fuzz/db_workout.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>

#include "DB/core/condition.h"
#include "DB/core/query.h"
#include "DB/core/table_page.h"
#include "DB/core/types/field_value.h"

namespace orvl::fuzz {

namespace {

using core::Access;
using core::Query;
using core::Row;
using types::FieldType;
using types::FieldValue;
using types::Value;

// Bounds of the work per input. The largest seed holds 1,500 rows; the
// scans stop past that, and the per-column and per-index reads take only
// the first rows they meet.
constexpr std::size_t kMaxTables = 8;
constexpr std::size_t kMaxColumns = 16;
constexpr std::size_t kMaxIndexes = 16;
constexpr std::size_t kSampleRows = 3;
constexpr std::int64_t kRowLimit = 64;
constexpr int kScanRows = 2048;

constexpr std::size_t kPlanOffset = 4088;

struct Column {
  std::string name;
  FieldType type = 0;
  int master = -1;      // position in the master list
  bool unique = false;  // no other master column has this name
};

struct Index {
  std::string name;
  page::IndexType kind = page::IndexType::kNone;
  std::optional<Column> key;  // the key column, when the registry names one
  bool unique = false;        // no other live index has this name
};

struct Shape {
  std::vector<Column> columns;  // the live ones, in row order
  std::vector<Index> indexes;
};

// The table's live columns and its indexes, read under one operation so
// that they agree with each other.
Shape ShapeOf(core::Table& t) {
  Shape s;
  const core::OpGate::Op op = t.Enter(Access::kRead);
  if (!op.status().ok()) return s;
  const std::vector<types::FieldInfo>& master = t.schema().fields();
  auto column_at = [&](std::size_t pos) {
    Column c;
    c.name = master[pos].field_name;
    c.type = master[pos].LiveType();
    c.master = static_cast<int>(pos);
    c.unique = std::count_if(master.begin(), master.end(),
                             [&](const types::FieldInfo& f) { return f.field_name == c.name; }) == 1;
    return c;
  };
  for (const std::string& name : t.GetActiveFieldNames()) {
    for (std::size_t pos = 0; pos < master.size(); ++pos) {
      if (!master[pos].IsDropped() && master[pos].field_name == name) {
        s.columns.push_back(column_at(pos));
        break;
      }
    }
    if (s.columns.size() == kMaxColumns) break;
  }
  const std::vector<core::IndexMeta>& metas = t.registry().metas();
  for (const core::IndexMeta& m : metas) {
    Index i{m.Name(), m.index_type, std::nullopt, false};
    if (std::optional<std::uint8_t> k = m.KeyField(); k && *k < master.size()) i.key = column_at(*k);
    i.unique = std::count_if(metas.begin(), metas.end(),
                             [&](const core::IndexMeta& o) { return o.Name() == i.name; }) == 1;
    s.indexes.push_back(std::move(i));
    if (s.indexes.size() == kMaxIndexes) break;
  }
  return s;
}

// `v` as column type `type` stores it: the column's width, integers
// big-endian, byte strings zero filled.
util::Bytes Stored(FieldType type, const Value& v) {
  util::Bytes b(types::GetSize(type));
  types::WriteFieldValue(type, v, b);
  return b;
}

core::ConditionValue AsCondition(const Value& v) {
  return std::visit([](const auto& x) { return core::ConditionValue(x); }, v);
}

// A value of the kind column type `type` carries, zero.
Value Zero(FieldType type) {
  switch (type) {
    case types::kInt8:
      return std::uint8_t{0};
    case types::kInt16:
      return std::int16_t{0};
    case types::kInt32:
      return std::int32_t{0};
    case types::kInt64:
      return std::uint64_t{0};
    default:
      return util::Bytes{};
  }
}

bool IsBytes(FieldType type) { return type >= types::kBytes16 && type <= types::kDynamic; }

// Every row the equality run hands out holds `v` in the column. A column
// whose name is not unique is passed over: the condition reads the first
// column of that name, the row may show another.
void EqualityRun(core::Table& t, const Column& c, const Value& v) {
  util::Result<std::vector<Row>> rows =
      Query(t).Where(core::Eq(c.name, AsCondition(v), c.type)).Limit(kRowLimit).Find();
  if (!rows.ok() || !c.unique || types::GetSize(c.type) == 0) return;
  const util::Bytes want = Stored(c.type, v);
  for (const Row& r : *rows) {
    const Value* got = core::FindFieldValue(r, c.name);
    if (got == nullptr || Stored(c.type, *got) != want) {
      Fail("table " + t.Name() + ": a row that fails " + c.name + " == <sampled value> passed the condition");
    }
  }
}

// The lookup hands out nothing or a row that holds `key` in the index's
// key column. Passed over: a Primary tree, keyed by the row id, which a row
// does not show; a name that another index shares, as the lookup takes the
// first; a key column that is not unique, or has a type of no width, which
// every key matches over their common length (none).
void Lookup(core::Table& t, const Index& i, const util::Bytes& key) {
  util::Result<std::vector<FieldValue>> row = t.SearchByIndex(i.name, key);
  if (!row.ok() || i.kind == page::IndexType::kPrimary || !i.unique || !i.key || !i.key->unique ||
      types::GetSize(i.key->type) == 0) {
    return;
  }
  const Value* got = core::FindFieldValue(*row, i.key->name);
  if (got != nullptr && Stored(i.key->type, *got) != key) {
    Fail("table " + t.Name() + ": index " + i.name + " handed out a row of another key");
  }
}

void ReadColumn(core::Table& t, const Column& c, const std::vector<Row>& sample, const Plan& plan) {
  (void)Query(t).OrderBy(c.name, plan.descending != 0).Limit(8).Find();
  (void)Query(t).OrderBy(c.name, plan.descending == 0).Offset(2).Limit(kRowLimit).Count();
  for (std::size_t k = 0; k < std::min<std::size_t>(sample.size(), 2); ++k) {
    const Value* v = core::FindFieldValue(sample[k], c.name);
    if (v == nullptr) continue;
    EqualityRun(t, c, *v);
    const core::ConditionValue cv = AsCondition(*v);
    (void)Query(t).Where(core::Gt(c.name, cv, c.type)).Limit(kRowLimit).Count();
    (void)Query(t).Where(core::Le(c.name, cv, c.type)).OrderBy(c.name, true).Limit(kRowLimit).Find();
    (void)Query(t).Where(core::Not(core::Eq(c.name, cv, c.type))).Count();
    if (IsBytes(c.type)) {
      const auto* b = std::get_if<util::Bytes>(v);
      const std::string prefix(b->begin(),
                               b->begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(b->size(), 2)));
      (void)Query(t).Where(core::Like(c.name, prefix + "%")).Limit(kRowLimit).Find();
    }
  }
}

TableSample ReadTable(core::Table& t, const Plan& plan) {
  TableSample out{t.Name(), {}};
  const Shape shape = ShapeOf(t);
  int seen = 0;
  (void)Query(t).Scan([&](Row r) {
    if (out.rows.size() < kSampleRows) out.rows.push_back(std::move(r));
    return ++seen < kScanRows;
  });
  seen = 0;
  (void)Query(t).ScanEncoded([&](util::ByteView) { return ++seen < kScanRows; });
  (void)Query(t).Count();
  (void)Query(t).Offset(1).Limit(kRowLimit).Find();
  (void)t.TotalRows();
  for (const Column& c : shape.columns) ReadColumn(t, c, out.rows, plan);
  // Two columns at once: the planner bounds one and tests the other.
  if (shape.columns.size() >= 2 && !out.rows.empty()) {
    const Value* a = core::FindFieldValue(out.rows[0], shape.columns[0].name);
    const Value* b = core::FindFieldValue(out.rows[0], shape.columns[1].name);
    if (a != nullptr && b != nullptr) {
      (void)Query(t)
          .Where(core::And(core::Eq(shape.columns[0].name, AsCondition(*a), shape.columns[0].type),
                           core::Eq(shape.columns[1].name, AsCondition(*b), shape.columns[1].type)))
          .Find();
    }
  }
  for (const Index& i : shape.indexes) {
    for (const Row& r : out.rows) {
      if (!i.key) break;
      const Value* v = core::FindFieldValue(r, i.key->name);
      if (v != nullptr) Lookup(t, i, Stored(i.key->type, *v));
    }
    // A key of all ones, which no seed's row holds, and one of a wrong length.
    const std::size_t width = i.key ? types::GetSize(i.key->type) : 8;
    Lookup(t, i, util::Bytes(width == 0 ? 8 : width, 0xff));
    (void)t.SearchByIndex(i.name, util::Bytes(3, 0));
  }
  return out;
}

// The values of `row` with the key columns of Primary indexes set to zero,
// so that an insert takes a fresh row id instead of being refused.
std::vector<FieldValue> Fresh(const Row& row, const Shape& shape) {
  std::vector<FieldValue> out = row;
  for (const Index& i : shape.indexes) {
    if (i.kind != page::IndexType::kPrimary || !i.key) continue;
    for (FieldValue& f : out) {
      if (f.field_name == i.key->name) f.value = Zero(i.key->type);
    }
  }
  return out;
}

// The key `row` has in index `i`, when it shows one.
std::optional<util::Bytes> KeyOf(const Row& row, const Index& i) {
  if (!i.key) return std::nullopt;
  const Value* v = core::FindFieldValue(row, i.key->name);
  if (v == nullptr) return std::nullopt;
  return Stored(i.key->type, *v);
}

void WriteTable(core::Table& t, const Plan& plan, const std::vector<Row>& sample) {
  const Shape shape = ShapeOf(t);
  if (!sample.empty()) (void)t.InsertRow(Fresh(sample[0], shape));
  (void)t.InsertRow({});
  if (!shape.indexes.empty() && !sample.empty()) {
    const Index& first = shape.indexes.front();
    if (std::optional<util::Bytes> key = KeyOf(sample[0], first)) {
      (void)t.UpdateRow(first.name, *key, Fresh(sample.back(), shape));
    }
    const Index& last = shape.indexes.back();
    if (std::optional<util::Bytes> key = KeyOf(sample.back(), last)) (void)t.DeleteRow(last.name, *key);
  }
  if (!shape.columns.empty()) {
    static constexpr page::IndexType kKinds[] = {page::IndexType::kBTree, page::IndexType::kString,
                                                 page::IndexType::kCompose, page::IndexType::kTime,
                                                 page::IndexType::kPrimary};
    const page::IndexType kind = kKinds[plan.index_kind % std::size(kKinds)];
    // By default the second column, the first being the seeds' row key.
    const Column& c = shape.columns[(1 + plan.index_column) % shape.columns.size()];
    (void)t.CreateIndex("fz_index", kind, {c.master});
  }
  (void)t.AddField({types::kInt16, "fz_added"});
  if (!shape.columns.empty()) {
    const std::size_t n = shape.columns.size();
    (void)t.DropField(shape.columns[n - 1 - plan.drop_column % n].name);  // by default the last
  }
  if (!sample.empty()) (void)t.InsertRow(Fresh(sample[0], shape));
}

}  // namespace

Plan Plan::Of(const std::uint8_t* data, std::size_t size) {
  Plan p;
  if (size < kPlanOffset + 8) return p;
  const std::uint8_t* b = data + kPlanOffset;
  p.index_kind = b[0];
  p.index_column = b[1];
  p.drop_column = b[2];
  p.drop_table = b[3];
  p.descending = b[4];
  return p;
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

std::vector<std::string> TableNames(core::DB& db) {
  const core::OpGate::Op op = db.Enter(Access::kRead);
  if (!op.status().ok()) return {};
  // A second load of the catalogue, only for the names: the database keeps
  // its tables to itself.
  core::TablePage catalogue(db.handle());
  (void)catalogue.Init(db.GetDebugState().table_page);
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const auto& t : catalogue.tables()) {
    if (seen.insert(t->Name()).second) names.push_back(t->Name());
    if (names.size() == kMaxTables) break;
  }
  return names;
}

std::vector<TableSample> ReadAll(core::DB& db, const Plan& plan) {
  std::vector<TableSample> out;
  for (const std::string& name : TableNames(db)) {
    if (core::Table* t = db.FindTable(name)) out.push_back(ReadTable(*t, plan));
  }
  return out;
}

void WriteAll(core::DB& db, const Plan& plan, const std::vector<TableSample>& samples) {
  for (const TableSample& s : samples) {
    if (core::Table* t = db.FindTable(s.name)) WriteTable(*t, plan, s.rows);
  }
  // A new table beside the damaged ones: its pages come from the same
  // allocator and free list, its record goes to the same catalogue.
  util::Result<core::Table*> made =
      db.CreateTable("fz_new", {{types::kInt64, "_id"}, {types::kBytes16, "k"}});
  if (made.ok()) {
    core::Table& t = **made;
    (void)t.CreateIndex("pk", page::IndexType::kPrimary, {0});
    (void)t.CreateIndex("k", page::IndexType::kString, {1});
    for (std::uint8_t i = 0; i < 3; ++i)
      (void)t.InsertRow(std::vector<FieldValue>{{"k", util::Bytes{'k', i}}});
  }
  if (plan.drop_table != 0 && !samples.empty()) (void)db.DropTable(samples.front().name);
}

}  // namespace orvl::fuzz
