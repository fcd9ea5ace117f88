// The database handle: a new file's geometry and debug dump, reopening,
// finding, creating and dropping tables, the dirty-page threshold, and
// failures that must not be forgotten or leave a database that cannot open.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "DB/core/catalogue_errors.h"
#include "DB/core/table_pages.h"
#include "db_fixture.h"
#include "testutil/free_list.h"
#include "testutil/page_io.h"

namespace orvl::core {
namespace {

// Page n starts at byte 4096 + (n - 1) * 16384, after a 4096-byte header. Opening writes the
// header alone; the catalogue page, id 2, waits dirty in the pool until Close commits it. The file
// then holds pages 1 to 4, so the next unused id is 5.
TEST_F(DbTest, NewDatabaseDumpAndGeometryAfterFirstClose) {
  auto db = OpenDb();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(std::filesystem::file_size(path_), 4096u);
  std::ostringstream dump;
  db->DebugDBState(dump);
  EXPECT_EQ(dump.str(),
            "[DEBUG] Header: TablePage=2 NextFreePage=3 FreePageStart=0 FirstWAL=0 LastWAL=0 NextTxn=0\n"
            "[DEBUG] BufferPool: total=1 dirty=1\n");
  ASSERT_TRUE(db->Close().ok());

  // The catalogue page went through a log of two pages, 3 and 4.
  EXPECT_EQ(std::filesystem::file_size(path_), 4096u + 4 * 16384u);
  const HeaderPage h = HeaderOnDisk();
  EXPECT_EQ(h.next_free_page, 5u);
  EXPECT_EQ(h.free_page_count, 2u);
  EXPECT_EQ(h.first_wal_page, 0u);
  auto f = File::OpenFile(path_);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(h.free_page_start, 4u);
  page::PageBuf head{};
  ASSERT_TRUE((*f)->ReadPageDisk(4, head).ok());
  // A free page keeps the id of the next free page in its first four bytes, big-endian. The header
  // names page 4 as the head, and page 4 points to 3, which accounts for both pages in
  // free_page_count.
  EXPECT_EQ(util::LoadU32BE(head, 0), 3u) << "the free list is 4 then 3";
  EXPECT_EQ(testutil::CheckFreeList(**f, h).error, "");
}

TEST_F(DbTest, ReopenFindsTablesAndRunsNoReplay) {
  {
    auto db = OpenDb();
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(db->CreateTable("People", PeopleColumns()).ok());
    ASSERT_TRUE(db->CreateTable("Things", {{types::kInt64, "_id"}}).ok());
    EXPECT_EQ(db->GetDebugState().table_count, 2u);
    // Close commits the two new tables, since the test calls no Commit itself. The cleared
    // first_wal_page checked below means the log has been finished with, so the second open has
    // nothing to replay.
    ASSERT_TRUE(db->Close().ok());
  }
  EXPECT_EQ(HeaderOnDisk().first_wal_page, 0u);
  auto db = OpenDb();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->GetDebugState().pool_dirty, 0) << "nothing replayed or rewritten";
  Table* t = db->FindTable("People");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->GetActiveFieldNames(), (std::vector<std::string>{"_id", "Dept", "Age"}));
  EXPECT_TRUE(t->HasOnWrite());
  EXPECT_NE(db->FindTable("Things"), nullptr);
  EXPECT_EQ(db->FindTable("people"), nullptr) << "names match byte for byte";
  EXPECT_EQ(db->FindTable("Peopl"), nullptr);
  EXPECT_EQ(db->GetDebugState().table_count, 2u);
}

TEST_F(DbTest, CreateTableErrorsChangeNothing) {
  auto db = OpenDb();
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(db->CreateTable("People", PeopleColumns()).ok());
  // The snapshot is taken after one successful create, so the duplicate name has something to
  // collide with. An unchanged next_free_page shows that no refused call extended the page range
  // before it noticed the error.
  const DebugState before = db->GetDebugState();
  EXPECT_TRUE(db->CreateTable("People", PeopleColumns()).status().Is(ErrTableExists));
  EXPECT_TRUE(db->CreateTable(std::string(25, 'x'), PeopleColumns()).status().Is(ErrTableNameTooLong));
  EXPECT_TRUE(db->CreateTable("Empty", {}).status().Is(ErrInvalidFieldCount));
  EXPECT_EQ(db->GetDebugState().table_count, before.table_count);
  EXPECT_EQ(db->GetDebugState().next_free_page, before.next_free_page);
}

