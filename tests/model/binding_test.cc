// Binding record types to tables: creation with the key index, schema
// synchronisation across real reopens, table names and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

// Binds record types to tables of one test database and checks what the engine then holds: active
// columns, schema version count, key index, rows, and the status and message of each refusal.
// Record types come either from compiled declarations or from WideDesc, which builds a description
// at run time for BindDesc. CoreTable and Versions look past the model layer at the engine's own
// table. Most tests follow the same path: bind, insert, Reopen, bind again, compare. A handle used
// for rows after Reopen must first be bound anew.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A record of text columns described at run time, so that a test can bind
// record types of any column set: column i of the description holds
// cols[i].
struct Wide {
  BaseModel base;
  // A description may name at most 80 columns, as the accessors index this array without a check.
  // The largest one built here has 65.
  std::array<std::string, 80> cols;
};

// Builds a description whose first field is the embedded key record and whose other fields are
// text columns that share one size word. Names and slots go by position: with names {"c0", "c2"},
// "c2" lives in cols[1].
RecordDesc WideDesc(const std::vector<std::string>& names, const std::string& tag) {
  RecordDesc d;
  d.type_name = "Wide";
  FieldDesc key;
  key.name = "BaseModel";
  key.kind = NativeKind::kRecord;
  key.type_name = "BaseModel";
  key.embed = EmbedKind::kBaseModel;
  key.record = &DescriptionOf<BaseModel>();
  // The key record is reached by pointer from the untyped record, so whatever is passed as `rec`
  // must be a Wide.
  key.reach = [](void* rec) -> void* { return &static_cast<Wide*>(rec)->base; };
  d.fields.push_back(std::move(key));
  for (std::size_t i = 0; i < names.size(); ++i) {
    FieldDesc f;
    f.name = names[i];
    f.kind = NativeKind::kText;
    f.type_name = "std::string";
    f.tag = tag;
    // `i` is captured by value, since each field's accessor outlives the loop step that made it.
    // The view returned points into the record's own string and lasts until that string changes or
    // the record goes.
    f.get = [i](const void* rec) -> NativeValue {
      return std::string_view(static_cast<const Wide*>(rec)->cols[i]);
    };
    f.set = [i](void* rec, const NativeValue& v) {
      // A value that is no text leaves the slot as it was.
      if (const auto* t = std::get_if<std::string_view>(&v)) static_cast<Wide*>(rec)->cols[i].assign(*t);
    };
    d.fields.push_back(std::move(f));
  }
  return d;
}

class BindingTest : public ModelTest {
 protected:
  // Finds the table through the current db_ on each call, so a call after Reopen sees the newly
  // opened engine. A missing table ends the whole test program, as there is no reference to
  // return.
  core::Table& CoreTable(std::string_view name) {
    core::Table* t = db_->CoreDB()->FindTable(name);
    if (t == nullptr) std::abort();
    return *t;
  }
  // Counts all versions the schema keeps, not just the active one: a table switched back and forth
  // between two column sets reports 2.
  std::size_t Versions(std::string_view name) { return CoreTable(name).schema().versions().size(); }

  // Binds a run-time record type; the description must outlive the result.
  util::Result<TableOps> BindDesc(const RecordDesc& desc, std::string_view name) {
    // The qualified name picks the library function that takes a database and a description; plain
    // Bind in this class is the fixture's helper for compiled record types.
    util::Result<std::shared_ptr<const Binding>> b = ::orvl::DB::Bind(*db_, desc, name);
    if (!b.ok()) return b.status();
    return TableOps(std::move(*b));
  }
};

