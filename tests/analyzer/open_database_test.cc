// The decoder beside a program that has the database open: the engine locks
// the file it owns, and the analyzer, which only reads, neither takes that
// lock nor waits for it, so it reads what the program has committed.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "DB/core/db.h"
#include "analyzer/catalogue.h"
#include "analyzer/data_page.h"
#include "analyzer/db_file.h"
#include "analyzer/header_info.h"
#include "analyzer/index_page.h"
#include "testutil/temp_dir.h"

namespace orvl::analyzer {
namespace {

TEST(OpenDatabaseTest, DecoderReadsAFileThatTheEngineHoldsOpen) {
  constexpr std::uint64_t kRows = 40;  // one data page, one primary leaf
  testutil::TempDir dir;
  const std::string path = dir.Path("open.db");
  auto db = core::DB::Open(path);
  ASSERT_TRUE(db.ok()) << db.status().message();
  (*db)->SetAutoCommitDelay(std::chrono::nanoseconds(0));
  auto t = (*db)->CreateTable("People", {{types::kInt64, "_id"}, {types::kInt32, "Age"}});
  ASSERT_TRUE(t.ok()) << t.status().message();
  ASSERT_TRUE((*t)->CreateIndex("pk", page::IndexType::kPrimary, {0}).ok());
  for (std::uint64_t id = 1; id <= kRows; ++id) {
    const std::vector<types::FieldValue> row = {{"_id", id}, {"Age", static_cast<std::int32_t>(id)}};
    ASSERT_TRUE((*t)->InsertRow(row).ok());
  }
  ASSERT_TRUE((*db)->Commit().ok());
  ASSERT_TRUE(core::DB::Open(path).status().Is(core::ErrDatabaseInUse)) << "the engine holds the file";

  const std::optional<HdrInfo> hdr = ReadHdrInfo(path);
  ASSERT_TRUE(hdr);
  EXPECT_EQ(hdr->magic, "ORVL");
  EXPECT_EQ(hdr->table_count, 1u);
  const std::vector<TInfo> tabs = ParseTables(path, ReadHeaderImage(path));
  ASSERT_EQ(tabs.size(), 1u);
  EXPECT_EQ(tabs[0].name, "People");
  EXPECT_EQ(tabs[0].row_n, kRows);
  ASSERT_EQ(tabs[0].idxs.size(), 1u);
  const std::optional<IP> leaf = ReadIndexPage(path, tabs[0].idxs[0].ep, kIndexPrimary);
  ASSERT_TRUE(leaf);
  ASSERT_FALSE(leaf->ents.empty());
  std::set<std::uint64_t> ids;
  for (const IE& e : leaf->ents) {
    const std::optional<DP> dp = ReadDataPage(path, tabs, e.p, &tabs[0]);
    ASSERT_TRUE(dp) << "data page " << e.p;
    for (const DR& r : dp->rs) ids.insert(r.pkid);
  }
  EXPECT_EQ(ids.size(), kRows);
  EXPECT_EQ(*ids.begin(), 1u);
  EXPECT_EQ(*ids.rbegin(), kRows);
  EXPECT_TRUE((*db)->Close().ok());
}

}  // namespace
}  // namespace orvl::analyzer