TEST_F(DbTest, DropTableReleasesPagesOnlyOnceTheDropIsDurable) {
  auto db = OpenDb();
  ASSERT_NE(db, nullptr);
  // The last number in each index entry is a column position: 1 is Dept and 2 is Age, with _id at
  // 0. The two index kinds store their entries differently, so the drop has to find the pages of
  // both.
  Table* t = CreatePeople(*db, {{"dept", page::IndexType::kBTree, 1}, {"age", page::IndexType::kCompose, 2}});
  ASSERT_NE(t, nullptr);
  for (std::uint64_t id = 1; id <= 200; ++id) {
    const std::vector<types::FieldValue> row = PeopleRow(id);
    ASSERT_TRUE(t->InsertRow(row).ok());
  }
  ASSERT_TRUE(db->Commit().ok());
  const std::uint32_t free_before = db->DebugFreePageCount();
  // Pages in use are the ids handed out so far minus the free ones: with next_free_page 30 and 5
  // free, 25 are in use. Unlike the free count alone, this figure does not move when a commit's
  // log extends the file, because such pages raise both numbers.
  const std::uint32_t in_use_before = db->GetDebugState().next_free_page - free_before;
  const std::uint32_t count_before = db->GetDebugState().table_count;

  ASSERT_TRUE(db->DropTable("People").ok());
  // The drop shows in two stages. The name and the table count change at once, before any commit,
  // while the pages stay out of the free count. Were they handed out again now, a crash could
  // bring back a table whose pages had been overwritten.
  EXPECT_EQ(db->FindTable("People"), nullptr);
  EXPECT_EQ(db->GetDebugState().table_count, count_before - 1);
  EXPECT_EQ(db->DebugFreePageCount(), free_before) << "nothing released before the drop is durable";
  EXPECT_TRUE(db->DropTable("People").Is(ErrTableNotFound));

  ASSERT_TRUE(db->Commit().ok());
  // Data, heap and registry page, the two tree roots, the compose chain's
  // page and the one data page of the rows: seven pages fewer in use. The
  // commit's log pages count as free, wherever the log took them from.
  EXPECT_EQ(db->GetDebugState().next_free_page - db->DebugFreePageCount(), in_use_before - 7);
  EXPECT_GE(db->DebugFreePageCount(), free_before + 7);
  ASSERT_TRUE(db->CreateTable("People", PeopleColumns()).ok()) << "a new table reuses the pages";
  ASSERT_TRUE(db->Close().ok());
  auto f = File::OpenFile(path_);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(testutil::CheckFreeList(**f, HeaderOnDisk()).error, "");
  // OpenDb runs before the assignment replaces the old handle, so both exist for a moment. The old
  // one must therefore be closed first, as it is above.
  db = OpenDb();
  ASSERT_NE(db, nullptr);
  EXPECT_NE(db->FindTable("People"), nullptr);
}

TEST_F(DbTest, AFirstCommitWhoseLogTakesFreePagesLeavesThemCounted) {
  // After a reopen the log of the first commit takes pages from the free
  // list: they stay free space, counted as free, and a drop still shows
  // what it gives back.
  {
    auto db = OpenDb();
    ASSERT_NE(db, nullptr);
    Table* t = CreatePeople(*db, {{"dept", page::IndexType::kBTree, 1}});
    ASSERT_NE(t, nullptr);
    for (std::uint64_t id = 1; id <= 2000; ++id) ASSERT_TRUE(t->InsertRow(PeopleRow(id)).ok());
    ASSERT_TRUE(db->Close().ok());
  }
  auto db = OpenDb();
  ASSERT_NE(db, nullptr);
  const DebugState before = db->GetDebugState();
  const std::uint32_t free_before = db->DebugFreePageCount();
  // DebugFreePageCount also counts pages held for the log, while free_page_count covers the free
  // list alone. The two agree here because nothing has been committed since the open.
  ASSERT_EQ(free_before, before.free_page_count) << "no log area after an open";
  ASSERT_GT(free_before, 10u);
  Table* t = db->FindTable("People");
  // The table's pages are collected before the drop, while t still stands for a live table and its
  // structures can be walked. This count is what the drop has to give back.
  const std::uint32_t owned = static_cast<std::uint32_t>(CollectTablePages(db->handle(), *t).size());
  ASSERT_TRUE(db->DropTable("People").ok());
  ASSERT_TRUE(db->Commit().ok());
  const DebugState after = db->GetDebugState();
  EXPECT_EQ(after.next_free_page, before.next_free_page) << "the log took free pages";
  // Say 20 pages were free, the table owned 30 and the log took 4 from the list. The list then
  // holds 20 - 4 + 30 = 46, below 50, while DebugFreePageCount adds the log's 4 back and gives
  // exactly 50.
  EXPECT_LT(after.free_page_count, before.free_page_count + owned) << "the free list alone lacks the log's";
  EXPECT_EQ(db->DebugFreePageCount(), free_before + owned);
}

