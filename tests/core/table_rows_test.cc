// Row operations through indexes, on a real file: insert, search, delete
// and update through a Primary and a secondary index and through a Time
// index, the cascade to the other indexes, row ids that stay unique after
// deletes, moved rows, failures that leave nothing behind, and an oracle run
// across many data pages with reopens.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "DB/core/catalogue_errors.h"
#include "DB/core/query.h"
#include "DB/core/row_codec.h"
#include "core/table_agreement.h"
#include "db_fixture.h"
#include "testutil/file_store.h"
#include "testutil/page_io.h"

namespace orvl::core {
namespace {

using types::FieldValue;

// Pads with zero bytes up to width and cuts what is longer, so the result has the width of the
// column. Text("B", 16) is 'B' and 15 zeros, which serves both as the value stored in Dept and as
// the whole key for a search in the dept index.
util::Bytes Text(const std::string& s, std::size_t width) {
  util::Bytes b(width, 0);
  std::copy_n(s.begin(), std::min(s.size(), width), b.begin());
  return b;
}

// The values stand in schema order with their column names, because the tests compare this vector
// with == against the rows the table hands back; another order would fail the comparison even with
// equal data.
std::vector<FieldValue> Person(std::uint64_t id, const std::string& dept, std::int32_t age) {
  return {{"_id", id}, {"Dept", Text(dept, 16)}, {"Age", age}};
}

// Gives each test an empty People table with a row-keeping index "pk" and a key index "dept" over
// column 1. The table belongs to the open database, so whatever closes and reopens db_ must also
// look t_ up again before a test goes on.
class TableRowsTest : public DbTest {
 protected:
  // Rewrites the table's record as a file written before the highest id was
  // kept holds it (its reserved bytes zero; they held `held`) and reopens.
  void ForgetHighestId(std::uint8_t held) {
    // The database must be closed before the file is edited underneath it: closing writes the
    // inserted rows and the table record that is about to be changed.
    ASSERT_TRUE(db_->Close().ok());
    {
      // The inner block ends the store's life before OpenDb opens the same path again.
      auto store = testutil::FileStore::OpenOrFail(path_);
      page::PageBuf cat;
      ASSERT_TRUE(testutil::ReadWholePage(store->handle, store->header.table_page, cat).ok());
      // Makes sure the offsets point at the id before anything is wiped. The id is stored lowest
      // byte first, so after three inserts this byte is 3; the check compares that one byte, so
      // held has to be the id's lowest byte.
      ASSERT_EQ(cat[20 + TableInfo::kMaxRowIdLowOffset], held);
      // The id lies in two separate runs of the record, and both have to be zero for it to read
      // back as 0, which stands for a record that keeps no highest id.
      std::fill_n(cat.begin() + 20 + TableInfo::kMaxRowIdLowOffset, TableInfo::kMaxRowIdLowSize, 0);
      std::fill_n(cat.begin() + 20 + TableInfo::kMaxRowIdHighOffset, TableInfo::kMaxRowIdHighSize, 0);
      ASSERT_TRUE(testutil::StoreWholePage(store->handle, store->header.table_page, cat).ok());
      ASSERT_TRUE(store->Commit().ok());
    }
    db_ = OpenDb();
    t_ = db_->FindTable("People");
    ASSERT_NE(t_, nullptr);
  }

  void SetUp() override {
    db_ = OpenDb();
    ASSERT_NE(db_, nullptr);
    Table* t = CreatePeople(*db_, {{"dept", page::IndexType::kBTree, 1}});
    ASSERT_NE(t, nullptr);
    t_ = t;
  }

  // Checks that what a test did is in the file and not just in memory. The old Table object
  // refuses every operation once its database is closed, hence the new lookup of t_.
  void Reopen() {
    ASSERT_TRUE(db_->Close().ok());
    db_ = OpenDb();
    ASSERT_NE(db_, nullptr);
    t_ = db_->FindTable("People");
    ASSERT_NE(t_, nullptr);
  }

