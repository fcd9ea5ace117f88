// Typed insert, find, update, delete, count and scan over a real file.
#include <gtest/gtest.h>

#include "DB/core/catalogue_errors.h"
#include "DB/core/page/page_header.h"
#include "model/model_fixture.h"
#include "model/records.h"

namespace orvl::DB {
namespace {

using testrec::Employee;
using testrec::Reading;

// Exercises a bound table's typed operations against a real database file: insert, find, update,
// delete, count and scan, including what they answer after a reopen, a drop or a close. Emp builds
// a record with key 0, which Insert replaces with the table's next row id and writes back into the
// record. Tests that reopen bind the table again, because a table bound earlier belongs to the
// closed database. ExpectEveryOperationFails is the shared check that a table without its storage
// or database reports one given error from each operation.
Employee Emp(std::string name, std::int64_t age, std::int64_t score = 0, std::string dept = "") {
  Employee e;
  e.Name = std::move(name);
  e.Age = age;
  e.Score = score;
  e.Dept = std::move(dept);
  return e;
}

class TableTest : public ModelTest {};

TEST_F(TableTest, InsertNumbersRecordsAndWritesTheKeyBack) {
  Table<Employee> t = Bind<Employee>("employee");
  for (std::uint64_t want = 1; want <= 3; ++want) {
    Employee e = Emp("e" + std::to_string(want), 20);
    ASSERT_TRUE(t.Insert(e).ok());
    EXPECT_EQ(e.base.ID, want);
  }
  // Looks up a row from the middle, so neither the first nor the last row can pass for it by
  // accident.
  auto found = t.Find(2);
  ASSERT_TRUE(found.ok()) << found.status().message();
  EXPECT_EQ(found->base.ID, 2u);
  EXPECT_EQ(found->Name, "e2");
  EXPECT_EQ(found->Age, 20);
}

TEST_F(TableTest, KeysAfterDeletesNeverReuseALiveKey) {
  Table<Employee> t = Bind<Employee>("employee");
  for (int i = 0; i < 5; ++i) {
    Employee e = Emp("x", i);
    ASSERT_TRUE(t.Insert(e).ok());
  }
  // Keys 1, 4 and 5 remain, three rows.
  ASSERT_TRUE(t.Delete(2).ok());
  ASSERT_TRUE(t.Delete(3).ok());
  // Row count plus one would be 4, a live key.
  Employee e = Emp("new", 99);
  ASSERT_TRUE(t.Insert(e).ok());
  EXPECT_EQ(e.base.ID, 6u);
  // Key 4 was the fourth insert, with age 3; reading it back shows the new record did not
  // overwrite it.
  EXPECT_EQ(t.Find(4).value().Age, 3);
  EXPECT_EQ(t.Find(6).value().Name, "new");

  // Deleting the highest key and reopening still gives a fresh key.
  ASSERT_TRUE(t.Delete(6).ok());
  Reopen();
  // The binding made before Reopen would answer ErrDatabaseClosed, so the table is bound afresh.
  t = Bind<Employee>("employee");
  Employee f = Emp("after", 1);
  ASSERT_TRUE(t.Insert(f).ok());
  // The highest live key is 5, yet 6 was already given out, so the next is 7. The counter has to
  // outlive both the delete and the reopen.
  EXPECT_EQ(f.base.ID, 7u);
}

// The table is empty when it is reopened, so the next key cannot be worked out from the rows left.
// Both passes must give 2: one commits explicitly between insert and delete, the other does not.
TEST_F(TableTest, AKeyIsNeverHandedOutAgainAfterItsRecordWasDeleted) {
  for (bool commit_first : {false, true}) {
    const std::string name = commit_first ? "committed" : "single";
    Table<Employee> t = Bind<Employee>(name);
    Employee e = Emp("only", 1);
    ASSERT_TRUE(t.Insert(e).ok());
    ASSERT_EQ(e.base.ID, 1u);
    if (commit_first) {
      ASSERT_TRUE(db_->Commit().ok());
    }
    ASSERT_TRUE(t.Delete(1).ok());
    Reopen();
    t = Bind<Employee>(name);
    Employee next = Emp("next", 2);
    ASSERT_TRUE(t.Insert(next).ok());
    EXPECT_EQ(next.base.ID, 2u) << name;
    EXPECT_FALSE(t.Find(1).ok()) << name;
  }
}

TEST_F(TableTest, InsertRefusesAKeyOtherThanTheNextRowId) {
  Table<Employee> t = Bind<Employee>("employee");
  Employee e = Emp("own key", 1);
  e.base.ID = 5;
  util::Status s = t.Insert(e);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.Is(ErrKeyNotNext));
  EXPECT_EQ(s.message(), "orvl: insert: key 5 is not the table's next row id 1; leave the key 0 to have it numbered");
  // The refused insert stored nothing and used up no id, which is why key 1 is still the next one
  // below.
  EXPECT_EQ(t.Count().value(), 0);