TEST_F(DbTest, DropTableReleasesEveryPageOfAChainedSchema) {
  auto db = OpenDb();
  ASSERT_NE(db, nullptr);
  auto t = db->CreateTable("Wide", PeopleColumns());
  ASSERT_TRUE(t.ok());
  // Columns are added until the schema has spilled into three overflow pages, so the test does not
  // depend on how many columns fit in one. The number in the name keeps the columns distinct, and
  // the limit of 100 ends the loop if the chain stops growing.
  for (int i = 0; (*t)->overflow_pages().size() < 3; ++i) {
    ASSERT_LT(i, 100);
    ASSERT_TRUE(
        (*t)->AddField({types::kInt8, "a_long_column_name_to_grow_the_schema_" + std::to_string(i)}).ok());
  }
  ASSERT_TRUE(db->Commit().ok());
  const std::uint32_t free_before = db->DebugFreePageCount();
  const std::uint32_t in_use_before = db->GetDebugState().next_free_page - free_before;
  // This table has no rows and no indexes, so its three basic pages and three overflow pages are
  // all it owns. A drop that followed just the first link of the chain would fall short of six.
  ASSERT_TRUE(db->DropTable("Wide").ok());
  ASSERT_TRUE(db->Commit().ok());
  // Data, heap and registry page, and the three overflow pages.
  EXPECT_EQ(db->GetDebugState().next_free_page - db->DebugFreePageCount(), in_use_before - 6);
  EXPECT_GE(db->DebugFreePageCount(), free_before + 6);
  ASSERT_TRUE(db->Close().ok());
  auto f = File::OpenFile(path_);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(testutil::CheckFreeList(**f, HeaderOnDisk()).error, "");
}

TEST_F(DbTest, DropThatNeverCommitsLeavesTheTableWhole) {
  {
    auto db = OpenDb(/*with_faults=*/true);
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(db->CreateTable("People", PeopleColumns()).ok());
    ASSERT_TRUE(db->Commit().ok());
    ASSERT_TRUE(db->DropTable("People").ok());
    // The fault is armed after the create has been committed and the drop has been made in memory,
    // so it strikes the commit that Close runs. What is on disk is then still the state with the
    // table in it.
    faults_->Arm(1);  // the process dies before the drop's commit
    EXPECT_FALSE(db->Close().ok());
  }
  auto db = OpenDb();
  ASSERT_NE(db, nullptr);
  Table* t = db->FindTable("People");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(db->GetDebugState().table_count, 1u) << "the count follows the catalogue";
  // Finding the table shows that its catalogue entry survived. Creating an index goes further, as
  // it has to read and extend what the table records about its indexes.
  EXPECT_TRUE(t->CreateIndex("pk", page::IndexType::kPrimary, {0}).ok()) << "its registry page is intact";
}

TEST_F(DbTest, CrashBeforeTheFirstCommitStillOpens) {
  {
    auto db = OpenDb(/*with_faults=*/true);
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(db->CreateTable("Lost", PeopleColumns()).ok());
    faults_->Arm(1);
    EXPECT_FALSE(db->Close().ok());
  }
  // Round 0 opens what the crash left, expects no tables and creates one. Round 1 opens the file
  // after that clean close and expects exactly one, so the round number doubles as the expected
  // table count.
  for (int round = 0; round < 2; ++round) {
    auto db = OpenDb();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->FindTable("Lost"), nullptr);
    EXPECT_EQ(db->GetDebugState().table_count, round);
    if (round == 0) {
      ASSERT_TRUE(db->CreateTable("Kept", PeopleColumns()).ok());
    }
    EXPECT_NE(db->FindTable("Kept"), nullptr);
    ASSERT_TRUE(db->Close().ok());
  }
}

