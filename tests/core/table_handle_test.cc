// Table pointers never dangle: a dropped table's object refuses every
// operation with ErrTableNotFound, a closed database's tables refuse them
// with ErrDatabaseClosed, and a table kept by a shared pointer after its
// database is destroyed does the same without touching freed memory (the
// address sanitizer build would see it).
#include <gtest/gtest.h>

#include "DB/core/catalogue_errors.h"
#include "DB/core/query.h"
#include "db_fixture.h"

namespace orvl::core {
namespace {

std::vector<types::FieldValue> Person() {
  return {{"Dept", util::Bytes(16, 7)}, {"Age", std::int32_t{30}}};
}

// Every public operation of `t`, each expected to fail with `want`.
void ExpectEveryOperationRefused(Table& t, const util::ErrorKind& want) {
  const util::Bytes dept(16, 7);
  const ConditionPtr cond = Eq("Age", std::int32_t{30}, types::kInt32);
  struct Case {
    const char* what;
    util::Status got;
  };
  util::Result<std::uint64_t> inserted = t.InsertRow(Person());
  util::Result<std::vector<types::FieldValue>> found = t.SearchByIndex("pk", IdKey(1));
  util::Result<IndexMeta> index = t.CreateIndex("age", page::IndexType::kBTree, {2});
  util::Result<std::vector<Row>> rows = Query(t).Where(cond).Find();
  const Case cases[] = {
      {"InsertRow", inserted.status()},
      {"SearchByIndex", found.status()},
      {"DeleteRow", t.DeleteRow("dept", dept)},
      {"UpdateRow", t.UpdateRow("pk", IdKey(1), Person())},
      {"AddField", t.AddField({types::kInt64, "More"})},
      {"DropField", t.DropField("Age")},
      {"CreateIndex", index.status()},
      {"Find", rows.status()},
      {"Count", Query(t).Count().status},
      {"Scan", Query(t).Scan([](Row) { return true; })},
      {"Available", t.Available()},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.got.Is(want)) << c.what << ": " << c.got.message();
  EXPECT_EQ(t.NextRowId(), 0u);
}

class TableHandleTest : public DbTest {
 protected:
  Table* MakePeople(DB& db) {
    Table* t = CreatePeople(db, {{"dept", page::IndexType::kBTree, 1}});
    if (t != nullptr) {
      EXPECT_TRUE(t->InsertRow(Person()).ok());
    }
    return t;
  }
};

TEST_F(TableHandleTest, ADroppedTableRefusesEveryOperation) {
  auto db = OpenDb();
  ASSERT_NE(db, nullptr);
  Table* t = MakePeople(*db);
  ASSERT_TRUE(db->DropTable("People").ok());
  ExpectEveryOperationRefused(*t, ErrTableNotFound);
  // A new table of the same name is another object; the old one stays dropped.
  Table* again = MakePeople(*db);
  EXPECT_NE(again, t);
  EXPECT_TRUE(again->Available().ok());
  EXPECT_TRUE(t->Available().Is(ErrTableNotFound));
}

TEST_F(TableHandleTest, AClosedDatabasesTablesRefuseEveryOperation) {
  auto db = OpenDb();
  ASSERT_NE(db, nullptr);
  Table* t = MakePeople(*db);
  ASSERT_TRUE(db->Close().ok());
  ExpectEveryOperationRefused(*t, ErrDatabaseClosed);
  EXPECT_EQ(db->FindTable("People"), nullptr);
  EXPECT_TRUE(db->CreateTable("Other", PeopleColumns()).status().Is(ErrDatabaseClosed));
  EXPECT_TRUE(db->DropTable("People").Is(ErrDatabaseClosed));
  EXPECT_TRUE(db->Commit().Is(ErrDatabaseClosed));
}

TEST_F(TableHandleTest, ATableKeptPastItsDatabaseRefusesEveryOperation) {
  std::shared_ptr<Table> kept;
  std::shared_ptr<Table> dropped;
  {
    auto db = OpenDb();
    ASSERT_NE(db, nullptr);
    kept = MakePeople(*db)->shared_from_this();
    auto other = db->CreateTable("Gone", PeopleColumns());
    ASSERT_TRUE(other.ok());
    dropped = (*other)->shared_from_this();
    ASSERT_TRUE(db->DropTable("Gone").ok());
  }  // destroyed without Close
  ExpectEveryOperationRefused(*kept, ErrDatabaseClosed);
  ExpectEveryOperationRefused(*dropped, ErrDatabaseClosed);
  EXPECT_EQ(kept->Name(), "People");

  auto db = OpenDb();  // what the destructor's close committed
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->FindTable("Gone"), nullptr);
  ASSERT_NE(db->FindTable("People"), nullptr);
  EXPECT_EQ(db->FindTable("People")->TotalRows(), 1u);
}

}  // namespace
}  // namespace orvl::core