  // Asks for the next id first and puts it in the key column, since InsertRow refuses a key that
  // is neither 0 nor the id it is about to give. The id returned is the one foreseen, also when
  // the insert failed and the expectations have reported it.
  std::uint64_t Insert(const std::string& dept, std::int32_t age) {
    const std::uint64_t id = t_->NextRowId();
    auto r = t_->InsertRow(Person(id, dept, age));
    EXPECT_TRUE(r.ok()) << r.status().message();
    EXPECT_EQ(r.ok() ? *r : 0, id);
    return id;
  }

  std::unique_ptr<DB> db_;
  // Borrowed from db_, and valid for use only as long as that database is open.
  Table* t_ = nullptr;
};

TEST_F(TableRowsTest, InsertSearchDeleteUpdateThroughEachIndexSurviveReopen) {
  EXPECT_EQ(Insert("A", 30), 1u);
  EXPECT_EQ(Insert("B", 40), 2u);
  EXPECT_EQ(Insert("C", 50), 3u);
  EXPECT_EQ(t_->TotalRows(), 3u);

  auto by_pk = t_->SearchByIndex("pk", IdKey(2));
  auto by_dept = t_->SearchByIndex("dept", Text("B", 16));
  ASSERT_TRUE(by_pk.ok() && by_dept.ok());
  EXPECT_EQ(*by_pk, Person(2, "B", 40));
  EXPECT_EQ(*by_dept, *by_pk) << "the key index resolves to the same row";

  // Each delete goes in through one index and is checked through the other: row 2 leaves by its
  // primary key, row 3 by its dept key. A missing row gives page::ErrNotFound from DeleteRow but
  // ErrFieldNotFound from a search.
  ASSERT_TRUE(t_->DeleteRow("pk", IdKey(2)).ok());
  EXPECT_TRUE(t_->SearchByIndex("dept", Text("B", 16)).status().Is(ErrFieldNotFound)) << "cascade to dept";
  ASSERT_TRUE(t_->DeleteRow("dept", Text("C", 16)).ok());
  EXPECT_TRUE(t_->SearchByIndex("pk", IdKey(3)).status().Is(ErrFieldNotFound)) << "cascade to the primary";
  EXPECT_TRUE(t_->DeleteRow("pk", IdKey(3)).Is(page::ErrNotFound)) << "nothing left to delete";
  EXPECT_EQ(t_->TotalRows(), 1u);

  ASSERT_TRUE(t_->UpdateRow("pk", IdKey(1), Person(1, "A", 31)).ok());
  // The key given is the old one, "A", while the new values carry "Z". The old entry has to go as
  // well as the new one appear, or a search for "A" would still lead to row 1.
  ASSERT_TRUE(t_->UpdateRow("dept", Text("A", 16), Person(1, "Z", 32)).ok()) << "a changed key moves the entry";
  EXPECT_TRUE(t_->SearchByIndex("dept", Text("A", 16)).status().Is(ErrFieldNotFound));

  Reopen();
  EXPECT_EQ(t_->TotalRows(), 1u);
  auto row = t_->SearchByIndex("dept", Text("Z", 16));
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(*row, Person(1, "Z", 32));
  EXPECT_TRUE(t_->SearchByIndex("pk", IdKey(2)).status().Is(ErrFieldNotFound));
  EXPECT_TRUE(t_->SearchByIndex("pk", IdKey(3)).status().Is(ErrFieldNotFound));
}

TEST_F(TableRowsTest, RowIdsStayUniqueAfterDeletesAndReopens) {
  // All three rows share the dept key "D", so the index holds duplicates here; the ages are 0, 1
  // and 2, which is why row 3 is expected with age 2.
  for (int i = 0; i < 3; ++i) Insert("D", i);
  ASSERT_TRUE(t_->DeleteRow("pk", IdKey(2)).ok());
  EXPECT_EQ(Insert("new", 9), 4u) << "not TotalRows + 1, which is row 3's id";
  auto row = t_->SearchByIndex("pk", IdKey(4));
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(*row, Person(4, "new", 9));
  EXPECT_EQ(*t_->SearchByIndex("pk", IdKey(3)), Person(3, "D", 2)) << "row 3 is untouched";

  ASSERT_TRUE(t_->DeleteRow("pk", IdKey(4)).ok());
  Reopen();
  // Row 4 is deleted and row 3 is the highest one stored, so counting on from the stored rows
  // would give 4 again. Only the id kept in the table record leads to 5.
  EXPECT_EQ(t_->NextRowId(), 5u) << "the highest id given out, kept across the reopen";

  // Every row deleted, the last data page empty: the ids still go on.
  for (std::uint64_t id : {1, 3}) ASSERT_TRUE(t_->DeleteRow("pk", IdKey(id)).ok());
  Reopen();
  EXPECT_EQ(t_->TotalRows(), 0u);
  EXPECT_EQ(Insert("after", 1), 5u);
  ASSERT_TRUE(t_->DeleteRow("pk", IdKey(5)).ok());
  Reopen();
  EXPECT_EQ(Insert("again", 2), 6u);
}

TEST_F(TableRowsTest, ATableRecordWithoutItsHighestIdFallsBackToTheStoredRows) {
  for (int i = 0; i < 3; ++i) Insert("D", i);
  ASSERT_TRUE(t_->DeleteRow("pk", IdKey(2)).ok());
  // An ASSERT inside a helper returns from the helper alone; the wrapper makes its failure end the
  // test too, before t_ is used.
  ASSERT_NO_FATAL_FAILURE(ForgetHighestId(3));
  EXPECT_EQ(t_->info().max_row_id, 0u);
  // Rows 1 and 3 are stored, so TotalRows + 1 would be 3, an id in use, while the highest stored
  // row gives 3 + 1 = 4.
  EXPECT_EQ(Insert("next", 9), 4u) << "one above the highest stored row, not TotalRows + 1";
}

TEST_F(TableRowsTest, DeletesThatReleaseTheHighestRowsOfSuchARecordKeepTheirIds) {
  for (int i = 0; i < 3; ++i) Insert("D", i);
  ASSERT_NO_FATAL_FAILURE(ForgetHighestId(3));
  // Every row goes, and with them the data page that showed the highest id.
  for (std::uint64_t id : {3, 1, 2}) ASSERT_TRUE(t_->DeleteRow("pk", IdKey(id)).ok());
  Reopen();
  EXPECT_EQ(Insert("next", 9), 4u) << "an id given out before may not come back";
}

TEST(TableInfoRecord, HighestRowIdTakesTheReservedBytesOnly) {
  TableInfo info;
  // All eight bytes differ, so a byte lost, swapped or put in the wrong run shows up. The lowest
  // five go to bytes 27 to 31 and the upper three to 61 to 63, each run lowest byte first.
  info.max_row_id = 0x0123456789ABCDEFull;
  info.total_rows = 7;
  util::Bytes rec(TableInfo::kSize, 0);
  info.Encode(rec);
  const util::Bytes low = {0xEF, 0xCD, 0xAB, 0x89, 0x67}, high = {0x45, 0x23, 0x01};
  EXPECT_EQ(util::Bytes(rec.begin() + 27, rec.begin() + 32), low);
  EXPECT_EQ(util::Bytes(rec.begin() + 61, rec.begin() + 64), high);
  EXPECT_EQ(TableInfo::Decode(rec).max_row_id, info.max_row_id);
  EXPECT_EQ(TableInfo::Decode(rec).total_rows, 7u);
  info.max_row_id = 0;
  util::Bytes zero(TableInfo::kSize, 0);
  info.Encode(zero);
  // Clears the eight id bytes by hand and compares with a record encoded with id 0. total_rows is
  // 7 in both, so any difference left would be a trace of the id elsewhere.
  rec[27] = rec[28] = rec[29] = rec[30] = rec[31] = rec[61] = rec[62] = rec[63] = 0;
  EXPECT_EQ(rec, zero) << "no other byte of the record holds it";
}

TEST_F(TableRowsTest, UpdatingARowOfAnOlderSchemaVersionMovesIt) {
  Insert("old", 1);
  Insert("other", 2);
  // Rows 1 and 2 are already stored under the schema without Note. Writing row 1 again under the
  // new schema makes it 32 bytes longer, so it cannot simply overwrite its old bytes.
  ASSERT_TRUE(t_->AddField({types::kBytes32, "Note"}).ok());
  std::vector<FieldValue> v = Person(1, "old", 5);
  v.push_back({"Note", Text("longer row now", 32)});
  ASSERT_TRUE(t_->UpdateRow("dept", Text("old", 16), v).ok());
  Reopen();
  auto row = t_->SearchByIndex("pk", IdKey(1));
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(*row, v);
  EXPECT_EQ(*t_->SearchByIndex("dept", Text("old", 16)), v);
  // Row 2 was not rewritten and reads back without a Note value: a stored row is decoded by the
  // schema version it was written with.
  EXPECT_EQ(*t_->SearchByIndex("pk", IdKey(2)), Person(2, "other", 2));
}

TEST_F(TableRowsTest, QueryThroughAKeyIndexFindsAMovedRow) {
  // Row 1 moves to the end of the page, behind rows with higher ids.
  for (int i = 0; i < 5; ++i) Insert("d" + std::to_string(i), i);
  ASSERT_TRUE(t_->AddField({types::kBytes32, "Note"}).ok());
  std::vector<FieldValue> v = Person(1, "d0", 7);
  v.push_back({"Note", Text("moved", 32)});
  ASSERT_TRUE(t_->UpdateRow("pk", IdKey(1), v).ok());

  // The condition takes the plain text "d0" and still matches the zero-padded column. The dept
  // entry must lead to row 1 where it now lies, although the row ids in the page no longer ascend.
  auto rows = Query(*t_).Where(Eq("Dept", std::string("d0"), types::kBytes16)).Find();
  ASSERT_TRUE(rows.ok()) << rows.status().message();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0], v);
}