TEST_F(DbTest, ThresholdCommitsInsideTheSaveThatReachesIt) {
  auto db = OpenDb();
  ASSERT_NE(db, nullptr);
  db->SetDirtyThreshold(20);
  bool committed = false;
  // A changed next_txn_id is how the loop sees a commit. The catalogue page is already in the
  // pool, so the nineteenth save should bring the total to 20 and commit; the limit of 40 just
  // ends the loop if none comes.
  for (int i = 0; i < 40 && !committed; ++i) {
    const DebugState before = db->GetDebugState();
    SaveNewPage(*db);
    const DebugState after = db->GetDebugState();
    if (after.next_txn_id == before.next_txn_id) {
      EXPECT_LT(after.pool_total, 20u);
      continue;
    }
    committed = true;
    EXPECT_EQ(after.next_txn_id, before.next_txn_id + 1);
    EXPECT_EQ(before.pool_total, 19u) << "the save of the twentieth page commits";
    EXPECT_EQ(after.pool_dirty, 0);
  }
  EXPECT_TRUE(committed);

  db->SetDirtyThreshold(0);
  const std::uint64_t txn = db->GetDebugState().next_txn_id;
  // Forty saves are twice the earlier threshold, so a limit still in force would have committed
  // and moved next_txn_id.
  for (int i = 0; i < 40; ++i) SaveNewPage(*db);
  EXPECT_EQ(db->GetDebugState().next_txn_id, txn) << "threshold 0 is off";
}

// Saves one page (seed 7) beside the new database's catalogue page with a
// threshold of two, so that a threshold commit runs inside the save and
// fails at its first write. Returns the page's id.
page::PageId FailThresholdCommit(DB& db, testutil::FaultState& faults) {
  // The new database already has its catalogue page dirty, so the single page stored below makes
  // two and triggers the commit.
  db.SetDirtyThreshold(2);
  const page::PageId id = db.handle()->NewPage();
  faults.Arm(1, testutil::FaultState::Mode::kFailOnce);
  // The store itself succeeds although the commit it set off fails: the page is safely in the
  // pool, and the error is kept for a later Commit or Close. Callers have to expect that pending
  // error.
  EXPECT_TRUE(testutil::StoreWholePage(db.handle(), id, testutil::TestPage(id, 100, 7)).ok());
  EXPECT_EQ(faults.points, 1u) << "the threshold commit ran and failed at its first write";
  db.SetDirtyThreshold(0);
  return id;
}

TEST_F(DbTest, FailedBackgroundCommitIsReportedByTheNextCommit) {
  auto db = OpenDb(/*with_faults=*/true);
  ASSERT_NE(db, nullptr);
  const page::PageId id = FailThresholdCommit(*db, *faults_);
  // The page was saved successfully, so this call is the first chance to tell the program that a
  // commit failed. Reporting it once is enough: the second Commit succeeds, and the page's bytes
  // are checked on disk after Close.
  EXPECT_FALSE(db->Commit().ok()) << "the failed threshold commit is reported";
  EXPECT_TRUE(db->Commit().ok()) << "once";
  ASSERT_TRUE(db->Close().ok());
  auto f = File::OpenFile(path_);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(testutil::PageOnDisk(**f, id), testutil::TestPage(id, 100, 7)) << "the retried commit kept the page";
}

TEST_F(DbTest, FailedBackgroundCommitIsReportedByClose) {
  auto db = OpenDb(/*with_faults=*/true);
  ASSERT_NE(db, nullptr);
  (void)FailThresholdCommit(*db, *faults_);
  // Close hands back the pending error but still closes the database. The calls after it therefore
  // get ErrDatabaseClosed, or a null table, instead of the old failure again.
  EXPECT_FALSE(db->Close().ok());
  EXPECT_TRUE(db->Close().Is(ErrDatabaseClosed));
  EXPECT_TRUE(db->Commit().Is(ErrDatabaseClosed));
  EXPECT_EQ(db->FindTable("x"), nullptr);
  // Page work runs inside an operation, and none begins once closed.
  EXPECT_TRUE(db->Enter(Access::kWrite).status().Is(ErrDatabaseClosed));
}

