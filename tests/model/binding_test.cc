// Binding record types to tables: creation with the key index, schema
// synchronisation across real reopens, table names and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "DB/core/catalogue_errors.h"
#include "model/model_fixture.h"
#include "model/records.h"

namespace orvl::DB {
namespace {

using testrec::Employee;
using testrec::PersonV1;
using testrec::PersonV2;
using testrec::PersonV3;
using testrec::Reading;

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class BindingTest : public ModelTest {
 protected:
  core::Table& CoreTable(std::string_view name) {
    core::Table* t = db_->CoreDB()->FindTable(name);
    if (t == nullptr) std::abort();
    return *t;
  }
  std::size_t Versions(std::string_view name) { return CoreTable(name).schema().versions().size(); }
};

TEST_F(BindingTest, CreatesTheTableWithItsKeyIndex) {
  Bind<Employee>("employee");
  Bind<Reading>("reading");
  Reopen();
  struct Case {
    std::string table;
    std::vector<std::string> columns;
    page::IndexType kind;
  };
  for (const Case& c : std::vector<Case>{
           {"employee", {"_id", "Name", "Age", "Score", "Dept"}, page::IndexType::kPrimary},
           {"reading", {"_ts", "Value"}, page::IndexType::kTime},
       }) {
    core::Table& t = CoreTable(c.table);
    EXPECT_EQ(t.GetActiveFieldNames(), c.columns) << c.table;
    const core::IndexMeta* pk = t.registry().FindIndex("pk_" + c.table);
    ASSERT_NE(pk, nullptr) << c.table;
    EXPECT_EQ(pk->index_type, c.kind);
    EXPECT_EQ(pk->field_cnt, 1);
    EXPECT_EQ(pk->field_ids[0], 0);
  }
  EXPECT_EQ(CoreTable("employee").GetActiveFieldType("Dept"), types::kBytes16);
}

TEST_F(BindingTest, ColumnsFollowTheRecordTypeAcrossReopens) {
  auto insert = [](auto& table, auto& rec) { ASSERT_TRUE(table.Insert(rec).ok()); };

  auto v1 = Bind<PersonV1>("person");
  for (auto [name, age] : {std::pair{"Alice", 25}, {"Bob", 30}, {"Charlie", 28}}) {
    PersonV1 p;
    p.Name = name;
    p.Age = age;
    insert(v1, p);
  }
  EXPECT_EQ(Sorted(v1.SchemaColumns()), Sorted({"_id", "Name", "Age"}));

  Reopen();
  auto v2 = Bind<PersonV2>("person");
  EXPECT_EQ(CoreTable("person").GetActiveFieldNames(), (std::vector<std::string>{"_id", "Name", "Age", "City"}));
  PersonV2 d;
  d.Name = "Diana";
  d.Age = 22;
  d.City = "Beijing";
  insert(v2, d);
  auto all2 = v2.FindAll();
  ASSERT_TRUE(all2.ok());
  ASSERT_EQ(all2->size(), 4u);
  EXPECT_EQ((*all2)[0].City, "") << "rows written before City read it empty";
  EXPECT_EQ((*all2)[3].City, "Beijing");

  Reopen();
  auto v3 = Bind<PersonV3>("person");
  EXPECT_EQ(CoreTable("person").GetActiveFieldNames(), (std::vector<std::string>{"_id", "Name", "City", "Score"}));
  PersonV3 f;
  f.Name = "Frank";
  f.City = "Guangzhou";
  f.Score = 95;
  insert(v3, f);
  EXPECT_EQ(f.ID, 5u);

  Reopen();
  auto v1again = Bind<PersonV1>("person");
  EXPECT_EQ(CoreTable("person").GetActiveFieldNames(), (std::vector<std::string>{"_id", "Name", "Age"}));
  auto all1 = v1again.FindAll();
  ASSERT_TRUE(all1.ok());
  std::vector<long long> ages;
  for (const PersonV1& p : *all1) ages.push_back(p.Age);
  EXPECT_EQ(ages, (std::vector<long long>{25, 30, 28, 22, 0})) << "Age comes back; Frank was written without it";

  // The tables bound earlier keep the columns they were bound with.
  EXPECT_EQ(Sorted(v3.SchemaColumns()), Sorted({"_id", "Name", "City", "Score"}));
}

TEST_F(BindingTest, SameColumnsInAnotherOrderOrTwiceChangeNothing) {
  struct Reordered : BaseModel {
    long long Age = 0;
    std::string Name;
    static auto OrvlModel() {
      return Fields<Reordered>("Reordered").Embed<BaseModel>().Field("Age", &Reordered::Age).Field("Name", &Reordered::Name, "32byte");
    }
  };
  Bind<PersonV1>("person");
  const std::size_t versions = Versions("person");
  Bind<PersonV1>("person");
  Bind<Reordered>("person");
  EXPECT_EQ(Versions("person"), versions);
  EXPECT_EQ(CoreTable("person").GetActiveFieldNames(), (std::vector<std::string>{"_id", "Name", "Age"}));
}

// A time series whose embedded record brings an ordinary "_id" column.
struct Inner {
  BaseModel base;
  std::int32_t N = 0;
  static auto OrvlModel() { return Fields<Inner>("Inner").Embed(&Inner::base).Field("N", &Inner::N); }
};
struct WithInner {
  TimeSeriesModel ts;
  Inner inner;
  static auto OrvlModel() { return Fields<WithInner>("WithInner").Embed(&WithInner::ts).Embed(&WithInner::inner); }
};
struct Plain {
  TimeSeriesModel ts;
  static auto OrvlModel() { return Fields<Plain>("Plain").Embed(&Plain::ts); }
};

TEST_F(BindingTest, KeyColumnNamesAreNeverDropped) {
  Bind<WithInner>("series");
  Bind<Plain>("series");
  EXPECT_EQ(CoreTable("series").GetActiveFieldNames(), (std::vector<std::string>{"_ts", "_id"}));
}

TEST_F(BindingTest, TableNames) {
  struct Record : BaseModel {
    static auto OrvlModel() { return Fields<Record>("Record").Embed<BaseModel>(); }
  };
  struct Unnamed : BaseModel {
    static auto OrvlModel() { return Fields<Unnamed>("").Embed<BaseModel>(); }
  };
  EXPECT_EQ(Bind<Record>().Name(), "record");
  EXPECT_EQ(Bind<Record>("").Name(), "record");
  EXPECT_EQ(Bind<Record>("test").Name(), "test");
  EXPECT_EQ(Bind<Unnamed>().Name(), "table");
  EXPECT_EQ(TypeNameToTableName("ÄBC"), "ÄBC");
  EXPECT_EQ(TypeNameToTableName("HTTPLog"), "hTTPLog");

  // A 24-byte name: the key index name is stored cut to 24 bytes and found
  // under the full name.
  const std::string long_name(24, 't');
  auto t = Bind<Employee>(long_name);
  Employee e;
  e.Name = "far";
  ASSERT_TRUE(t.Insert(e).ok());
  Reopen();
  t = Bind<Employee>(long_name);
  EXPECT_EQ(t.Find(1)->Name, "far");
}

TEST_F(BindingTest, AChangedColumnTypeIsRefusedBeforeAnyChange) {
  struct AgeAsText : BaseModel {
    std::string Name;
    std::string Age;
    std::string Extra;
    static auto OrvlModel() {
      return Fields<AgeAsText>("AgeAsText")
          .Embed<BaseModel>()
          .Field("Name", &AgeAsText::Name, "32byte")
          .Field("Extra", &AgeAsText::Extra, "16byte")
          .Field("Age", &AgeAsText::Age, "16byte");
    }
  };
  Bind<PersonV1>("person");
  const std::size_t versions = Versions("person");
  auto r = UseTable<AgeAsText>(*db_, "person");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.status().Is(ErrColumnTypeChanged));
  EXPECT_EQ(r.status().message(),
            "orvl: bind person: column Age has type 4 (int64) in the table, the record type gives 5 (16byte)");
  EXPECT_EQ(Versions("person"), versions) << "Extra was not added";

