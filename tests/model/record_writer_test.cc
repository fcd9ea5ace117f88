// Inserts write each field straight into the row: the stored row must be
// the one the named values would have made, for every kind of field and
// column, and a change of the table's schema under a binding must be
// followed.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace orvl::DB
