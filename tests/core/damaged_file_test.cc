// A file damaged by hand, page by page, is refused or answered with an
// error, never with fewer tables or rows: a catalogue that cannot be walked
// refuses the open and leaves the file byte for byte as it was, a pending
// log included; a table whose schema or registry cannot be read keeps its
// name and fails every operation with ErrPageCorrupt naming the page, while
// the other tables stay usable and nothing is written over the damage.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "DB/core/catalogue_errors.h"
#include "DB/core/query.h"
#include "DB/core/wal_page.h"
#include "db_fixture.h"
#include "testutil/must.h"

namespace orvl::core {
namespace {

using testutil::Must;

constexpr std::uint64_t kPeople = 400, kOther = 50, kDepts = 40;

std::vector<types::FieldValue> PeopleRowOf(std::uint64_t id) {
  return {{"Dept", Dept(id % kDepts)}, {"Age", static_cast<std::int32_t>(id % 50)}};
}

// A closed database of three tables: "People" (kPeople rows, kPeople /
// kDepts per Dept, indexes pk and dept), "Other" (kOther rows) and "Wide"
// (a schema that continues on an overflow page), with the ids of the pages
// the tests damage.
class DamagedFileTest : public DbTest {
 protected:
  void SetUp() override {
    auto db = OpenDb();
    ASSERT_NE(db, nullptr);
    Table* people = CreatePeople(*db, {{"dept", page::IndexType::kBTree, 1}});
    ASSERT_NE(people, nullptr);
    for (std::uint64_t id = 1; id <= kPeople; ++id) ASSERT_TRUE(people->InsertRow(PeopleRowOf(id)).ok());
    Table* other = Must(db->CreateTable("Other", PeopleColumns()));
    ASSERT_TRUE(other->CreateIndex("pk", page::IndexType::kPrimary, {0}).ok());
    for (std::uint64_t id = 1; id <= kOther; ++id) ASSERT_TRUE(other->InsertRow(PeopleRowOf(id)).ok());
    Table* wide = Must(db->CreateTable("Wide", {{types::kInt64, "_id"}}));
    for (int i = 0; wide->overflow_pages().empty(); ++i) {
      ASSERT_LT(i, 20);
      ASSERT_TRUE(wide->AddField({types::kInt32, "a_rather_long_column_name_" + std::to_string(i)}).ok());
    }

    catalogue_ = db->GetDebugState().table_page;
    registry_ = people->info().first_index_id;
    data_ = people->info().first_data;
    pk_root_ = people->registry().FindIndex("pk")->entry_page;
    wide_overflow_ = wide->overflow_pages().front();
    record_at_ = people->table_start_offset();
    record_len_ = TableInfo::kSize + people->info().field_allocate_size;
    ASSERT_EQ(people->table_page_id(), catalogue_);
    ASSERT_TRUE(db->Close().ok());
    past_file_ = HeaderOnDisk().next_free_page + 10;
  }

