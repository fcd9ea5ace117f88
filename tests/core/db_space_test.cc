// The space a database file keeps across reopens and crashes: each open's
// log reuses the pages that the last close or recovery put on the free
// list, so the file holds what it stores instead of growing by the largest
// commit of every open. Real files, real closes and reopens.
#include <gtest/gtest.h>

#include <random>

#include "db_fixture.h"
#include "page_census.h"

namespace orvl::core {
namespace {

using types::FieldValue;

class DbSpaceTest : public DbTest {
 protected:
  // The census of the closed file at `path_`, checked: a sound free list
  // that lists no live page, and no page lost.
  PageCensus CheckedCensus(const std::vector<std::string>& tables) {
    auto db = OpenDb();
    if (db == nullptr) return {};
    PageCensus c = TakeCensus(*db, path_, tables);
    EXPECT_EQ(c.free_list_error, "");
    EXPECT_EQ(c.header.first_wal_page, 0u);
    EXPECT_EQ(c.LiveAndFree(), std::vector<page::PageId>{});
    EXPECT_EQ(c.Lost(), std::vector<page::PageId>{});
    EXPECT_TRUE(db->Close().ok());
    return c;
  }
};

TEST_F(DbSpaceTest, ReopenedFilesReuseTheirSpace) {
  // Open, insert, commit, close, over and over: the free pages left are at
  // most a tenth of the live pages, plus 64. Besides the key index, one
  // index on an ordered key and one on a key of fifty values, so that each
  // commit also changes pages all over a tree and its log is longer than
  // the pages it adds.
  struct Case {
    const char* why;
    int opens;
    std::vector<std::uint64_t> commits;  // rows of each commit of an open
  };
  const Case cases[] = {
      {"300 opens of 100 rows each", 300, {100}},
      {"25 opens of 20,000 rows each", 25, {20000}},
      // The second commit's log outgrows the first's.
      {"40 opens of 100 rows, then 5,000 more", 40, {100, 5000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::filesystem::remove(path_);
    {
      auto db = OpenDb();
      ASSERT_NE(db, nullptr);
      ASSERT_NE(CreatePeople(*db, {{"dept", page::IndexType::kBTree, 1}, {"age", page::IndexType::kBTree, 2}}),
                nullptr);
      ASSERT_TRUE(db->Close().ok());
    }
    std::uint64_t next = 1;
    for (int open = 0; open < c.opens; ++open) {
      auto db = OpenDb();
      ASSERT_NE(db, nullptr);
      db->SetAutoCommitDelay(std::chrono::nanoseconds(0));
      Table* t = db->FindTable("People");
      ASSERT_NE(t, nullptr);
      for (std::uint64_t rows : c.commits) {
        for (std::uint64_t i = 0; i < rows; ++i, ++next) {
          const std::vector<FieldValue> row{
              {"_id", next}, {"Dept", Dept(next)}, {"Age", static_cast<std::int32_t>(next % 50)}};
          ASSERT_TRUE(t->InsertRow(row).ok());
        }
        ASSERT_TRUE(db->Commit().ok());
      }
      ASSERT_TRUE(db->Close().ok());
    }
    const PageCensus census = CheckedCensus({"People"});
    EXPECT_LE(census.free.size(), census.live.size() / 10 + 64)
        << census.live.size() << " live pages, " << census.free.size() << " free";
    auto db = OpenDb();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->FindTable("People")->TotalRows(), next - 1);
  }
}

TEST_F(DbSpaceTest, CrashCyclesDoNotGrowTheFile) {
  // Rows are changed at random until the commit that the default
  // dirty-page threshold asks for; the power is cut somewhere in it; the
  // file is reopened; and again. Each reopen releases the crashed commit's
  // log, and the next open's log takes those pages again: the free pages
  // stay within what one such commit needs, however many cycles run.
  constexpr std::uint64_t kRows = 32000;  // about 2,100 data pages
  const std::vector<types::FieldInfo> columns{{types::kInt64, "_id"},
                                              {types::kBytes256, "A"},
                                              {types::kBytes256, "B"},
                                              {types::kBytes256, "C"},
                                              {types::kBytes256, "D"}};
  auto row = [](std::uint64_t id, std::uint8_t fill) {
    const util::Bytes wide(256, fill);
    return std::vector<FieldValue>{{"_id", id}, {"A", wide}, {"B", wide}, {"C", wide}, {"D", wide}};
  };
  {
    auto db = OpenDb();
    ASSERT_NE(db, nullptr);
    db->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    auto t = db->CreateTable("Wide", columns);
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE((*t)->CreateIndex("pk", page::IndexType::kPrimary, {0}).ok());
    for (std::uint64_t id = 1; id <= kRows; ++id) ASSERT_TRUE((*t)->InsertRow(row(id, 0)).ok());
    ASSERT_TRUE(db->Close().ok());
  }
  const page::PageId end = HeaderOnDisk().next_free_page;
  std::mt19937_64 rng(7);
  for (int cycle = 1; cycle <= 12; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    faults_->Arm(0);
    {
      auto db = OpenDb(/*with_faults=*/true);
      ASSERT_NE(db, nullptr);
      db->SetAutoCommitDelay(std::chrono::nanoseconds(0));
      Table* t = db->FindTable("Wide");
      ASSERT_NE(t, nullptr);
      bool armed = false;
      for (int i = 0; i < 100000 && !faults_->crashed; ++i) {
        // Close to the threshold: the cut falls inside the commit it asks
        // for (about twice its page count of writes in all).
        if (!armed && db->GetDebugState().pool_dirty >= DB::kDefaultDirtyThreshold - 20) {
          faults_->ArmStrict(1 + rng() % (2 * DB::kDefaultDirtyThreshold), rng());
          armed = true;
        }
        const std::uint64_t id = 1 + rng() % kRows;
        (void)t->UpdateRow("pk", IdKey(id), row(id, static_cast<std::uint8_t>(cycle)));
      }
      ASSERT_TRUE(faults_->crashed) << "no commit was cut";
    }
    const PageCensus census = CheckedCensus({"Wide"});
    EXPECT_LE(census.free.size(), DB::kDefaultDirtyThreshold + census.live.size() / 10 + 64)
        << census.live.size() << " live pages, " << census.free.size() << " free";
    // Changes in place take no new page, and each log takes the pages the
    // one before it left: the file stays where the loading left it.
    EXPECT_EQ(census.header.next_free_page, end);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace orvl::core