TEST_F(TableRowsTest, UpdateWithSomeColumnsZeroesTheRest) {
  Insert("A", 30);
  int hooks = 0;
  // Set after the insert, so the count starts at 0 and covers the updates alone.
  t_->SetOnWrite([&] { ++hooks; });
  const std::vector<FieldValue> only_id = {{"_id", std::uint64_t{1}}, {"Age", std::int32_t{7}}};
  ASSERT_TRUE(t_->UpdateRow("pk", IdKey(1), only_id).ok());
  // An update replaces the whole row and does not merge: Dept was "A" and is missing from only_id,
  // so it comes back as zero bytes.
  EXPECT_EQ(*t_->SearchByIndex("pk", IdKey(1)), Person(1, "", 7));
  EXPECT_EQ(hooks, 1);
  EXPECT_TRUE(t_->UpdateRow("pk", IdKey(99), only_id).Is(ErrFieldNotFound));
  EXPECT_EQ(hooks, 1) << "no hook after a failure";
  EXPECT_EQ(t_->TotalRows(), 1u);
}

TEST_F(TableRowsTest, RowsWrittenAndReadInPlace) {
  Insert("A", 30);
  int hooks = 0;
  t_->SetOnWrite([&] { ++hooks; });
  // An error kind of the test's own, so that matching it proves the callback's status is passed on
  // to the caller unchanged.
  constexpr util::ErrorKind kRefused{"refused"};
  EXPECT_TRUE(t_->UpdateRowWith("pk", IdKey(1), [&](const Table::NewRow&) { return util::Status(kRefused); })
                  .Is(kRefused));
  EXPECT_EQ(*t_->SearchByIndex("pk", IdKey(1)), Person(1, "A", 30)) << "a refused update changes nothing";
  EXPECT_EQ(hooks, 0);

  std::uint64_t given_id = 0;
  ASSERT_TRUE(t_->UpdateRowWith("pk", IdKey(1), [&](const Table::NewRow& row) {
                  given_id = row.row_id;
                  // The callback encodes the row straight into the bytes it is given, with 0 in
                  // the key column. The row id is put there after the callback returns, which is
                  // why the stored bytes are expected to match Person(1, ...).
                  SerializeRowInto(row.schema, Person(0, "B", 31), row.bytes);
                  return util::Status();
                }).ok());
  EXPECT_EQ(given_id, 1u);
  EXPECT_EQ(hooks, 1);
  util::Bytes stored;
  ASSERT_TRUE(t_->SearchEncodedByIndex("pk", IdKey(1), [&](util::ByteView row) { stored.assign(row.begin(), row.end()); })
                  .ok());
  EXPECT_EQ(stored, SerializeRow(t_->schema(), Person(1, "B", 31))) << "the row as stored, its key column stamped";

  bool read = false;
  EXPECT_TRUE(t_->SearchEncodedByIndex("pk", IdKey(99), [&](util::ByteView) { read = true; }).Is(ErrFieldNotFound));
  EXPECT_TRUE(t_->UpdateRowWith("pk", IdKey(99), [&](const Table::NewRow&) {
                  read = true;
                  return util::Status();
                }).Is(ErrFieldNotFound));
  EXPECT_FALSE(read) << "no row: neither callback runs";
}

