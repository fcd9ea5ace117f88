// Inserts write each field straight into the row: the stored row must be
// the one the named values would have made, for every kind of field and
// column, and a change of the table's schema under a binding must be
// followed.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "DB/binding.h"
#include "DB/core/row_codec.h"
#include "model/model_fixture.h"
#include "model/records.h"

namespace orvl::DB {
namespace {

using testrec::PersonV2;
using testrec::PersonV3;

// Every kind of field, in columns of its own type and of others.
struct Mixed {
  BaseModel base;
  std::string Name;       // text cut at a whole character
  std::string Short;      // text into a 16-byte column
  std::int8_t I8 = 0;
  std::int16_t I16 = 0;
  std::int32_t I32 = 0;
  std::int64_t I64 = 0;
  std::uint64_t U64 = 0;
  bool Flag = false;
  double Real = 0;        // a float into an integer column
  float Small = 0;
  long long AsBytes = 0;  // an integer into a byte-string column
  util::Bytes Raw;        // bytes into a dynamic slot
  std::string Slot;       // text into a dynamic slot
  util::Bytes Fixed;      // bytes into a 32-byte column
  static auto OrvlModel() {
    return Fields<Mixed>("Mixed")
        .Embed(&Mixed::base)
        .Field("Name", &Mixed::Name, "32byte")
        .Field("Short", &Mixed::Short, "16byte")
        .Field("I8", &Mixed::I8, "1byte")
        .Field("I16", &Mixed::I16, "2byte")
        .Field("I32", &Mixed::I32, "4byte")
        .Field("I64", &Mixed::I64, "8byte")
        .Field("U64", &Mixed::U64, "8byte")
        .Field("Flag", &Mixed::Flag, "1byte")
        .Field("Real", &Mixed::Real, "8byte")
        .Field("Small", &Mixed::Small, "2byte")
        .Field("AsBytes", &Mixed::AsBytes, "16byte")
        .Field("Raw", &Mixed::Raw, "dynamic")
        .Field("Slot", &Mixed::Slot, "dynamic")
        .Field("Fixed", &Mixed::Fixed, "32byte");
  }
};

class RecordWriterTest : public ModelTest {
 protected:
  // The stored row under `id`, decoded.
  std::vector<types::FieldValue> Stored(core::Table& t, std::uint64_t id) {
    auto row = t.SearchByIndex(PKIndexName(t.Name()), EncodePKKey(id));
    EXPECT_TRUE(row.ok()) << row.status().message();
    return row.ok() ? *row : std::vector<types::FieldValue>{};
  }
};

TEST_F(RecordWriterTest, StoredRowsAreTheRowsOfTheNamedValues) {
  Table<Mixed> t = Bind<Mixed>("mixed");
  const std::vector<bool> all(t.Model().AllFields.size(), true);
  std::vector<Mixed> cases(5);
  cases[1].Name = "名字很长的员工名字很长的员工名字";  // 48 bytes: cut inside a character
  cases[1].Short = "exactly sixteen!";
  cases[1].I8 = -1, cases[1].I16 = -300, cases[1].I32 = -70000, cases[1].I64 = -5;
  cases[1].U64 = ~std::uint64_t{0}, cases[1].Flag = true;
  cases[1].Real = -1e300, cases[1].Small = 70000.5f, cases[1].AsBytes = -2;
  cases[1].Raw = util::Bytes(20, 0xAB), cases[1].Slot = "研发部门的同事们", cases[1].Fixed = util::Bytes(40, 7);
  cases[2].Name = "Emp0000002", cases[2].Real = 12.75, cases[2].Small = -3.5f, cases[2].AsBytes = 1;
  cases[2].Raw = util::Bytes{1, 0, 2}, cases[2].Slot = "short", cases[2].Fixed = util::Bytes{0, 9};
  cases[3].Real = std::numeric_limits<double>::quiet_NaN(), cases[3].Short = std::string(3, '\0') + "z";
  cases[4].Name = std::string(40, 'x'), cases[4].I16 = 32767, cases[4].Real = 1e19;
  for (Mixed& m : cases) {
    ASSERT_TRUE(t.Insert(m).ok());
    const core::Schema& schema = t.CoreTable()->schema();
    const util::Bytes want = core::SerializeRow(schema, StructToFieldValues(&m, t.Model(), all));
    const std::vector<types::FieldValue> stored = Stored(*t.CoreTable(), m.base.ID);
    const std::vector<types::FieldValue> expected = core::DeserializeRow(schema, want);
    ASSERT_EQ(stored.size(), expected.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
      EXPECT_TRUE(stored[i] == expected[i]) << m.base.ID << " " << expected[i].field_name;
    }
  }
}

TEST_F(RecordWriterTest, ABindingFollowsASchemaChangeMadeUnderIt) {
  // PersonV2 writes rows of (Name, Age, City); PersonV3 then drops Age and
  // adds Score, so City moves to where Age was.
  Table<PersonV2> v2 = Bind<PersonV2>("person");
  PersonV2 a;
  a.Name = "before", a.Age = 41, a.City = "Oslo";
  ASSERT_TRUE(v2.Insert(a).ok());

  Table<PersonV3> v3 = Bind<PersonV3>("person");
  PersonV2 b;
  b.Name = "after", b.Age = 42, b.City = "Bergen";
  ASSERT_TRUE(v2.Insert(b).ok());
  PersonV3 c;
  c.Name = "third", c.City = "Tromso", c.Score = 7;
  ASSERT_TRUE(v3.Insert(c).ok());
  PersonV2 d;
  d.Name = "fourth", d.Age = 43, d.City = "Bodo";
  ASSERT_TRUE(v2.Insert(d).ok());

  const struct {
    std::uint64_t id;
    const char* name;
    const char* city;
    std::int32_t score;
  } want[] = {{a.ID, "before", "Oslo", 0}, {b.ID, "after", "Bergen", 0},
              {c.ID, "third", "Tromso", 7},     {d.ID, "fourth", "Bodo", 0}};
  for (const auto& w : want) {
    auto got = v3.Find(w.id);
    ASSERT_TRUE(got.ok()) << w.id;
    EXPECT_EQ(got->Name, w.name) << w.id;
    EXPECT_EQ(got->City, w.city) << w.id;
    EXPECT_EQ(got->Score, w.score) << w.id;
  }
}

// Record types over the columns A, B, C and D of one table, each holding
// what its name says; a column's value in a row is the row's id times ten
// plus the column's number, so a value in the wrong place shows.
template <bool kA, bool kB, bool kC, bool kD>
struct Cols : BaseModel {
  long long A = 0, B = 0, C = 0, D = 0;
  static auto OrvlModel() {
    auto f = Fields<Cols>("Cols").template Embed<BaseModel>();
    if constexpr (kA) f.Field("A", &Cols::A);
    if constexpr (kB) f.Field("B", &Cols::B);
    if constexpr (kC) f.Field("C", &Cols::C);
    if constexpr (kD) f.Field("D", &Cols::D);
    return f;
  }
};
using Ab = Cols<true, true, false, false>;
using Abc = Cols<true, true, true, false>;
using Ac = Cols<true, false, true, false>;
using Abcd = Cols<true, true, true, true>;

std::uint64_t AsInteger(const types::Value& v) {
  return std::visit([](const auto& x) -> std::uint64_t {
    if constexpr (std::is_integral_v<std::decay_t<decltype(x)>>) return static_cast<std::uint64_t>(x);
    else return ~std::uint64_t{0};
  }, v);
}

// A binding made before other bindings change the table's schema goes on
// inserting; every row it wrote reads back with its own columns as they
// were live when it wrote the row, and zero in the others, whatever the
// changes did to where the columns lie.
TEST_F(RecordWriterTest, ABindingMadeBeforeASchemaChangeWritesRowsThatReadBackRight) {
  using Step = std::function<void(const std::string&)>;
  const auto bind = [this](auto type) -> Step {
    return [this](const std::string& name) { (void)Bind<decltype(type)>(name); };
  };
  const struct {
    const char* why;
    std::vector<Step> changes;  // each made by another binding of (A, B, C)'s table
  } cases[] = {
      {"a column added after the writer's", {bind(Abcd{})}},
      {"a column dropped, so the one after it moves up", {bind(Ac{})}},
      {"a dropped column revived in a new version, at its end", {bind(Ac{}), bind(Abcd{})}},
      {"a stored version made active again", {bind(Ac{}), bind(Abc{})}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string name = "cols" + std::to_string(n++);
    Table<Abc> writer = Bind<Abc>(name);
    core::Table& t = *writer.CoreTable();
    // Each row written (its id, the number its values are made of) and the
    // columns live when it was.
    struct Written {
      std::uint64_t id;
      std::uint64_t k;
      std::vector<std::string> live;
    };
    std::vector<Written> written;
    const auto write = [&] {
      const std::uint64_t k = written.size() + 1;
      Abc rec;
      rec.A = static_cast<long long>(k * 10 + 1);
      rec.B = static_cast<long long>(k * 10 + 2);
      rec.C = static_cast<long long>(k * 10 + 3);
      ASSERT_TRUE(writer.Insert(rec).ok());
      written.push_back({rec.ID, k, t.GetActiveFieldNames()});
    };
    write();  // plans where the writer's fields go
    for (const Step& change : c.changes) {
      change(name);
      write();
    }
    const std::vector<std::string> live_now = t.GetActiveFieldNames();
    const auto in = [](const std::vector<std::string>& names, std::string_view col) {
      return std::find(names.begin(), names.end(), col) != names.end();
    };
    for (const Written& w : written) {
      // A column holds the writer's value when it was live then and is now
      // (a dropped column revived brings back what it held).
      const auto want = [&](std::string_view col) -> std::uint64_t {
        const bool held = col != "D" && in(w.live, col) && in(live_now, col);
        return held ? w.k * 10 + static_cast<std::uint64_t>(col[0] - 'A' + 1) : 0;
      };
      // The row as stored: the columns of the version it was written
      // under that are live now.
      std::size_t cols = 0;
      for (const types::FieldValue& v : Stored(t, w.id)) {
        if (v.field_name == "_id") continue;
        cols += in(w.live, v.field_name);
        EXPECT_EQ(AsInteger(v.value), want(v.field_name)) << "row " << w.id << ", column " << v.field_name;
      }
      EXPECT_EQ(cols, static_cast<std::size_t>(std::count_if(w.live.begin(), w.live.end(), [&](const std::string& col) {
                  return col != "_id" && in(live_now, col);
                }))) << "row " << w.id;
      // The record read back through the writer.
      const util::Result<Abc> got = writer.Find(w.id);
      ASSERT_TRUE(got.ok()) << got.status().message();
      EXPECT_EQ(static_cast<std::uint64_t>(got->A), want("A")) << "row " << w.id;
      EXPECT_EQ(static_cast<std::uint64_t>(got->B), want("B")) << "row " << w.id;
      EXPECT_EQ(static_cast<std::uint64_t>(got->C), want("C")) << "row " << w.id;
    }
  }
}

}  // namespace
}  // namespace orvl::DB
