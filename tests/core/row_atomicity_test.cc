// One row operation is all or nothing on disk: with a dirty-page threshold
// of 1 (a commit asked for at every page save), a crash at any write or sync
// point of an insert, update or delete, through each kind of index, leaves
// after reopening either the rows before it or the rows after it, and every
// index agreeing with the full scan and the row count. A bulk load at the
// default threshold, killed right after the insert that reached it, keeps
// that insert whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/db_fixture.h"
#include "core/table_agreement.h"

namespace orvl::core {
namespace {

using testing::Disagreement;
using testing::ScanRows;
using testing::StoredRows;
using types::FieldValue;

util::Bytes Text(const std::string& s, std::size_t width) {
  util::Bytes b(width, 0);
  std::copy(s.begin(), s.end(), b.begin());
  return b;
}

util::Bytes U64Key(std::uint64_t v) { return util::U64ToBE(v); }

// People: rows in a Primary index, with a BTree, a String and a Compose
// index over unique columns. Events: rows in a Time index, with a BTree.
std::vector<FieldValue> Person(std::uint64_t n) {
  return {{"Dept", Text("d" + std::to_string(n), 16)},
          {"Name", Text("name" + std::to_string(n), 32)},
          {"Code", std::uint64_t{1000 + n}}};
}

std::vector<FieldValue> Event(std::uint64_t n) { return {{"TS", std::uint64_t{5000 + n}}, {"V", std::uint64_t{70 + n}}}; }

struct Op {
  const char* what;
  const char* table;
  std::function<util::Status(Table&)> run;
};

util::Status Inserted(util::Result<std::uint64_t> r) { return r.ok() ? util::Status() : r.status(); }

const std::vector<Op>& Ops() {
  static const std::vector<Op> ops = {
      {"insert through every index", "People", [](Table& t) { return Inserted(t.InsertRow(Person(9))); }},
      {"update through the primary", "People", [](Table& t) { return t.UpdateRow("pk", IdKey(2), Person(20)); }},
      {"update through a BTree", "People",
       [](Table& t) { return t.UpdateRow("dept", Text("d3", 16), Person(30)); }},
      {"delete through the primary", "People", [](Table& t) { return t.DeleteRow("pk", IdKey(1)); }},
      {"delete through a BTree", "People", [](Table& t) { return t.DeleteRow("dept", Text("d2", 16)); }},
      {"delete through a String index", "People",
       [](Table& t) { return t.DeleteRow("name", Text("name3", 32)); }},
      {"delete through a Compose index", "People", [](Table& t) { return t.DeleteRow("code", U64Key(1001)); }},
      {"insert into a time index", "Events", [](Table& t) { return Inserted(t.InsertRow(Event(9))); }},
      {"update through the time index", "Events",
       [](Table& t) {
         const std::vector<FieldValue> moved = {{"TS", std::uint64_t{5002}}, {"V", std::uint64_t{99}}};
         return t.UpdateRow("ts", U64Key(5002), moved);
       }},
      {"delete through the time index", "Events", [](Table& t) { return t.DeleteRow("ts", U64Key(5001)); }},
      {"delete through a key index of a time table", "Events",
       [](Table& t) { return t.DeleteRow("v", U64Key(73)); }},
  };
  return ops;
}

class RowAtomicityTest : public DbTest {
 protected:
  void SetUp() override {
    auto db = OpenDb();
    ASSERT_NE(db, nullptr);
    auto people = db->CreateTable("People", {{types::kInt64, "_id"},
                                             {types::kBytes16, "Dept"},
                                             {types::kBytes32, "Name"},
                                             {types::kInt64, "Code"}});
    ASSERT_TRUE(people.ok());
    Table& p = **people;
    ASSERT_TRUE(p.CreateIndex("pk", page::IndexType::kPrimary, {0}).ok());
    ASSERT_TRUE(p.CreateIndex("dept", page::IndexType::kBTree, {1}).ok());
    ASSERT_TRUE(p.CreateIndex("name", page::IndexType::kString, {2}).ok());
    ASSERT_TRUE(p.CreateIndex("code", page::IndexType::kCompose, {3}).ok());
    auto events = db->CreateTable("Events", {{types::kInt64, "TS"}, {types::kInt64, "V"}});
    ASSERT_TRUE(events.ok());
    Table& e = **events;
    ASSERT_TRUE(e.CreateIndex("ts", page::IndexType::kTime, {0}).ok());
    ASSERT_TRUE(e.CreateIndex("v", page::IndexType::kBTree, {1}).ok());
    for (std::uint64_t n = 1; n <= 3; ++n) {
      ASSERT_TRUE(p.InsertRow(Person(n)).ok());
      ASSERT_TRUE(e.InsertRow(Event(n)).ok());
    }
    ASSERT_TRUE(db->Close().ok());
    std::filesystem::copy_file(path_, base_);
  }