TEST_F(TableRowsTest, IndexesWithoutHandlerOrCreatedLater) {
  // An index type without a handler can be created and does not hinder inserts, but it holds
  // nothing: searches and deletes through it find no row.
  ASSERT_TRUE(t_->CreateIndex("odd", static_cast<page::IndexType>(6), {2}).ok());
  Insert("A", 30);
  // The key for the Age column is the int32 in big-endian form, so 30 is the bytes 0, 0, 0, 30.
  EXPECT_TRUE(t_->SearchByIndex("odd", util::Bytes{0, 0, 0, 30}).status().Is(ErrFieldNotFound));
  EXPECT_TRUE(t_->DeleteRow("odd", util::Bytes{0, 0, 0, 30}).Is(page::ErrNotFound));
  EXPECT_TRUE(t_->SearchByIndex("nope", IdKey(1)).status().Is(ErrFieldNotFound));

  ASSERT_TRUE(t_->CreateIndex("age", page::IndexType::kBTree, {2}).ok());
  Insert("B", 40);
  EXPECT_EQ(*t_->SearchByIndex("age", util::Bytes{0, 0, 0, 30}), Person(1, "A", 30))
      << "an index takes the rows stored before it";
  EXPECT_EQ(*t_->SearchByIndex("age", util::Bytes{0, 0, 0, 40}), Person(2, "B", 40));
  ASSERT_TRUE(t_->DeleteRow("pk", IdKey(1)).ok());
  EXPECT_TRUE(t_->SearchByIndex("age", util::Bytes{0, 0, 0, 30}).status().Is(ErrFieldNotFound));
}