// A disk that fills up: once `full` is set, every write that would grow the
// file fails, while writes inside it still succeed.
class FillingDisk final : public OsFile {
 public:
  // The wrapper owns the real file but shares the flag, so the test can fill the disk after the
  // database has taken the file over.
  FillingDisk(std::unique_ptr<OsFile> base, std::shared_ptr<bool> full) : base_(std::move(base)), full_(full) {}
  util::Status ReadAt(std::uint64_t offset, util::MutableByteView buf) override { return base_->ReadAt(offset, buf); }
  util::Status WriteAt(std::uint64_t offset, util::ByteView buf) override {
    util::Result<std::uint64_t> size = base_->Size();
    // A write that ends exactly at the end of the file is allowed. In a file of 20480 bytes, 16384
    // bytes at offset 4096 fit, while the same write at 20480 fails. A size that cannot be read
    // counts as full.
    if (*full_ && (!size.ok() || offset + buf.size() > *size)) return util::Status::Error("no space left on device");
    return base_->WriteAt(offset, buf);
  }
  util::Status Sync() override { return base_->Sync(); }
  util::Result<std::uint64_t> Size() override { return base_->Size(); }
  util::Status Close() override { return base_->Close(); }

 private:
  std::unique_ptr<OsFile> base_;
  std::shared_ptr<bool> full_;
};

TEST_F(DbTest, CloseWhoseCommitFailsWritesNothingHomeWithoutTheLog) {
  constexpr std::uint64_t kCommitted = 10, kLost = 6000;
  auto full = std::make_shared<bool>(false);
  {
    OpenOptions o;
    o.wrap_file = [full](std::unique_ptr<OsFile> base) -> std::unique_ptr<OsFile> {
      return std::make_unique<FillingDisk>(std::move(base), full);
    };
    auto db = DB::Open(path_, std::move(o));
    ASSERT_TRUE(db.ok());
    (*db)->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    Table* t = CreatePeople(**db);
    ASSERT_NE(t, nullptr);
    // Rows 1 to 10 are covered by the explicit Commit, and rows 11 to 6010 are left for the commit
    // in Close. The disk fills up after the last insert, so every insert succeeds and the failure
    // falls on Close.
    for (std::uint64_t id = 1; id <= kCommitted + kLost; ++id) {
      const std::vector<types::FieldValue> row = PeopleRow(id);
      ASSERT_TRUE(t->InsertRow(row).ok());
      if (id == kCommitted) {
        ASSERT_TRUE((*db)->Commit().ok());
      }
    }
    // The rows after the commit need data pages past the end of the file,
    // and so does the log of the final commit.
    *full = true;
    EXPECT_FALSE((*db)->Close().ok());
  }
  // The failed commit must leave the database as its last commit left it:
  // pages written home without their log would name pages never written.
  auto db = OpenDb();
  ASSERT_NE(db, nullptr);
  Table* t = db->FindTable("People");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->TotalRows(), kCommitted);
  for (std::uint64_t id = 1; id <= kCommitted; ++id) {
    EXPECT_TRUE(t->SearchByIndex("pk", IdKey(id)).ok()) << id;
  }
  // The first and last uncommitted rows, 11 and 6010, stand for the whole lost range. The row
  // count, the index and the next row id must all go back together: a counter left at 6011 would
  // disagree with a table of ten rows.
  EXPECT_FALSE(t->SearchByIndex("pk", IdKey(kCommitted + 1)).ok());
  EXPECT_FALSE(t->SearchByIndex("pk", IdKey(kCommitted + kLost)).ok());
  EXPECT_EQ(t->NextRowId(), kCommitted + 1);
}

