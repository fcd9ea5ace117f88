// Table pointers never dangle: a dropped table's object refuses every
// operation with ErrTableNotFound, a closed database's tables refuse them
// with ErrDatabaseClosed, and a table kept by a shared pointer after its
// database is destroyed does the same without touching freed memory (the
// address sanitizer build would see it).
#include <gtest/gtest.h>

#include <functional>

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

// A scan's callback that drops the table it scans ends that scan with
// ErrTableNotFound once it returns, whatever the plan: a commit in the
// callback has by then given the table's pages to the free list, and a
// scan that read on would report them as damage.
TEST_F(TableHandleTest, ADropFromAScanCallbackEndsThatScan) {
  struct Case {
    const char* why;
    std::function<Query(Table&)> query;
    bool commit;  // the callback commits the drop, releasing the pages
  };
  const Case cases[] = {
      {"every data page", [](Table& t) { return Query(t); }, false},
      {"every data page, committed", [](Table& t) { return Query(t); }, true},
      {"a key range, committed", [](Table& t) { return Query(t).Where(Ge("_id", std::uint64_t{1}, types::kInt64)); },
       true},
      {"a secondary index range, committed",
       [](Table& t) { return Query(t).Where(Eq("Dept", util::Bytes(16, 1), types::kBytes16)); }, true},
      {"sorted in memory, committed", [](Table& t) { return Query(t).OrderBy("Age", true); }, true},
  };
  constexpr std::uint64_t kRows = 3000;  // several data pages
  constexpr int kDropAt = 5;
  auto db = OpenDb();
  ASSERT_NE(db, nullptr);
  for (const Case& c : cases) {
    Table* t = CreatePeople(*db, {{"dept", page::IndexType::kBTree, 1}});
    ASSERT_NE(t, nullptr);
    for (std::uint64_t id = 1; id <= kRows; ++id) ASSERT_TRUE(t->InsertRow(PeopleRow(id)).ok());
    ASSERT_TRUE(db->Commit().ok());
    int seen = 0;
    util::Status in_callback;
    const util::Status s = c.query(*t).Scan([&](Row) {
      if (++seen == kDropAt) {
        in_callback = db->DropTable("People");
        if (c.commit && in_callback.ok()) in_callback = db->Commit();
      }
      return true;
    });
    ASSERT_TRUE(in_callback.ok()) << c.why << ": " << in_callback.message();
    EXPECT_TRUE(s.Is(ErrTableNotFound)) << c.why << ": " << s.message();
    EXPECT_EQ(seen, kDropAt) << c.why << ": no row handed out after the drop";
  }
  // The drops and the releases left a sound file.
  ASSERT_TRUE(db->Close().ok());
  db = OpenDb();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->FindTable("People"), nullptr);
}

// Dropping another table from a scan's callback leaves that scan whole.
TEST_F(TableHandleTest, ADropOfAnotherTableFromAScanCallbackLeavesTheScanWhole) {
  auto db = OpenDb();
  ASSERT_NE(db, nullptr);
  Table* t = MakePeople(*db);
  ASSERT_TRUE(db->CreateTable("Other", PeopleColumns()).ok());
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(t->InsertRow(Person()).ok());
  int seen = 0;
  const util::Status s = Query(*t).Scan([&](Row) {
    if (++seen == 1) {
      EXPECT_TRUE(db->DropTable("Other").ok() && db->Commit().ok());
    }
    return true;
  });
  EXPECT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(seen, 1001);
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