TEST_F(TableRowsTest, AnIndexCreatedOverRowsTakesThemAll) {
  for (int i = 0; i < 10; ++i) Insert("seven", 7);
  Insert("eight", 8);
  ASSERT_TRUE(t_->CreateIndex("age", page::IndexType::kBTree, {2}).ok());
  ASSERT_TRUE(t_->CreateIndex("age_c", page::IndexType::kCompose, {2}).ok());
  for (int i = 0; i < 3; ++i) Insert("seven", 7);
  for (int round = 0; round < 2; ++round) {
    {
      // The query refers to the current table, so its block ends before Reopen replaces that
      // table.
      Query q(*t_);
      q.Where(Eq("Age", std::int32_t{7}, types::kInt32));
      const std::optional<ScanPlan> plan = BuildScanPlan(*t_, q.where());
      ASSERT_TRUE(plan.has_value());
      EXPECT_EQ(plan->meta->Name(), "age") << "the first bounded key index is planned";
      // Ten sevens were stored before the index was made and three after it, which gives 13. The
      // row with 8 must stay out, and a row indexed twice would raise the number.
      EXPECT_EQ(q.Find().value().size(), 13u);
      EXPECT_EQ(q.Count().count, 13);
    }
    for (const char* index : {"age", "age_c"}) {
      EXPECT_EQ(std::get<std::int32_t>((*t_->SearchByIndex(index, util::Bytes{0, 0, 0, 8}))[2].value), 8) << index;
    }
    EXPECT_EQ(testing::Disagreement(*t_), "") << "each index holds every row once";
    Reopen();
  }
}

