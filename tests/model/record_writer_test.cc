// Inserts and updates write each field straight into the row: a change of
// the table's schema under a binding must be followed.
#include <gtest/gtest.h>

#include <functional>

#include "DB/binding.h"
#include "model/model_fixture.h"
#include "model/records.h"

namespace orvl::DB {
namespace {

using testrec::PersonV2;
using testrec::PersonV3;

class RecordWriterTest : public ModelTest {
 protected:
  // The stored row under `id`, decoded.
  std::vector<types::FieldValue> Stored(core::Table& t, std::uint64_t id) {
    auto row = t.SearchByIndex(PKIndexName(t.Name()), EncodePKKey(id));
    EXPECT_TRUE(row.ok()) << row.status().message();
    return row.ok() ? *row : std::vector<types::FieldValue>{};
  }
};

TEST_F(RecordWriterTest, ABindingFollowsASchemaChangeMadeUnderIt) {
  // PersonV2 writes rows of (Name, Age, City); PersonV3 then drops Age and
  // adds Score, so City moves to where Age was.
  Table<PersonV2> v2 = Bind<PersonV2>("person");
  PersonV2 a;
  a.Name = "before", a.Age = 41, a.City = "Oslo";
  ASSERT_TRUE(v2.Insert(a).ok());

  Table<PersonV3> v3 = Bind<PersonV3>("person");
  // The first write through the binding made before the change: an update
  // of a row written before it.
  a.Name = "updated", a.City = "Alta";
  ASSERT_TRUE(v2.Update(a).ok());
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
  } want[] = {{a.ID, "updated", "Alta", 0}, {b.ID, "after", "Bergen", 0},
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
