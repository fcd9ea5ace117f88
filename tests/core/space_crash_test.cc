// Cuts the power (strict model: unsynced writes dropped, reordered or torn)
// at every write and sync point of three commits that give space back: one
// whose deletes empty data pages of a Primary table and make its primary
// and secondary trees merge and release nodes, one whose deletes empty a
// Time table, so that its time and compose chain pages empty and go, and one
// whose deletes thin the Primary table's pages until they merge. After
// each cut the database is reopened: the rows are those of a commit that
// returned or of the one cut short, every index agrees, and every page of
// the file is live, free (each once, none live) or in the pending log.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "core/db_fixture.h"
#include "core/table_agreement.h"
#include "testutil/page_walk.h"

namespace orvl::core {
namespace {

constexpr std::uint64_t kPrimaryRows = 1400;  // two primary leaves, three secondary ones
constexpr std::uint64_t kGone = 700;          // the first leaf's rows and more
constexpr std::uint64_t kTimeRows = 30;

std::vector<types::FieldInfo> Columns(const char* key) {
  return {{types::kInt64, key}, {types::kBytes16, "Dept"}, {types::kInt32, "Age"}, {types::kInt64, "Code"}};
}

std::vector<types::FieldValue> Values(const char* key, std::uint64_t k, std::uint64_t n) {
  return {{key, k}, {"Dept", Dept(n)}, {"Age", std::int32_t{3}}, {"Code", n * 0x9E3779B97F4A7C15ull >> 1}};
}

Table* Make(DB& db, const char* name, const char* key, page::IndexType kind) {
  auto t = db.CreateTable(name, Columns(key));
  EXPECT_TRUE(t.ok());
  if (!t.ok()) return nullptr;
  EXPECT_TRUE((*t)->CreateIndex("key", kind, {0}).ok());
  EXPECT_TRUE((*t)->CreateIndex("dept", page::IndexType::kBTree, {1}).ok());
  EXPECT_TRUE((*t)->CreateIndex("code", page::IndexType::kCompose, {3}).ok());
  return *t;
}

class SpaceCrashTest : public DbTest {
 protected:
  // The committed starting file, kept as bytes to lay down before each run.
  void SetUp() override {
    auto db = OpenDb();
    ASSERT_NE(db, nullptr);
    Table* p = Make(*db, "P", "_id", page::IndexType::kPrimary);
    Table* t = Make(*db, "T", "_ts", page::IndexType::kTime);
    ASSERT_TRUE(p != nullptr && t != nullptr);
    for (std::uint64_t i = 1; i <= kPrimaryRows; ++i) ASSERT_TRUE(p->InsertRow(Values("_id", 0, i)).ok());
    for (std::uint64_t i = 1; i <= kTimeRows; ++i) ASSERT_TRUE(t->InsertRow(Values("_ts", 100 + i, i)).ok());
    ASSERT_TRUE(db->Close().ok());
    std::ifstream in(path_, std::ios::binary);
    base_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ASSERT_FALSE(base_.empty());
  }

  // Lays the starting file down, cuts the power at `point` (0: never) and
  // returns how many of the two commits returned.
  int Run(std::uint64_t point, std::uint64_t seed) {
    {
      std::ofstream out(path_, std::ios::binary | std::ios::trunc);
      out.write(base_.data(), static_cast<std::streamsize>(base_.size()));
    }
    faults_->Arm(0);
    auto db = OpenDb(/*with_faults=*/true);
    if (db == nullptr) return -1;
    db->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    faults_->ArmStrict(point, seed);
    int done = 0;
    Table* p = db->FindTable("P");
    for (std::uint64_t id = 1; id <= kGone; ++id) (void)p->DeleteRow("key", IdKey(id));
    if (!db->Commit().ok()) return done;
    ++done;
    Table* t = db->FindTable("T");
    for (std::uint64_t i = 1; i <= kTimeRows; ++i) (void)t->DeleteRow("key", util::U64ToBE(100 + i));
    if (!db->Commit().ok()) return done;
    ++done;
    for (std::uint64_t id = kGone + 1; id <= kPrimaryRows; ++id) {
      if (id % 4 != 0) (void)p->DeleteRow("key", IdKey(id));
    }
    if (!db->Commit().ok()) return done;
    ++done;
    (void)db->Close();
    return done;
  }

