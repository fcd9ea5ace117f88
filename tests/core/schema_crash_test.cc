// Crashes a database at every write and sync point of a run of whole
// column-set changes, each committed, whose schema runs through a growing
// chain of overflow pages and makes older versions active again; the
// reopened table holds exactly the schema of the last commit that returned,
// or of the commit the crash cut short.
#include <gtest/gtest.h>

#include "db_fixture.h"

namespace orvl::core {
namespace {

// Column "_id" and the subset of eight long-named columns that `mask` picks.
std::vector<types::FieldInfo> ColumnSet(int mask) {
  std::vector<types::FieldInfo> cols = {{types::kInt64, "_id"}};
  for (int b = 0; b < 8; ++b) {
    if (mask & (1 << b))
      cols.push_back(
          {types::kInt32, "column_" + std::to_string(b) + "_with_a_rather_long_name_that_grows_the_schema"});
  }
  return cols;
}

// Run at the default dirty-page threshold and at a threshold of 1, where a
// threshold commit is reached inside every schema change.
class SchemaCrashTest : public DbTest, public ::testing::WithParamInterface<std::int64_t> {
 protected:
  // The schema bytes of the last commit that returned, and of the one in
  // flight when the fault at `point` (0: never) struck.
  std::pair<util::Bytes, util::Bytes> Workload(std::uint64_t point, bool tear) {
    std::filesystem::remove(path_);
    faults_->Arm(0);
    auto db = OpenDb(/*with_faults=*/true);
    if (db == nullptr) return {};
    db->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    db->SetDirtyThreshold(GetParam());
    auto t = db->CreateTable("T", ColumnSet(0));
    EXPECT_TRUE(t.ok());
    EXPECT_TRUE((*t)->CreateIndex("pk", page::IndexType::kPrimary, {0}).ok());
    EXPECT_TRUE(db->Commit().ok());
    util::Bytes committed = (*t)->schema().Serialize();
    faults_->Arm(point, testutil::FaultState::Mode::kCrash, tear);
    // New sets, and sets seen before whose versions become active again.
    for (int mask : {0xFF, 0x0F, 0xF0, 0xFF, 0x3C, 0x0F, 0x81, 0xF0, 0x55}) {
      if (!(*t)->SetLiveColumns(ColumnSet(mask)).ok()) return {committed, committed};
      const util::Bytes in_flight = (*t)->schema().Serialize();
      (void)(*t)->InsertRow(std::vector<types::FieldValue>{{"_id", (*t)->NextRowId()}});
      if (!db->Commit().ok()) return {committed, in_flight};
      committed = in_flight;
    }
    EXPECT_GE((*t)->overflow_pages().size(), 2u) << "the schema runs through a chain";
    EXPECT_TRUE(db->Close().ok() || point != 0);
    return {committed, committed};
  }

  util::Bytes Reopened() {
    auto db = OpenDb();
    if (db == nullptr) return {};
    Table* t = db->FindTable("T");
    if (t == nullptr) {
      ADD_FAILURE() << "table lost";
      return {};
    }
    return t->schema().Serialize();
  }
};

TEST_P(SchemaCrashTest, TheSchemaIsOneThatWasCommittedOrInFlight) {
  const auto [all, same] = Workload(0, false);
  ASSERT_EQ(all, same);
  ASSERT_EQ(Reopened(), all);
  const std::uint64_t points = faults_->points;
  ASSERT_GT(points, 20u);
  for (std::uint64_t p = 1; p <= points; ++p) {
    for (bool tear : {false, true}) {
      const auto [before, after] = Workload(p, tear);
      const util::Bytes got = Reopened();
      EXPECT_TRUE(got == before || got == after) << "crash at point " << p << (tear ? " (torn)" : "");
      if (HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Thresholds, SchemaCrashTest, ::testing::Values(DB::kDefaultDirtyThreshold, 1));

}  // namespace
}  // namespace orvl::core