TEST_F(BindingTest, ARefusedBindingChangesNothingAndTheOldRecordTypeBindsAgain) {
  auto v1 = Bind<PersonV1>("person");
  for (const char* name : {"Alice", "Bob", "Charlie"}) {
    PersonV1 p;
    p.Name = name;
    ASSERT_TRUE(v1.Insert(p).ok());
  }
  Reopen();
  // The baseline is taken after a reopen, so it shows what the file holds. Comparing serialized
  // bytes also catches a version or column added without becoming active.
  const util::Bytes schema = CoreTable("person").schema().Serialize();
  const std::size_t row_size = CoreTable("person").CalcRowDataSize();

  // 65 columns of 256 bytes: no data page holds such a row.
  std::vector<std::string> names;
  for (int i = 0; i < 65; ++i) names.push_back("C" + std::to_string(i));
  const RecordDesc wide = WideDesc(names, "256byte");
  auto r = BindDesc(wide, "person");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.status().Is(core::ErrRowTooLarge));
  // The first 40 characters end inside the list of added columns; the next check covers its end
  // and the dropped ones. Together they show that the message gives the whole planned change,
  // additions before drops.
  EXPECT_EQ(r.status().message().substr(0, 40), "orvl: bind person (add C0, C1, C2, C3, C");
  EXPECT_NE(r.status().message().find(", C64; drop Name, Age): 行长度超过数据页容量"), std::string::npos)
      << r.status().message();
  EXPECT_EQ(CoreTable("person").schema().Serialize(), schema);

  Reopen();
  EXPECT_EQ(CoreTable("person").schema().Serialize(), schema) << "nothing reached the file either";
  // The first v1 was bound before the reopen, so a new handle is needed to read the rows.
  v1 = Bind<PersonV1>("person");
  EXPECT_EQ(CoreTable("person").CalcRowDataSize(), row_size) << "rows carry no zeros of refused columns";
  auto all = v1.FindAll();
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[2].Name, "Charlie");

  // And the table can still change.
  auto v2 = Bind<PersonV2>("person");
  // Only City is set; Insert fills in d.ID, by which the row is found after the reopen.
  PersonV2 d;
  d.City = "Beijing";
  ASSERT_TRUE(v2.Insert(d).ok());
  Reopen();
  EXPECT_EQ(Bind<PersonV2>("person").Find(d.ID).value().City, "Beijing");
}

TEST_F(BindingTest, AlternatingRecordTypesMakeTheirVersionsActiveAgain) {
  // Far more switches than the 255 versions a schema can hold, so a new version at each switch
  // would make a binding fail long before the end.
  constexpr int kBindings = 1000;
  for (int i = 0; i < kBindings; ++i) {
    // Reopens come at i = 99, 199 and so on, all odd. The binding before was PersonV1 and the next
    // is PersonV2, so the older version has to be found again in a schema just read from the file.
    if (i % 100 == 99) Reopen();
    if (i % 2 == 0) {
      PersonV1 p;
      p.Name = "n" + std::to_string(i);
      p.Age = i;
      ASSERT_TRUE(Bind<PersonV1>("person").Insert(p).ok()) << i;
    } else {
      PersonV2 p;
      p.Name = "n" + std::to_string(i);
      p.Age = i;
      p.City = "c" + std::to_string(i);
      ASSERT_TRUE(Bind<PersonV2>("person").Insert(p).ok()) << i;
    }
  }
  EXPECT_EQ(Versions("person"), 2u);
  // The first PersonV1 binding made version 1 and the first PersonV2 binding version 2. The last
  // step, i = 999, is odd and so leaves 2 active.
  EXPECT_EQ(CoreTable("person").schema().active_version(), 2);

  Reopen();
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<std::string> names, cities;
    std::vector<long long> ages;
    if (pass == 0) {
      auto all = Bind<PersonV1>("person").FindAll();
      ASSERT_TRUE(all.ok());
      for (const PersonV1& p : *all) names.push_back(p.Name), ages.push_back(p.Age);
    } else {
      auto all = Bind<PersonV2>("person").FindAll();
      ASSERT_TRUE(all.ok());
      for (const PersonV2& p : *all) names.push_back(p.Name), ages.push_back(p.Age), cities.push_back(p.City);
    }
    // Stops the test on a wrong count, as the loop below indexes the vectors up to kBindings.
    ASSERT_EQ(names.size(), std::size_t{kBindings}) << pass;
    for (int i = 0; i < kBindings; ++i) {
      EXPECT_EQ(names[i], "n" + std::to_string(i));
      EXPECT_EQ(ages[i], i);
      if (pass == 1) {
        // Rows of even i were written through PersonV1 and hold no city, yet PersonV2 must still
        // read them.
        EXPECT_EQ(cities[i], i % 2 == 0 ? "" : "c" + std::to_string(i)) << i;
      }
    }
  }
}