  // Row ids of table `name`, checked index against index.
  static std::vector<std::uint64_t> Ids(DB& db, const char* name) {
    Table* t = db.FindTable(name);
    EXPECT_NE(t, nullptr);
    if (t == nullptr) return {};
    EXPECT_EQ(testing::Disagreement(*t), "");
    std::vector<std::uint64_t> ids;
    for (const auto& [id, row] : testing::ScanRows(*t)) ids.push_back(id);
    return ids;
  }

  static std::vector<std::uint64_t> Span(std::uint64_t from, std::uint64_t to, std::uint64_t step = 1) {
    std::vector<std::uint64_t> v;
    for (std::uint64_t i = from; i <= to; i += step) v.push_back(i);
    return v;
  }

  // The data pages of table P's row index.
  static std::size_t DataPagesOfP(DB& db) {
    const auto op = db.Enter(Access::kRead);
    const testutil::PageWalk walk = testutil::WalkDatabase(db.handle(), db.GetDebugState().table_page);
    std::size_t n = 0;
    for (const auto& [id, owner] : walk.owners()) n += owner == "table P index key data";
    return n;
  }

  std::string base_;
};

TEST_F(SpaceCrashTest, EveryPointOfCommitsThatReleasePagesLeavesEveryPageLiveFreeOrLogged) {
  ASSERT_EQ(Run(0, 0), 3);
  const std::uint64_t points = faults_->points;
  ASSERT_GT(points, 20u);
  {
    // The run without a cut gave pages back, and the file shows it.
    const testutil::FilePages pages = testutil::CheckFilePages(path_);
    ASSERT_EQ(pages.error, "");
    ASSERT_GT(pages.free, 4u);
    // The third commit's rows fit in one page, and the thinned pages merged
    // into it.
    auto db = OpenDb();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(DataPagesOfP(*db), 1u);
  }
  const std::vector<std::uint64_t> all = Span(1, kPrimaryRows), kept = Span(kGone + 1, kPrimaryRows);
  const std::vector<std::uint64_t> thinned = Span((kGone / 4 + 1) * 4, kPrimaryRows, 4);
  const std::vector<std::uint64_t> times = Span(1, kTimeRows), none;
  for (std::uint64_t p = 1; p <= points; ++p) {
    for (std::uint64_t seed = 1; seed <= 2; ++seed) {
      const int done = Run(p, seed);
      auto db = OpenDb();
      ASSERT_NE(db, nullptr);
      const std::vector<std::uint64_t> in_p = Ids(*db, "P"), in_t = Ids(*db, "T");
      // The first commit, when it returned, holds; the one cut short may
      // have landed or not.
      const bool third = in_p == thinned, first = in_p == kept || third, second = in_t.empty();
      EXPECT_TRUE(first || in_p == all) << "point " << p << ", seed " << seed << ": " << in_p.size() << " rows in P";
      EXPECT_TRUE(second || in_t == times) << "point " << p << ", seed " << seed;
      EXPECT_TRUE(done < 1 || first) << "point " << p << ": a commit that returned was lost";
      EXPECT_TRUE(done < 2 || second) << "point " << p << ": a commit that returned was lost";
      EXPECT_TRUE(done < 3 || third) << "point " << p << ": a commit that returned was lost";
      EXPECT_TRUE(first || !second) << "point " << p << ": the second commit landed without the first";
      EXPECT_TRUE(second || !third) << "point " << p << ": the third commit landed without the second";
      ASSERT_TRUE(db->Close().ok());
      const testutil::FilePages pages = testutil::CheckFilePages(path_);
      EXPECT_EQ(pages.error, "") << "point " << p << ", seed " << seed;
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace orvl::core
