/*
 * Binds three differing record types in turn to one table and prints how its columns and rows
 * follow. Stages does the walk: each stage binds a type, which is the step that alters the table,
 * then prints the columns, inserts records and lists all rows through that type. The template
 * helpers accept an empty binding, so a stage whose bind failed prints its headings and the next
 * one still runs. Run owns the database around the stages.
 */
#include "demo/modelsync/schema_sync.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DB/db.h"
#include "DB/table.h"
#include "demo/common/run_support.h"

namespace orvl::modelsync {
namespace {

namespace model = ::orvl::DB;
using common::Sprintf;

constexpr const char* kPath = "modelsync.db";
// All record types are bound to this one name; that is what makes each later bind a change of
// schema and not a new table.
constexpr const char* kTable = "person";

// The starting shape, bound again in the last stage, where City and Score go and Age comes back.
struct PersonV1 {
  model::BaseModel base;
  std::string Name;
  long long Age = 0;

  static model::Fields<PersonV1> OrvlModel() {
    return std::move(model::Fields<PersonV1>("PersonV1")
                         .Embed(&PersonV1::base)
                         .Field("Name", &PersonV1::Name, "32byte")
                         .Field("Age", &PersonV1::Age));
  }
  // The record as "%+v" prints it.
  std::string Show() const {
    return Sprintf("{BaseModel:{ID:%" PRIu64 "} Name:%s Age:%lld}", base.ID, Name.c_str(), Age);
  }
};

// PersonV1 plus City, so binding it only adds a column.
struct PersonV2 {
  model::BaseModel base;
  std::string Name;
  long long Age = 0;
  std::string City;

  static model::Fields<PersonV2> OrvlModel() {
    return std::move(model::Fields<PersonV2>("PersonV2")
                         .Embed(&PersonV2::base)
                         .Field("Name", &PersonV2::Name, "32byte")
                         .Field("Age", &PersonV2::Age)
                         .Field("City", &PersonV2::City, "32byte"));
  }
  std::string Show() const {
    return Sprintf("{BaseModel:{ID:%" PRIu64 "} Name:%s Age:%lld City:%s}", base.ID, Name.c_str(), Age,
                   City.c_str());
  }
};

// Against PersonV2 it lacks Age and has a new Score, so one bind both drops and adds a column.
struct PersonV3 {
  model::BaseModel base;
  std::string Name;
  std::string City;
  std::int32_t Score = 0;