TEST_F(BindingTest, SchemaVersionsAreTheOnlyLimitAndTheErrorSaysSo) {
  // Record types of every subset of eight columns: 255 distinct column sets
  // fill the version numbers, the 256th is refused.
  std::vector<RecordDesc> descs;
  // Bit b of the mask stands for column "c<b>": mask 5 is {c0, c2} and mask 0 leaves just the key.
  // All descriptions are built before the first binding, so the vector no longer grows and moves
  // one that a binding refers to.
  for (int mask = 0; mask < 256; ++mask) {
    std::vector<std::string> names;
    for (int b = 0; b < 8; ++b) {
      if (mask & (1 << b)) names.push_back("c" + std::to_string(b));
    }
    descs.push_back(WideDesc(names, "16byte"));
  }
  // Column b of the set of `mask` as the record of that set holds it.
  const auto slot = [](int mask, int b) {
    int i = 0;
    // Counts the set bits below b, since a record holds its columns without gaps. For mask
    // 0b10100101 and b = 5, bits 0 and 2 are set below, so c5 sits in cols[2].
    for (int k = 0; k < b; ++k) i += (mask >> k) & 1;
    return i;
  };
  for (int mask = 0; mask < 255; ++mask) {
    // Reopens before masks 63, 127 and 191, so the growing schema is also read back and extended
    // at several sizes.
    if (mask % 64 == 63) Reopen();
    auto t = BindDesc(descs[mask], "sets");
    ASSERT_TRUE(t.ok()) << mask << ": " << t.status().message();
    Wide w;
    for (int b = 0; b < 8; ++b) {
      if (mask & (1 << b)) w.cols[slot(mask, b)] = "m" + std::to_string(mask);
    }
    ASSERT_TRUE(t->Insert(&w).ok());
    // The row written under mask m gets ID m + 1. The read loop at the end relies on this to tell
    // which columns a row was written with.
    ASSERT_EQ(w.base.ID, static_cast<std::uint64_t>(mask + 1));
  }
  EXPECT_EQ(Versions("sets"), 255u);
  EXPECT_NE(CoreTable("sets").info().first_overflow, CoreTable("sets").info().last_overflow)
      << "the schema runs through a chain of overflow pages";

  auto past = BindDesc(descs[255], "sets");
  ASSERT_FALSE(past.ok());
  EXPECT_TRUE(past.status().Is(core::ErrTooManyVersions));
  // The table was last bound with mask 254, which is c1 to c7, so the refused set differs from the
  // active one by c0 alone.
  EXPECT_EQ(past.status().message(), "orvl: bind sets (add c0): 表结构版本数量已达上限（255 个）");

  Reopen();
  const int mask = 0b10100101;  // bound before: its version serves again
  auto t = BindDesc(descs[mask], "sets");
  ASSERT_TRUE(t.ok()) << t.status().message();
  // Binding a known column set still works with all version numbers taken, because it needs no new
  // one.
  EXPECT_EQ(Versions("sets"), 255u);
  for (int row = 0; row < 255; ++row) {
    Wide w;
    ASSERT_TRUE(t->Find(static_cast<std::uint64_t>(row + 1), &w).ok()) << row;
    for (int b = 0; b < 8; ++b) {
      if (!(mask & (1 << b))) continue;
      // Row 5 was written with {c0, c2}. Read through this binding, c0 gives "m5", while c5, which
      // the row's version did not have, gives nothing.
      EXPECT_EQ(w.cols[slot(mask, b)], (row & (1 << b)) ? "m" + std::to_string(row) : "") << row << " c" << b;
    }
  }
}

TEST_F(BindingTest, CreatesTheTableWithItsKeyIndex) {
  Bind<Employee>("employee");
  Bind<Reading>("reading");
  // Creating the tables is a side effect of binding, so the handles are dropped. The reopen makes
  // the checks below read columns and index from the file.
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
    // The index covers one field, the column with id 0. That is the key, "_id" or "_ts" according
    // to the record's base.
    EXPECT_EQ(pk->field_cnt, 1);
    EXPECT_EQ(pk->field_ids[0], 0);
  }
  EXPECT_EQ(CoreTable("employee").GetActiveFieldType("Dept"), types::kBytes16);
}