  // A dropped column keeps its type too.
  Bind<PersonV3>("person");
  r = UseTable<AgeAsText>(*db_, "person");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.status().Is(ErrColumnTypeChanged));
}

TEST_F(BindingTest, AnotherKeyColumnIsRefused) {
  Bind<Reading>("mixed");
  auto r = UseTable<Employee>(*db_, "mixed");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.status().Is(ErrKeyColumnMismatch));
  EXPECT_EQ(r.status().message(),
            "orvl: bind mixed: the table's first column is _ts, the record type's key column is _id of type 4 (int64)");
}

TEST_F(BindingTest, ErrorsWrapTheirCause) {
  struct NoBase {
    std::int64_t A = 0;
    static auto OrvlModel() { return Fields<NoBase>("NoBase").Field("A", &NoBase::A); }
  };
  auto parse = UseTable<NoBase>(*db_);
  ASSERT_FALSE(parse.ok());
  EXPECT_TRUE(parse.status().Is(ErrNoKeyBase));
  EXPECT_EQ(parse.status().message(),
            "orvl: parse model: record type NoBase must embed BaseModel or TimeSeriesModel as its first field");

  const std::string too_long(25, 'x');
  auto create = UseTable<Employee>(*db_, too_long);
  ASSERT_FALSE(create.ok());
  EXPECT_TRUE(create.status().Is(core::ErrTableNameTooLong));
  EXPECT_EQ(create.status().message(), "orvl: create table " + too_long + ": 表名过长");

  const std::string junk = dir_.Path("junk.db");
  std::ofstream(junk) << std::string(8192, 'j');
  auto open = Open(junk);
  ASSERT_FALSE(open.ok());
  EXPECT_TRUE(open.status().Is(core::ErrNotADatabase));
  EXPECT_EQ(open.status().message(), "orvl: open " + junk + ": not an orvl database file");
}

TEST_F(BindingTest, ForwardsReachTheEngine) {
  auto t = Bind<Employee>("employee");
  Employee e;
  ASSERT_TRUE(t.Insert(e).ok());
  ASSERT_TRUE(db_->Commit().ok());
  db_->SetDirtyThreshold(100);
  EXPECT_EQ(db_->CoreDB()->GetDebugState().table_count, 1u);
  ASSERT_TRUE(db_->DropTable("employee").ok());
  EXPECT_EQ(db_->CoreDB()->FindTable("employee"), nullptr);
  EXPECT_TRUE(db_->DropTable("employee").Is(core::ErrTableNotFound));
}

}  // namespace
}  // namespace orvl::DB