TEST_F(TableRowsTest, TheKeyColumnOfAPrimaryTableHoldsTheRowId) {
  // Finds a row by its id and returns what its key column holds, so the callers see whether the id
  // was really written there. 0 means not found, as no row has that id.
  const auto key_of = [&](std::uint64_t id) {
    util::Result<std::vector<FieldValue>> r = t_->SearchByIndex("pk", IdKey(id));
    EXPECT_TRUE(r.ok()) << id << ": " << r.status().message();
    return r.ok() ? std::get<std::uint64_t>((*r)[0].value) : 0;
  };
  // No key, or 0: the row id goes into the column.
  const std::vector<FieldValue> no_key = {{"Dept", Text("a", 16)}, {"Age", std::int32_t{1}}};
  ASSERT_EQ(*t_->InsertRow(no_key), 1u);
  ASSERT_EQ(*t_->InsertRow(Person(0, "b", 2)), 2u);
  EXPECT_EQ(key_of(1), 1u);
  EXPECT_EQ(key_of(2), 2u);
  // Another key would store a row its key cannot find: refused, nothing kept.
  util::Result<std::uint64_t> wrong = t_->InsertRow(Person(20, "c", 3));
  EXPECT_TRUE(wrong.status().Is(ErrRowIdMismatch)) << wrong.status().message();
  EXPECT_EQ(t_->TotalRows(), 2u);
  EXPECT_TRUE(t_->SearchByIndex("dept", Text("c", 16)).status().Is(ErrFieldNotFound));
  EXPECT_EQ(*t_->InsertRow(Person(3, "c", 3)), 3u) << "the refusal took no row id";

  // An update keeps the row id in the column, whatever the values leave out.
  ASSERT_TRUE(t_->UpdateRow("pk", IdKey(2), no_key).ok());
  EXPECT_EQ(key_of(2), 2u);
  ASSERT_TRUE(t_->UpdateRow("dept", Text("c", 16), Person(0, "c", 9)).ok());
  EXPECT_EQ(key_of(3), 3u);
  EXPECT_TRUE(t_->UpdateRow("pk", IdKey(3), Person(7, "c", 9)).Is(ErrRowIdMismatch));
  Query by_id(*t_);
  by_id.Where(Eq("_id", std::uint64_t{2}, types::kInt64));
  // The same query runs again after the delete below; Find reads the table anew each time, so its
  // result goes from one row to none.
  EXPECT_EQ(by_id.Find().value().size(), 1u);
  ASSERT_TRUE(t_->DeleteRow("pk", IdKey(2)).ok()) << "found, and so deleted, by its id";
  EXPECT_TRUE(by_id.Find().value().empty());
}

TEST_F(TableRowsTest, FailingIndexLeavesNoTraceOfTheRow) {
  Insert("A", 30);
  // Point the secondary index at a page past the end of the file.
  IndexMeta broken = *t_->registry().FindIndex("dept");
  const page::PageId real_root = broken.entry_page;
  broken.entry_page = 100000;
  // From here on inserts use the broken root: the dept index fails while the primary itself still
  // works, so the insert has to undo the part that succeeded.
  ASSERT_TRUE(t_->registry().SaveMeta(broken).ok());
  int hooks = 0;
  t_->SetOnWrite([&] { ++hooks; });
  EXPECT_FALSE(t_->InsertRow(Person(2, "B", 40)).ok());
  EXPECT_EQ(t_->TotalRows(), 1u);
  EXPECT_EQ(hooks, 0);
  EXPECT_TRUE(t_->SearchByIndex("pk", IdKey(2)).status().Is(ErrFieldNotFound)) << "the primary gave the row up";

  broken.entry_page = real_root;
  ASSERT_TRUE(t_->registry().SaveMeta(broken).ok());
  // The failed insert used up id 2, so the next is 3 although only one row is stored.
  EXPECT_EQ(t_->NextRowId(), 3u) << "the failed insert's id is not handed out again";
  Insert("C", 50);
  EXPECT_EQ(hooks, 1);
}