  // Opens a fresh copy of the base database behind the fault file, armed at
  // `point`, with a threshold of 1, and runs `op` on it; the database is
  // destroyed (a crashed file lets no close through). Returns the points the
  // operation itself passed.
  std::uint64_t RunOp(const Op& op, std::uint64_t point) {
    std::filesystem::copy_file(base_, path_, std::filesystem::copy_options::overwrite_existing);
    faults_->Arm(0);
    auto db = OpenDb(/*with_faults=*/true);
    if (db == nullptr) return 0;
    db->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    db->SetDirtyThreshold(1);
    faults_->Arm(point);
    Table* t = db->FindTable(op.table);
    EXPECT_NE(t, nullptr);
    if (t != nullptr) {
      const util::Status s = op.run(*t);
      EXPECT_TRUE(s.ok() || point != 0) << s.message();
    }
    return faults_->points;
  }

  // The rows of `table` after reopening, with every table's indexes checked.
  StoredRows Reopened(const std::string& table) {
    auto db = OpenDb();
    if (db == nullptr) return {};
    for (const char* name : {"People", "Events"}) {
      Table* t = db->FindTable(name);
      if (t == nullptr) {
        ADD_FAILURE() << name << " lost";
        return {};
      }
      EXPECT_EQ(Disagreement(*t), "");
    }
    return ScanRows(*db->FindTable(table));
  }

  std::string base_ = dir_.Path("base.db");
};

TEST_F(RowAtomicityTest, ACrashAtAnyPointLeavesTheOperationWholeOrAbsent) {
  for (const Op& op : Ops()) {
    SCOPED_TRACE(op.what);
    std::filesystem::copy_file(base_, path_, std::filesystem::copy_options::overwrite_existing);
    const StoredRows before = Reopened(op.table);
    const std::uint64_t points = RunOp(op, 0);
    const StoredRows after = Reopened(op.table);
    ASSERT_NE(before, after) << "the operation changed nothing";
    ASSERT_GT(points, 2u);
    for (std::uint64_t p = 1; p <= points + 1; ++p) {
      RunOp(op, p);
      const StoredRows got = Reopened(op.table);
      EXPECT_TRUE(got == before || got == after) << "crash at point " << p << " of " << points << ": "
                                                 << got.size() << " rows";
      if (HasFailure()) return;
    }
  }
}

// Wide rows fill a data page each, so the default threshold of 2000 dirty
// pages is reached within a modest load.
std::vector<types::FieldInfo> WideColumns() {
  std::vector<types::FieldInfo> cols = {{types::kInt64, "_id"}, {types::kInt64, "K"}};
  for (int i = 0; i < 40; ++i) cols.push_back({types::kBytes256, "B" + std::to_string(i)});
  return cols;
}

TEST_F(RowAtomicityTest, ABulkLoadKilledAfterTheInsertThatCommittedKeepsItWhole) {
  std::filesystem::remove(path_);
  auto db = OpenDb(/*with_faults=*/true);
  ASSERT_NE(db, nullptr);
  db->SetAutoCommitDelay(std::chrono::nanoseconds(0));
  auto t = db->CreateTable("Wide", WideColumns());
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE((*t)->CreateIndex("pk", page::IndexType::kPrimary, {0}).ok());
  ASSERT_TRUE((*t)->CreateIndex("k", page::IndexType::kBTree, {1}).ok());
  faults_->Arm(0);
  std::uint64_t inserted = 0;
  while (faults_->syncs == 0 && inserted < 5000) {
    const std::vector<FieldValue> row = {{"K", std::uint64_t{inserted * 3}}, {"B7", Text("x", 256)}};
    ASSERT_TRUE((*t)->InsertRow(row).ok());
    ++inserted;
  }
  ASSERT_GT(faults_->syncs, 0u) << "no threshold commit within " << inserted << " rows";
  faults_->crashed = true;  // killed here: nothing more reaches the file
  db.reset();

  db = OpenDb();
  ASSERT_NE(db, nullptr);
  Table* wide = db->FindTable("Wide");
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(Disagreement(*wide), "");
  EXPECT_EQ(wide->TotalRows(), inserted) << "the insert that reached the threshold committed whole";
}

}  // namespace
}  // namespace orvl::core