  e.base.ID = 1;  // the id the table gives next: accepted
  ASSERT_TRUE(t.Insert(e).ok());
  EXPECT_EQ(t.Find(1).value().Name, "own key");
}

TEST_F(TableTest, FindOfAMissingKeyGivesTheEnginesNotFound) {
  Table<Employee> t = Bind<Employee>("employee");
  Employee e = Emp("a", 1);
  ASSERT_TRUE(t.Insert(e).ok());
  ASSERT_TRUE(t.Delete(1).ok());
  // Key 1 existed and was deleted, key 42 never existed; callers get the same error for both.
  for (std::uint64_t key : {1u, 42u}) {
    auto r = t.Find(key);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.status().Is(core::ErrFieldNotFound)) << r.status().message();
  }
  // Deleting a missing key is an error, not a silent success.
  EXPECT_FALSE(t.Delete(42).ok());
}

TEST_F(TableTest, UpdateReplacesEveryColumn) {
  Table<Employee> t = Bind<Employee>("employee");
  for (int i = 0; i < 3; ++i) {
    Employee e = Emp("n" + std::to_string(i), 30 + i, 7, "Eng");
    ASSERT_TRUE(t.Insert(e).ok());
  }
  // Only the key and Dept are set. Update writes the whole record, so the fields left at their
  // defaults overwrite the stored name, age and score; to change one field, a caller must start
  // from the record as found.
  Employee u;
  u.base.ID = 2;
  u.Dept = "UPDATED";
  ASSERT_TRUE(t.Update(u).ok());
  auto r = t.Find(2);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Dept, "UPDATED");
  EXPECT_EQ(r->Name, "");
  EXPECT_EQ(r->Age, 0);
  EXPECT_EQ(r->Score, 0);
  EXPECT_EQ(t.Find(3).value().Name, "n2");

  // Insert takes key 0 as a request for a number, but Update has no row to go to and refuses it.
  Employee zero = Emp("z", 1);
  util::Status s = t.Update(zero);
  EXPECT_TRUE(s.Is(ErrPrimaryKeyZero));
  EXPECT_EQ(s.message(), "orvl: update: primary key is 0");

  // Update does not insert: a key with no row is reported as not found.
  Employee missing = Emp("m", 1);
  missing.base.ID = 500;
  EXPECT_TRUE(t.Update(missing).Is(core::ErrFieldNotFound));
}

TEST_F(TableTest, CountFollowsInsertsAndDeletesAcrossReopen) {
  Table<Employee> t = Bind<Employee>("employee");
  for (int i = 0; i < 20; ++i) {
    Employee e = Emp("c", i);
    ASSERT_TRUE(t.Insert(e).ok());
  }
  EXPECT_EQ(t.Count().value(), 20);
  ASSERT_TRUE(t.Delete(7).ok());
  EXPECT_EQ(t.Count().value(), 19);
  Reopen();
  t = Bind<Employee>("employee");
  EXPECT_EQ(t.Count().value(), 19);
  EXPECT_FALSE(t.Find(7).ok());
  // Key 20 was inserted with i = 19, so its age is 19.
  EXPECT_EQ(t.Find(20).value().Age, 19);
}

TEST_F(TableTest, SelectStreamsRecordsAndStopsOnFalse) {
  Table<Employee> t = Bind<Employee>("employee");
  for (int i = 1; i <= 10; ++i) {
    Employee e = Emp("s" + std::to_string(i), i);
    ASSERT_TRUE(t.Insert(e).ok());
  }
  std::vector<std::uint64_t> seen;
  // Comparing each name with its own key shows that the fields and key handed to the callback
  // belong to the same row.
  ASSERT_TRUE(t.Select([&](Employee& e) {
                 EXPECT_EQ(e.Name, "s" + std::to_string(e.base.ID));
                 seen.push_back(e.base.ID);
                 return true;
               }).ok());
  EXPECT_EQ(seen.size(), 10u);

  int calls = 0;
  // The first call makes calls 1, and 1 < 1 is false, so the scan stops after one record. Stopping
  // early still counts as success.
  ASSERT_TRUE(t.Select([&](Employee&) { return ++calls < 1; }).ok());
  EXPECT_EQ(calls, 1);

  auto all = t.FindAll();
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 10u);
}

// The program of the report: a Select whose callback drops its own table
// (and commits, so the pages are released) ends with the table's answer,
// not with damage on the next page it would have read.
TEST_F(TableTest, SelectEndsWithTableNotFoundWhenItsCallbackDropsTheTable) {
  Table<Employee> t = Bind<Employee>("employee");
  // With 2000 rows, the scan has 1999 still ahead of it when the callback drops the table on the
  // first.
  for (int i = 1; i <= 2000; ++i) {
    Employee e = Emp("s" + std::to_string(i), i);
    ASSERT_TRUE(t.Insert(e).ok());
  }
  ASSERT_TRUE(db_->Commit().ok());
  int calls = 0;
  const util::Status s = t.Select([&](Employee&) {
    // The drop is made once; a second one would fail because the table is already gone.
    if (++calls == 1) {
      EXPECT_TRUE(db_->DropTable("employee").ok());
      EXPECT_TRUE(db_->Commit().ok());
    }
    // Returning true asks for more records, so the scan's end must come from the missing table and
    // not from the callback.
    return true;
  });
  EXPECT_TRUE(s.Is(core::ErrTableNotFound)) << s.message();
  EXPECT_EQ(calls, 1);
}