TEST_F(TableRowsTest, KeyColumnsOfRowIndexesCannotBeDropped) {
  EXPECT_TRUE(t_->DropField("_id").Is(ErrFieldIndexed));
  EXPECT_TRUE(t_->DropField("Dept").ok()) << "a key index's column may go";
  // The values still name Dept, whose column is gone, and the dept index has lost its key column;
  // the insert and the primary lookup have to work all the same.
  Insert("", 1);
  EXPECT_TRUE(t_->SearchByIndex("pk", IdKey(1)).ok());
}

TEST_F(DbTest, InsertWithoutRowIndexIsRefused) {
  auto db = OpenDb();
  ASSERT_NE(db, nullptr);
  auto t = db->CreateTable("Bare", PeopleColumns());
  ASSERT_TRUE(t.ok());
  // A key index only points to rows kept elsewhere. Without a Primary or Time index there is no
  // place for the row, so the insert is refused and the count stays 0.
  ASSERT_TRUE((*t)->CreateIndex("dept", page::IndexType::kBTree, {1}).ok());
  EXPECT_TRUE((*t)->InsertRow(Person(1, "A", 1)).status().Is(ErrNoRowIndex));
  EXPECT_EQ((*t)->TotalRows(), 0u);
}

// A time-series table like the demonstration program's.
TEST_F(DbTest, TimeIndexRowsThroughInserterAndKeyIndexCascade) {
  auto db = OpenDb();
  ASSERT_NE(db, nullptr);
  auto t = db->CreateTable("Ts", {{types::kInt64, "TS"}, {types::kBytes32, "Name"}, {types::kInt16, "Age"}});
  ASSERT_TRUE(t.ok());
  Table& ts = **t;
  ASSERT_TRUE(ts.CreateIndex("idx_Ts", page::IndexType::kTime, {0}).ok());
  ASSERT_TRUE(ts.CreateIndex("idx_Name", page::IndexType::kCompose, {1}).ok());
  for (std::uint64_t time : {1000u, 2000u, 3000u}) {
    ASSERT_TRUE(ts.InsertRow(std::vector<FieldValue>{
                        {"TS", time}, {"Name", Text("n" + std::to_string(time), 32)}, {"Age", std::int16_t{1}}})
                    .ok());
  }
  auto id = ts.Insert().Set("TS", std::uint64_t{6000}).Set("Name", Text("Frank", 32)).Exec();
  ASSERT_TRUE(id.ok());
  // Row ids count 1, 2, 3, 4 whatever the times are. Searches in the time index use the TS value,
  // here 6000, and not the row id.
  EXPECT_EQ(*id, 4u);
  const std::vector<FieldValue> frank = {{"TS", std::uint64_t{6000}}, {"Name", Text("Frank", 32)}, {"Age", std::int16_t{0}}};
  EXPECT_EQ(*ts.SearchByIndex("idx_Ts", IdKey(6000)), frank);
  EXPECT_EQ(*ts.SearchByIndex("idx_Name", Text("Frank", 32)), frank);

  ASSERT_TRUE(ts.DeleteRow("idx_Name", Text("n2000", 32)).ok());
  EXPECT_TRUE(ts.SearchByIndex("idx_Ts", IdKey(2000)).status().Is(ErrFieldNotFound));
  ASSERT_TRUE(ts.DeleteRow("idx_Ts", IdKey(3000)).ok());
  EXPECT_TRUE(ts.SearchByIndex("idx_Name", Text("n3000", 32)).status().Is(ErrFieldNotFound));
  EXPECT_TRUE(ts.DeleteRow("idx_Ts", IdKey(3000)).Is(page::ErrNotFound));
  ASSERT_TRUE(ts.UpdateRow("idx_Ts", IdKey(1000),
                           std::vector<FieldValue>{{"TS", std::uint64_t{1000}}, {"Name", Text("Alice", 32)}}).ok());
  EXPECT_EQ(*ts.SearchByIndex("idx_Name", Text("Alice", 32)),
            (std::vector<FieldValue>{{"TS", std::uint64_t{1000}}, {"Name", Text("Alice", 32)}, {"Age", std::int16_t{0}}}));
  // Four rows went in, and those of times 2000 and 3000 were deleted, one through each index; the
  // update to "Alice" leaves the count alone.
  EXPECT_EQ(ts.TotalRows(), 2u);
  EXPECT_TRUE(ts.DropField("TS").Is(ErrFieldIndexed));
}