  std::uint64_t PageAt(page::PageId id, std::size_t offset = 0) const {
    return page::PageOffset(id) + offset;
  }
  void Write(std::uint64_t at, util::ByteView bytes) {
    std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(f.good());
  }
  void WriteU32(std::uint64_t at, std::uint32_t v) {
    util::Bytes b(4);
    util::StoreU32LE(b, 0, v);
    Write(at, b);
  }
  util::Bytes Read(std::uint64_t at, std::size_t len) const {
    std::ifstream f(path_, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(at));
    util::Bytes b(len);
    f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(len));
    return b;
  }
  util::Bytes WholeFile() const {
    std::ifstream f(path_, std::ios::binary);
    return util::Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  void Keep(const std::string& name) { std::filesystem::copy_file(path_, dir_.Path(name)); }
  void Restore(const std::string& name) {
    std::filesystem::copy_file(dir_.Path(name), path_, std::filesystem::copy_options::overwrite_existing);
  }

  // Opens the file, which must be refused with ErrPageCorrupt naming page
  // `page`, and checks that the refusal wrote nothing.
  void ExpectRefused(page::PageId page) {
    const util::Bytes before = WholeFile();
    auto db = DB::Open(path_);
    ASSERT_FALSE(db.ok()) << "opened";
    EXPECT_TRUE(db.status().Is(ErrPageCorrupt)) << db.status().message();
    EXPECT_NE(db.status().message().find("page " + std::to_string(page)), std::string::npos) << db.status().message();
    EXPECT_TRUE(WholeFile() == before) << "the refused open wrote the file";
  }

  page::PageId catalogue_ = 0, registry_ = 0, data_ = 0, pk_root_ = 0, wide_overflow_ = 0, past_file_ = 0;
  std::size_t record_at_ = 0, record_len_ = 0;
};

TEST_F(DamagedFileTest, ADamagedTableFailsEveryOperationAndTheOthersStayUsable) {
  struct Case {
    const char* why;
    const char* table;
    std::function<page::PageId()> damage;  // returns the page the damage lies at
  };
  const Case cases[] = {
      {"FirstOverflow names a data page", "People",
       [&] {
         WriteU32(PageAt(catalogue_, record_at_ + TableInfo::kFirstOverflowOffset), data_);
         WriteU32(PageAt(catalogue_, record_at_ + TableInfo::kLastOverflowOffset), data_);
         return data_;
       }},
      {"the index registry page zeroed", "People",
       [&] {
         Write(PageAt(registry_), util::Bytes(page::kPageSize, 0));
         return registry_;
       }},
      {"FirstIndexID names a page past the file", "People",
       [&] {
         WriteU32(PageAt(catalogue_, record_at_ + TableInfo::kFirstIndexOffset), past_file_);
         return past_file_;
       }},
      {"FirstIndexID zeroed", "People",
       [&] {
         WriteU32(PageAt(catalogue_, record_at_ + TableInfo::kFirstIndexOffset), 0);
         return catalogue_;
       }},
      {"the schema's counts run past its bytes", "People",
       [&] {
         Write(PageAt(catalogue_, record_at_ + TableInfo::kSize + 1), util::Bytes{250});
         return catalogue_;
       }},
      {"the schema overflow page is a tree node", "Wide",
       [&] {
         Write(PageAt(wide_overflow_), util::Bytes{static_cast<std::uint8_t>(page::PageType::kIndex)});
         return wide_overflow_;
       }},
  };
  Keep("whole.db");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Restore("whole.db");
    const page::PageId at = c.damage();
    const util::Bytes damaged_page = Read(PageAt(at), page::kPageSize);
    const util::Bytes record = Read(PageAt(catalogue_, record_at_), record_len_);
    for (int open = 0; open < 2; ++open) {
      SCOPED_TRACE(open == 0 ? "first open" : "after a reopen");
      auto db = OpenDb();
      ASSERT_NE(db, nullptr);
      Table* t = db->FindTable(c.table);
      ASSERT_NE(t, nullptr) << "the damaged table was left out";
      const util::Status damage = t->Available();
      EXPECT_TRUE(damage.Is(ErrPageCorrupt)) << damage.message();
      EXPECT_NE(damage.message().find("page " + std::to_string(at)), std::string::npos) << damage.message();
      EXPECT_NE(damage.message().find(c.table), std::string::npos) << damage.message();

      auto corrupt = [](const util::Status& s) { return s.Is(ErrPageCorrupt); };
      EXPECT_TRUE(corrupt(Query(*t).Find().status())) << "a scan answered";
      EXPECT_TRUE(corrupt(Query(*t).Count().status)) << "a count answered";
      Query by_dept(*t);
      by_dept.Where(Eq("Dept", Dept(0), types::kBytes16));
      EXPECT_TRUE(corrupt(by_dept.Find().status()));
      EXPECT_TRUE(corrupt(by_dept.Count().status));
      EXPECT_TRUE(corrupt(t->SearchByIndex("pk", IdKey(1)).status()));
      EXPECT_TRUE(corrupt(t->InsertRow(PeopleRowOf(kPeople + 1)).status()));
      EXPECT_TRUE(corrupt(t->DeleteRow("pk", IdKey(1))));
      EXPECT_TRUE(corrupt(t->UpdateRow("pk", IdKey(1), PeopleRowOf(1))));
      EXPECT_TRUE(corrupt(t->CreateIndex("age", page::IndexType::kBTree, {2}).status()));
      EXPECT_TRUE(corrupt(t->AddField({types::kInt8, "More"})));
      EXPECT_TRUE(corrupt(db->DropTable(c.table))) << "its pages are not known to be its own";
      EXPECT_TRUE(db->CreateTable(c.table, PeopleColumns()).status().Is(ErrTableExists)) << "its name was taken";
      EXPECT_EQ(db->GetDebugState().table_count, 3u);

      Table* other = db->FindTable("Other");
      ASSERT_NE(other, nullptr);
      EXPECT_EQ(Must(Query(*other).Find()).size(), kOther + open);
      ASSERT_TRUE(other->InsertRow(PeopleRowOf(kOther + 1 + open)).ok());
      ASSERT_TRUE(db->Commit().ok());
      ASSERT_TRUE(db->Close().ok());
      // The catalogue page also holds the record of Other, which changed.
      if (at != catalogue_) {
        EXPECT_EQ(Read(PageAt(at), page::kPageSize), damaged_page) << "the damaged page was written";
      }
      EXPECT_EQ(Read(PageAt(catalogue_, record_at_), record_len_), record) << "the damaged table's record was written";
    }
  }
}

TEST_F(DamagedFileTest, ACatalogueThatCannotBeWalkedRefusesTheOpen) {
  struct Case {
    const char* why;
    std::function<page::PageId()> damage;  // returns the page the refusal names
  };
  const Case cases[] = {
      {"TablePage names a tree node",
       [&] {
         WriteU32(HeaderPage::kTablePageOffset, pk_root_);
         return pk_root_;
       }},
      {"the catalogue page is a registry page",
       [&] {
         Write(PageAt(catalogue_), util::Bytes{static_cast<std::uint8_t>(page::PageType::kRegistry)});
         return catalogue_;
       }},
      {"its UseSize cuts a record short",
       [&] {
         WriteU32(PageAt(catalogue_, page::PageHdr::kUseSizeOffset), record_at_ + record_len_ - 1);
         return catalogue_;
       }},
      {"its UseSize lies past the page",
       [&] {
         WriteU32(PageAt(catalogue_, page::PageHdr::kUseSizeOffset), page::kPageSize + 1);
         return catalogue_;
       }},
      {"it links to itself",
       [&] {
         WriteU32(PageAt(catalogue_, page::PageHdr::kNextPageOffset), catalogue_);
         return catalogue_;
       }},
      {"it links to a page past the file",
       [&] {
         WriteU32(PageAt(catalogue_, page::PageHdr::kNextPageOffset), past_file_);
         return past_file_;
       }},
  };
  Keep("whole.db");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Restore("whole.db");
    ExpectRefused(c.damage());
  }
}