std::string FileBytes(const std::string& path) {
  // Binary mode keeps the bytes exact for the before-and-after comparisons. A file that cannot be
  // opened gives an empty string, not an error.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(DbTest, RefusesFilesThatAreNotDatabases) {
  std::string wrong_magic(4096, '\0');
  wrong_magic.replace(0, 4, "ABCD");
  // This header has the right magic, but its other bytes are zero, the page size included, so
  // matching the magic alone is not enough to be accepted.
  std::string wrong_page_size(4096, '\0');
  wrong_page_size.replace(0, 4, "ORVL");
  std::string long_text;
  while (long_text.size() < 100000) long_text += "a line of text, not a database\n";
  // A database's own first bytes, cut short of its header.
  {
    auto db = OpenDb();
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(db->Close().ok());
  }
  // A valid header with its last byte missing: 4095 of 4096 bytes. The magic and page size are
  // intact, so the length is what gives it away.
  const std::string cut_header = FileBytes(path_).substr(0, 4095);
  const std::pair<const char*, std::string> cases[] = {
      {"a short text file", "notes: buy milk\nthen call the plumber back\n"},
      {"one byte", "x"},
      {"a header cut short", cut_header},
      {"a long text file", long_text},
      {"another magic", wrong_magic},
      {"another page size", wrong_page_size},
  };
  for (const auto& [why, bytes] : cases) {
    {
      std::ofstream out(path_, std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    auto db = DB::Open(path_);
    ASSERT_FALSE(db.ok()) << why;
    EXPECT_TRUE(db.status().Is(ErrNotADatabase)) << why << ": " << db.status().message();
    EXPECT_EQ(db.status().message(), "not an orvl database file") << why;
    EXPECT_EQ(FileBytes(path_), bytes) << why << ": nothing written";
  }
}

TEST_F(DbTest, RefusesAHeaderThatContradictsTheFile) {
  struct Case {
    const char* why;
    std::function<void(std::string& file)> damage;
  };
  auto header_field = [](std::size_t offset, std::uint32_t v) {
    // Header fields are stored little-endian, lowest byte first: 5000 is 0x1388 and becomes 88 13
    // 00 00. Offset and value are captured by copy because the returned function runs after this
    // call has ended.
    return [offset, v](std::string& f) {
      for (int i = 0; i < 4; ++i) f[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
  };
  const Case cases[] = {
      {"truncated after the header", [](std::string& f) { f.resize(4096); }},
      {"truncated inside the pages", [](std::string& f) { f.resize(4096 + 16384); }},
      {"the catalogue page zeroed",
       [](std::string& f) { std::fill(f.begin() + 4096 + 16384, f.begin() + 4096 + 2 * 16384, '\0'); }},
      {"NextFreePage far past the end", header_field(HeaderPage::kNextFreePageOffset, 300'000'000)},
      {"NextFreePage 0", header_field(HeaderPage::kNextFreePageOffset, 0)},
      {"TablePage past NextFreePage", header_field(HeaderPage::kTablePageOffset, 5000)},
      {"TablePage 0 after commits", header_field(HeaderPage::kTablePageOffset, 0)},
      {"FreePageStart past NextFreePage", header_field(HeaderPage::kFreePageStartOffset, 5000)},
      {"FreePageCount larger than the file", header_field(HeaderPage::kFreePageCountOffset, 1'000'000)},
      {"TableCount larger than the file", header_field(HeaderPage::kTableCountOffset, 1'000'000)},
      {"FirstWALPage naming the catalogue", [&](std::string& f) {
         // Both log fields are set so that the pair looks complete. What remains wrong is that the
         // log would start on page 2, the catalogue, and a replay would read table data as log
         // records.
         header_field(HeaderPage::kFirstWalPageOffset, 2)(f);
         header_field(HeaderPage::kLastWalPageOffset, 3)(f);
       }},
      {"LastWALPage without FirstWALPage", header_field(HeaderPage::kLastWalPageOffset, 3)},
  };
  {
    auto db = OpenDb();
    ASSERT_NE(db, nullptr);
    Table* tb = CreatePeople(*db);
    ASSERT_NE(tb, nullptr);
    for (std::uint64_t id = 1; id <= 30; ++id) {
      const std::vector<types::FieldValue> row = PeopleRow(id);
      ASSERT_TRUE(tb->InsertRow(row).ok());
    }
    ASSERT_TRUE(db->Close().ok());
  }
  const std::string good = FileBytes(path_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Each case damages a fresh copy of the good file, so one case's damage cannot hide or cause
    // the result of the next.
    std::string bytes = good;
    c.damage(bytes);
    {
      std::ofstream out(path_, std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    auto db = DB::Open(path_);
    ASSERT_FALSE(db.ok()) << "opened";
    // These files keep a valid magic and page size, so they are recognised as databases and
    // reported as corrupt, not as ErrNotADatabase.
    EXPECT_TRUE(db.status().Is(ErrPageCorrupt)) << db.status().message();
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole binary files.
    EXPECT_TRUE(FileBytes(path_) == bytes) << "nothing written";
  }
}

TEST_F(DbTest, FailedCommitThenMoreWorkLosesNothing) {
  // A commit fails once at a log-page write; the rows saved after it and
  // the next commit's success must cover everything, the failed commit's
  // pages included, and the file must use exactly the pages a run without
  // the failure uses: nothing the failed commit took is lost or handed out
  // twice.
  auto workload = [&](bool fail) {
    // Each run starts from no file, so the page counts of the two runs can be compared.
    std::filesystem::remove(path_);
    auto db = OpenDb(/*with_faults=*/true);
    ASSERT_NE(db, nullptr);
    db->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    Table* t = CreatePeople(*db);
    ASSERT_NE(t, nullptr);
    for (std::uint64_t id = 1; id <= 100; ++id) ASSERT_TRUE(t->InsertRow(PeopleRow(id)).ok());
    ASSERT_TRUE(db->Commit().ok());
    for (std::uint64_t id = 101; id <= 200; ++id) ASSERT_TRUE(t->InsertRow(PeopleRow(id)).ok());
    if (fail) {
      // The first write of the commit succeeds and the second fails, so the commit stops with its
      // log half written. Rows 101 to 200 are then only in memory and must go out with rows 201 to
      // 600.
      faults_->Arm(2, testutil::FaultState::Mode::kFailOnce);  // the second log page
      EXPECT_FALSE(db->Commit().ok());
    }
    for (std::uint64_t id = 201; id <= 600; ++id) ASSERT_TRUE(t->InsertRow(PeopleRow(id)).ok());
    // This Commit must succeed: the earlier failure was already returned to its caller, so it is
    // not held back and reported again as a failed threshold commit is.
    ASSERT_TRUE(db->Commit().ok());
    ASSERT_TRUE(db->Close().ok());

    db = OpenDb();
    ASSERT_NE(db, nullptr);
    Table* p = db->FindTable("People");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->TotalRows(), 600u);
    for (std::uint64_t id = 1; id <= 600; ++id) EXPECT_TRUE(p->SearchByIndex("pk", IdKey(id)).ok()) << id;
    auto f = File::OpenFile(path_);
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(testutil::CheckFreeList(**f, HeaderOnDisk()).error, "");
  };
  workload(false);
  const HeaderPage clean = HeaderOnDisk();
  workload(true);
  const HeaderPage failed = HeaderOnDisk();
  // The comparison is of pages in use, since free pages may differ between the runs: 40 ids with
  // 10 free and 43 with 13 free both mean 30. A leaked page would raise the second run's figure,
  // and one handed out twice would lower it.
  EXPECT_EQ(failed.next_free_page - failed.free_page_count, clean.next_free_page - clean.free_page_count)
      << "pages in use";
}

TEST_F(DbTest, AOneRowCommitCostsThreeSyncs) {
  auto db = OpenDb(/*with_faults=*/true);
  ASSERT_NE(db, nullptr);
  db->SetAutoCommitDelay(std::chrono::nanoseconds(0));
  Table* t = CreatePeople(*db);
  ASSERT_NE(t, nullptr);
  // Ten rows are committed first, so the cost of setting up the table and its first pages stays
  // out of the measurement.
  for (std::uint64_t id = 1; id <= 10; ++id) ASSERT_TRUE(t->InsertRow(PeopleRow(id)).ok());
  ASSERT_TRUE(db->Commit().ok());
  for (std::uint64_t id = 11; id <= 13; ++id) {
    // Arming with 0 sets no failure and starts the sync count again, which is why each of the
    // three rounds expects 3 and not a growing total.
    faults_->Arm(0);
    ASSERT_TRUE(t->InsertRow(PeopleRow(id)).ok());
    ASSERT_TRUE(db->Commit().ok());
    EXPECT_EQ(faults_->syncs, 3u) << faults_->trace;
  }
}

}  // namespace
}  // namespace orvl::core