TEST_F(BindingTest, ColumnsFollowTheRecordTypeAcrossReopens) {
  // A failed ASSERT leaves the lambda, not the test, so the steps after a failed insert still run.
  auto insert = [](auto& table, auto& rec) { ASSERT_TRUE(table.Insert(rec).ok()); };

  auto v1 = Bind<PersonV1>("person");
  // The first element fixes the pair type that the braced ones after it are converted to.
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
  // PersonV3 lacks Age and adds Score. Age leaves the active columns, City keeps its place and
  // Score goes to the end.
  EXPECT_EQ(CoreTable("person").GetActiveFieldNames(), (std::vector<std::string>{"_id", "Name", "City", "Score"}));
  PersonV3 f;
  f.Name = "Frank";
  f.City = "Guangzhou";
  f.Score = 95;
  insert(v3, f);
  // Three rows came from PersonV1 and one from PersonV2, so numbering goes on across reopens and
  // changes of record type.
  EXPECT_EQ(f.ID, 5u);

  Reopen();
  auto v1again = Bind<PersonV1>("person");
  // Age returns to its old place after Name. The values stored before it was dropped are still in
  // their rows, which the ages below show.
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
  // Same column names and types as PersonV1 with the two fields swapped. Name needs the same size
  // word, or its column would have another type.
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
  // The table's own order stands, Name before Age, though Reordered lists them the other way
  // round.
  EXPECT_EQ(CoreTable("person").GetActiveFieldNames(), (std::vector<std::string>{"_id", "Name", "Age"}));
}

// A time series whose embedded record brings an ordinary "_id" column.
struct Inner {
  BaseModel base;
  std::int32_t N = 0;
  static auto OrvlModel() { return Fields<Inner>("Inner").Embed(&Inner::base).Field("N", &Inner::N); }
};
// The time series base comes first and supplies the key "_ts"; the "_id" inside Inner is then an
// ordinary column beside N.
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
  // Plain has neither "_id" nor N, yet only N is dropped: a column with a key column's name stays,
  // even where it is not this table's key.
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
  // Only the first letter is lowered, not the whole run of capitals. The name above begins with a
  // letter outside ASCII and stays as it is.
  EXPECT_EQ(TypeNameToTableName("HTTPLog"), "hTTPLog");

  // The longest name whose key index name fits the index record's 24 bytes.
  const std::string longest(21, 't');
  // The prefix pk_ takes 3 bytes and the name 21, which fills the 24 exactly.
  auto t = Bind<Employee>(longest);
  Employee e;
  e.Name = "far";
  ASSERT_TRUE(t.Insert(e).ok());
  Reopen();
  t = Bind<Employee>(longest);
  EXPECT_EQ(t.Find(1).value().Name, "far");
}

TEST_F(BindingTest, NamesTheEngineWouldStoreAsOthersAreRefusedBeforeAnyChange) {
  // Hides the namespace's time series Plain inside this test; this one has an "_id" key.
  struct Plain : BaseModel {
    std::int64_t A = 0;
    static auto OrvlModel() { return Fields<Plain>("Plain").Embed<BaseModel>().Field("A", &Plain::A); }
  };
  // The length is given because the constructor would otherwise stop at the zero byte and yield
  // just "ab".
  const std::string nul("ab\0cd", 5);
  auto r = UseTable<Plain>(*db_, nul);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.status().Is(core::ErrTableNameZeroByte));
  EXPECT_EQ(r.status().message(), "orvl: table ab\\0cd: 表名不能包含零字节");
  // A name cut at its zero byte would have appeared as table "ab".
  EXPECT_EQ(db_->CoreDB()->FindTable("ab"), nullptr);

  // 22 bytes leave the key index name pk_... 25 bytes long.
  const std::string name22(22, 'n');
  r = UseTable<Plain>(*db_, name22);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.status().Is(core::ErrIndexNameTooLong));
  EXPECT_EQ(r.status().message(), "orvl: create table " + name22 + ": its key index name pk_" + name22 +
                                      " takes 25 bytes, 24 fit (a new table's name takes at most 21 bytes)");
  Reopen();
  // Counted after a reopen, so it covers both refusals above, in memory and in the file.
  EXPECT_EQ(db_->CoreDB()->GetDebugState().table_count, 0u) << "no table was created";

  // A table of a longer name made before, with its key index name stored
  // cut to 24 bytes, still binds and is found through that index.
  core::Table* old = *db_->CoreDB()->CreateTable(name22, ParseModel<Plain>().value().CoreFields);
  // Goes to the engine directly, past the binding's length check. The stored index name is pk_ and
  // 21 of the 22 letters, so binding has to look for the cut form as well.
  ASSERT_TRUE(old->CreateIndex(PKIndexName(name22).substr(0, 24), page::IndexType::kPrimary, {0}).ok());
  auto bound = UseTable<Plain>(*db_, name22);
  ASSERT_TRUE(bound.ok()) << bound.status().message();
  Plain p;
  p.A = 5;
  ASSERT_TRUE(bound->Insert(p).ok());
  EXPECT_EQ(bound->Find(p.ID).value().A, 5);
}