// Random inserts, deletes and updates through both indexes against a map,
// with rows wide enough to spread over many data pages, and reopens.
TEST_F(TableRowsTest, OracleAcrossManyDataPages) {
  ASSERT_TRUE(t_->AddField({types::kBytes256, "Pad"}).ok());
  std::map<std::uint64_t, std::vector<FieldValue>> oracle;
  // The fixed seed makes each run draw the same steps, so a failure can be repeated.
  std::mt19937 rng(7);
  // Draws a new age and pad length at each call, so two calls with one id give different rows.
  // Dept depends on the id alone, which keeps it unique and lets a row be found by dept after any
  // update.
  auto make = [&](std::uint64_t id) {
    std::vector<FieldValue> v = Person(id, "d" + std::to_string(id), static_cast<std::int32_t>(rng() % 100));
    v.push_back({"Pad", Text(std::string(rng() % 200, 'p'), 256)});
    return v;
  };
  auto dept = [](std::uint64_t id) { return Text("d" + std::to_string(id), 16); };
  for (int step = 0; step < 900; ++step) {
    const int op = static_cast<int>(rng() % 10);
    // An empty oracle forces an insert, since the pick below takes a remainder by its size, which
    // must not be 0.
    if (op < 6 || oracle.empty()) {
      const std::uint64_t id = t_->NextRowId();
      auto r = t_->InsertRow(make(id));
      ASSERT_TRUE(r.ok());
      oracle[id] = make(id);
      // The second make(id) differs from the row just inserted, so this update brings the table in
      // line with the oracle and also tests rewriting a fresh row.
      ASSERT_TRUE(t_->UpdateRow("pk", IdKey(id), oracle[id]).ok());
      continue;
    }
    auto it = oracle.begin();
    std::advance(it, rng() % oracle.size());
    const std::uint64_t id = it->first;
    if (op < 8) {
      // Operation 7 deletes through the primary and 6 through dept; below, 8 updates through the
      // primary and 9 through dept, so both ways in are used for both.
      ASSERT_TRUE((op % 2 ? t_->DeleteRow("pk", IdKey(id)) : t_->DeleteRow("dept", dept(id))).ok()) << id;
      oracle.erase(it);
    } else {
      it->second = make(id);
      ASSERT_TRUE(t_->UpdateRow(op == 8 ? "pk" : "dept", op == 8 ? IdKey(id) : dept(id), it->second).ok()) << id;
    }
    if (step % 300 == 299) Reopen();
  }
  ASSERT_EQ(t_->TotalRows(), oracle.size());
  Reopen();
  // Walks every id below the next one, not just those in the oracle, so that a deleted row still
  // reachable through either index is caught.
  const std::uint64_t end = t_->NextRowId();
  for (std::uint64_t id = 1; id < end; ++id) {
    auto found = oracle.find(id);
    auto by_pk = t_->SearchByIndex("pk", IdKey(id));
    auto by_dept = t_->SearchByIndex("dept", dept(id));
    if (found == oracle.end()) {
      EXPECT_FALSE(by_pk.ok()) << id;
      EXPECT_FALSE(by_dept.ok()) << id;
      continue;
    }
    ASSERT_TRUE(by_pk.ok() && by_dept.ok()) << id;
    EXPECT_EQ(*by_pk, found->second) << id;
    EXPECT_EQ(*by_dept, found->second) << id;
  }
}

}  // namespace
}  // namespace orvl::core