// Where in a log chain the entry of a page lies: its log page and the
// offset of its entry header.
struct LoggedImage {
  page::PageId log_page = 0;
  std::size_t entry = 0;
};

TEST_F(DamagedFileTest, WithAPendingLogTheCatalogueIsCheckedAsTheReplayLeavesItBeforeAnythingIsWritten) {
  // A commit whose log stays pending: the power fails at the first write
  // after it, so Close writes nothing.
  {
    auto db = OpenDb(/*with_faults=*/true);
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(db->FindTable("People")->InsertRow(PeopleRowOf(kPeople + 1)).ok());
    ASSERT_TRUE(db->Commit().ok());
    faults_->Arm(1);
    (void)db->Close();
  }
  const HeaderPage h = HeaderOnDisk();
  ASSERT_NE(h.first_wal_page, 0u) << "no log is pending";
  // The entry of the catalogue page, which the row's count made part of the
  // commit.
  std::optional<LoggedImage> logged;
  {
    page::PageId id = h.first_wal_page;
    for (int n = 0; id != 0 && n < 100 && !logged; ++n) {
      const bool first = id == h.first_wal_page;
      const util::Bytes p = Read(PageAt(id), page::kPageSize);
      const std::size_t entry = LogPage::EntryOffset(first);
      if (util::LoadU16LE(p, LogPage::CountOffset(first)) == 1 &&
          util::LoadU32LE(p, entry + LogPage::kEntryIdOffset) == catalogue_) {
        logged = LoggedImage{id, entry};
      }
      id = util::LoadU32LE(p, LogPage::NextLinkOffset(first));
    }
  }
  ASSERT_TRUE(logged.has_value()) << "the commit did not log the catalogue page";
  Keep("pending.db");

  struct Case {
    const char* why;
    std::function<page::PageId()> damage;
  };
  const Case refused[] = {
      // The case as it was found: recovery replayed and released the log,
      // then the catalogue was refused.
      {"TablePage names the first log page",
       [&] {
         WriteU32(HeaderPage::kTablePageOffset, h.first_wal_page);
         return h.first_wal_page;
       }},
      {"the log would write a catalogue page of another kind over a whole one",
       [&] {
         const std::uint64_t image = PageAt(logged->log_page, logged->entry + LogPage::kEntryHeaderSize);
         const std::uint32_t len =
             util::LoadU32LE(Read(PageAt(logged->log_page, logged->entry + LogPage::kEntryLenOffset), 4), 0);
         util::Bytes bytes = Read(image, len);
         bytes[page::PageHdr::kTypeOffset] = static_cast<std::uint8_t>(page::PageType::kIndex);
         Write(image, bytes);
         WriteU32(PageAt(logged->log_page, logged->entry + LogPage::kEntryCrcOffset), Crc32(bytes));
         return catalogue_;
       }},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.why);
    Restore("pending.db");
    ExpectRefused(c.damage());
  }

  // The other way round: a catalogue page damaged where it lies, whole in
  // the log, opens with what the log holds.
  Restore("pending.db");
  Write(PageAt(catalogue_), util::Bytes(page::kPageSize, 0));
  auto db = OpenDb();
  ASSERT_NE(db, nullptr);
  for (const char* name : {"People", "Other", "Wide"}) {
    Table* t = db->FindTable(name);
    ASSERT_NE(t, nullptr) << name;
    EXPECT_TRUE(t->Available().ok()) << name << ": " << t->Available().message();
  }
  EXPECT_EQ(Must(Query(*db->FindTable("People")).Find()).size(), kPeople + 1);
  ASSERT_TRUE(db->Close().ok());
  EXPECT_EQ(HeaderOnDisk().first_wal_page, 0u);
}

}  // namespace
}  // namespace orvl::core