TEST_F(TableTest, TimeSeriesKeepsItsOwnTimesAndNumbersZero) {
  Table<Reading> t = Bind<Reading>();
  // With no name passed to Bind, the table takes the record type's name in lower case.
  EXPECT_EQ(t.Name(), "reading");
  // The times arrive out of order and are far from the next row id. Employee's Insert refuses such
  // keys with ErrKeyNotNext, while a time series accepts them.
  for (std::uint64_t ts : {5000u, 1000u, 3000u}) {
    Reading r;
    r.ts.TS = ts;
    r.Value = static_cast<std::int32_t>(ts / 10);
    ASSERT_TRUE(t.Insert(r).ok());
  }
  Reading zero;
  zero.Value = -1;
  ASSERT_TRUE(t.Insert(zero).ok());
  // Three rows are in the table, so the next row id is 4; it does not continue from the highest
  // time, 5000.
  EXPECT_EQ(zero.ts.TS, 4u);  // the next row id
  EXPECT_EQ(t.Find(3000).value().Value, 300);
  EXPECT_EQ(t.Find(4).value().Value, -1);
  EXPECT_EQ(t.Count().value(), 4);

  Reading u;
  // The time is the key here, so Update and Delete find the row by it.
  u.ts.TS = 1000;
  u.Value = 7;
  ASSERT_TRUE(t.Update(u).ok());
  EXPECT_EQ(t.Find(1000).value().Value, 7);
  ASSERT_TRUE(t.Delete(5000).ok());
  EXPECT_FALSE(t.Find(5000).ok());
}

// Every operation of a bound table and of its queries, each expected to
// fail as `want`.
void ExpectEveryOperationFails(const Table<Employee>& t, const util::ErrorKind& want) {
  // One record has key 0 and the other key 1, so both ways into Insert are covered. The expected
  // error must win over complaints about the key itself, such as ErrKeyNotNext.
  Employee e = Emp("late", 1);
  Employee keyed = Emp("keyed", 2);
  keyed.base.ID = 1;
  struct Case {
    const char* what;
    util::Status got;
  };
  // The operations run here, in the order listed, while the array is filled; the loop below only
  // compares the statuses they left.
  const Case cases[] = {
      {"Insert", t.Insert(e)},
      {"Insert with a key", t.Insert(keyed)},
      {"Find", t.Find(1).status()},
      {"Update", t.Update(keyed)},
      {"Delete", t.Delete(1)},
      {"Count", t.Count().status()},
      {"Select", t.Select([](Employee&) { return true; })},
      {"FindAll", t.FindAll().status()},
      {"Where", t.Where("Age", ">", 0).Find().status()},
      {"OrderBy", t.OrderBy("Age").Limit(1).Find().status()},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.got.Is(want)) << c.what << ": " << c.got.message();
}

TEST_F(TableTest, OperationsAfterCloseOrDropOrDestructionFail) {
  Table<Employee> t = Bind<Employee>("employee");
  Employee e = Emp("first", 1);
  ASSERT_TRUE(t.Insert(e).ok());
  // Dropped while the database is open, this table first answers ErrTableNotFound; once the
  // database is closed, the same table must answer ErrDatabaseClosed.
  Table<Employee> gone = Bind<Employee>("gone");
  ASSERT_TRUE(db_->DropTable("gone").ok());
  ExpectEveryOperationFails(gone, core::ErrTableNotFound);

  ASSERT_TRUE(db_->Close().ok());
  ExpectEveryOperationFails(t, core::ErrDatabaseClosed);
  // A second Close is an error too, not a harmless repeat.
  EXPECT_TRUE(db_->Close().Is(core::ErrDatabaseClosed));
  EXPECT_TRUE(db_->Commit().Is(core::ErrDatabaseClosed));
  EXPECT_TRUE(db_->DropTable("employee").Is(core::ErrDatabaseClosed));
  // This also leaves db_ null, so TearDown does not call Close again and expect it to succeed.
  db_.reset();
  // The tables outlive their database and still only fail.
  ExpectEveryOperationFails(t, core::ErrDatabaseClosed);
  ExpectEveryOperationFails(gone, core::ErrDatabaseClosed);
  EXPECT_EQ(t.Name(), "employee");
}

TEST_F(TableTest, ATableOutlivingItsUnclosedDatabaseFails) {
  Table<Employee> t = Bind<Employee>("employee");
  Employee e = Emp("first", 1);
  ASSERT_TRUE(t.Insert(e).ok());
  db_.reset();  // destroyed without Close: the destructor closes
  ExpectEveryOperationFails(t, core::ErrDatabaseClosed);
  // With db_ null, Reopen skips its own Close and just opens the same file.
  Reopen();
  // The one row is still there, so the destructor's close kept the insert.
  EXPECT_EQ(*Bind<Employee>("employee").Count(), 1);
}

}  // namespace
}  // namespace orvl::DB