TEST_F(BindingTest, AChangedColumnTypeIsRefusedBeforeAnyChange) {
  struct AgeAsText : BaseModel {
    std::string Name;
    std::string Age;
    std::string Extra;
    // Extra is listed before Age on purpose: a binding that added columns while still comparing
    // them would have added Extra before it met the changed type.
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
  // Age is no longer active here, but rows still hold it as an integer and PersonV1 could bring it
  // back, so its type stays binding.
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

  // 25 bytes is too long for the table name itself, and the key index name would be too long as
  // well. The error is about the table name, so that check comes first.
  const std::string too_long(25, 'x');
  auto create = UseTable<Employee>(*db_, too_long);
  ASSERT_FALSE(create.ok());
  EXPECT_TRUE(create.status().Is(core::ErrTableNameTooLong));
  EXPECT_EQ(create.status().message(), "orvl: create table " + too_long + ": 表名过长");

  const std::string junk = dir_.Path("junk.db");
  // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
  // before Open reads it.
  std::ofstream(junk) << std::string(8192, 'j');
  auto open = Open(junk);
  ASSERT_FALSE(open.ok());
  EXPECT_TRUE(open.status().Is(core::ErrNotADatabase));
  EXPECT_EQ(open.status().message(), "orvl: open " + junk + ": not an orvl database file");

  auto again = Open(path_);
  ASSERT_FALSE(again.ok()) << "the fixture's database is open";
  EXPECT_TRUE(again.status().Is(core::ErrDatabaseInUse));
  EXPECT_EQ(again.status().message(),
            "orvl: open " + path_ + ": database file is in use by another handle: " + path_);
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
  // The second drop shows that the first one took the table out of the engine's list.
  EXPECT_TRUE(db_->DropTable("employee").Is(core::ErrTableNotFound));
}

// A table whose index registry page is damaged on disk: binding to it fails
// with the damage, not as a record type that does not fit it, and no second
// table is made; another table binds and works.
TEST_F(BindingTest, BindingADamagedTableFailsWithItsDamage) {
  auto people = Bind<PersonV1>("people");
  PersonV1 p;
  p.Name = "x";
  ASSERT_TRUE(people.Insert(p).ok());
  Bind<Employee>("employee");
  // The page number has to be read while the database is open; the page is overwritten after the
  // close.
  const page::PageId registry = db_->CoreDB()->FindTable("people")->info().first_index_id;
  ASSERT_TRUE(db_->Close().ok());
  db_.reset();
  {
    // Opening for both reading and writing keeps the file's contents, where output alone would
    // truncate it. The block closes the stream before Reopen.
    std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(page::PageOffset(registry)));
    const std::string zeros(page::kPageSize, '\0');
    f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  Reopen();
  auto again = UseTable<PersonV1>(*db_, "people");
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.status().Is(core::ErrPageCorrupt)) << again.status().message();
  EXPECT_NE(again.status().message().find("orvl: bind people: "), std::string::npos) << again.status().message();
  // Both tables still count: the damaged one is not dropped, and the failed binding has not made
  // another in its place.
  EXPECT_EQ(db_->CoreDB()->GetDebugState().table_count, 2u);
  auto employee = Bind<Employee>("employee");
  Employee e;
  ASSERT_TRUE(employee.Insert(e).ok());
  EXPECT_EQ(*employee.Count(), 1);
}

}  // namespace
}  // namespace orvl::DB