  static model::Fields<PersonV3> OrvlModel() {
    return std::move(model::Fields<PersonV3>("PersonV3")
                         .Embed(&PersonV3::base)
                         .Field("Name", &PersonV3::Name, "32byte")
                         .Field("City", &PersonV3::City, "32byte")
                         .Field("Score", &PersonV3::Score));
  }
  std::string Show() const {
    // The braces turn the 32-bit score into the int that %d reads, and would not compile if the
    // conversion could lose bits.
    return Sprintf("{BaseModel:{ID:%" PRIu64 "} Name:%s City:%s Score:%d}", base.ID, Name.c_str(),
                   City.c_str(), int{Score});
  }
};

// Binds T to the table. A failed binding is reported and the stage goes on
// without a table: its inserts and listings are left out.
template <typename T>
std::optional<model::Table<T>> Bind(model::DB& db) {
  // A failure is turned into an empty optional, which the helpers below test before they touch the
  // table.
  auto t = model::UseTable<T>(db, kTable);
  if (!t.ok()) {
    std::printf("UseTable error: %s\n", t.status().message().c_str());
    return std::nullopt;
  }
  return std::move(*t);
}

template <typename T>
void InsertAll(std::optional<model::Table<T>>& t, std::vector<T> records) {
  // The records come by value, so Insert gets modifiable objects of this function's own. A failed
  // insert is not reported; it shows as a row missing from the listing.
  if (!t) return;
  for (T& r : records) (void)t->Insert(r);
}

template <typename T>
void PrintSchema(const std::optional<model::Table<T>>& t) {
  // Without a binding the line is still printed, as an empty pair of brackets.
  std::string line = "DB Schema: [";
  if (t) {
    const std::vector<std::string> cols = t->SchemaColumns();
    // The space goes before each name but the first, so columns A and B give "[A B]".
    for (std::size_t i = 0; i < cols.size(); ++i) line += (i == 0 ? "" : " ") + cols[i];
  }
  std::printf("%s]\n", line.c_str());
}

template <typename T>
void PrintRecords(const util::Result<std::vector<T>>& rows) {
  // A failed query prints nothing, just like one without matches.
  if (!rows.ok()) return;
  for (const T& r : *rows) std::printf("  %s\n", r.Show().c_str());
}

template <typename T>
void PrintAll(const std::optional<model::Table<T>>& t) {
  if (t) PrintRecords(t->FindAll());
}

// Like the two makers below, leaves base.ID alone, so no key is chosen here.
PersonV1 V1(const char* name, long long age) {
  PersonV1 p;
  p.Name = name;
  p.Age = age;
  return p;
}

PersonV2 V2(const char* name, long long age, const char* city) {
  PersonV2 p;
  p.Name = name;
  p.Age = age;
  p.City = city;
  return p;
}

PersonV3 V3(const char* name, const char* city, std::int32_t score) {
  PersonV3 p;
  p.Name = name;
  p.City = city;
  p.Score = score;
  return p;
}

// The stages depend on their order, since each bind starts from the columns the previous one left.
// An earlier handle is not used once a later type is bound, as its fields need no longer match the
// table. The bindings are locals, so they are gone before Run closes the database.
void Stages(model::DB& db) {
  std::printf("========== 阶段1: V1 struct (Name, Age) ==========\n");
  auto v1 = Bind<PersonV1>(db);
  InsertAll(v1, {V1("Alice", 25), V1("Bob", 30), V1("Charlie", 28)});
  std::printf("插入 3 条: Alice(25), Bob(30), Charlie(28)\n");
  PrintSchema(v1);
  std::printf("--- 查询 ---\n");
  PrintAll(v1);

  std::printf("\n========== 阶段2: UseTable[V2] → 自动添加 City ==========\n");
  // This bind alone adds City; the rows of stage 1 are then read through PersonV2 as well.
  auto v2 = Bind<PersonV2>(db);
  PrintSchema(v2);
  std::printf("(City 自动添加, 无需手动 AddColumn)\n");
  InsertAll(v2, {V2("Diana", 22, "Beijing"), V2("Eve", 35, "Shanghai")});
  std::printf("V2 插入: Diana(22,Beijing), Eve(35,Shanghai)\n");
  std::printf("--- 查询 (5条, v1+v2 共存) ---\n");
  // Three rows from stage 1 and two from this one make the five announced.
  PrintAll(v2);

  std::printf("\n========== 阶段3: UseTable[V3] → 自动添加 Score + 删除 Age ==========\n");
  auto v3 = Bind<PersonV3>(db);
  PrintSchema(v3);
  std::printf("(Score 自动添加, Age 自动删除, 无需手动操作)\n");
  InsertAll(v3, {V3("Frank", "Guangzhou", 95), V3("Grace", "Shenzhen", 88)});
  std::printf("V3 插入: Frank(Guangzhou,95), Grace(Shenzhen,88)\n");
  std::printf("--- 查询 (7条, 多版本共存) ---\n");
  PrintAll(v3);
  std::printf("\n--- WHERE Score>=90 ---\n");
  // Of the two rows inserted with a score, Frank's 95 passes and Grace's 88 does not.
  if (v3) PrintRecords(v3->Where("Score", ">=", std::int32_t{90}).Find());
  std::printf("\n--- WHERE City=Beijing ---\n");
  // Diana was inserted under PersonV2, so this finds a row older than the current schema by its
  // City.
  if (v3) PrintRecords(v3->Where("City", "=", std::string("Beijing")).Find());

  std::printf("\n========== 阶段4: UseTable[V1] → 自动删除 City, Score ==========\n");
  // Back to the first type: the rows stay, 3 + 2 + 2 from before and Henry make eight, while the
  // columns change once more.
  auto again = Bind<PersonV1>(db);
  PrintSchema(again);
  std::printf("(City, Score 自动删除, Age 自动添加回来)\n");
  InsertAll(again, {V1("Henry", 50)});
  std::printf("V1 插入: Henry(50)\n");
  std::printf("--- 查询 (8条) ---\n");
  PrintAll(again);

  std::printf("\n========== ORM 自动 Schema 同步测试完成 ==========\n");
  std::printf("总结: UseTable 时 struct 多的字段自动添加, 少的字段自动删除\n");
}

}  // namespace

int Run() {
  // Starts from no file, so stage 1 creates the table and the announced row counts hold.
  common::RemovePath(kPath);
  auto db = model::Open(kPath);
  if (!db.ok()) {
    std::printf("Open DB error: %s\n", db.status().message().c_str());
    // A failed open is reported on stdout and still ends with status 0.
    return 0;
  }
  Stages(**db);
  (void)(*db)->Close();
  return 0;
}

}  // namespace orvl::modelsync
