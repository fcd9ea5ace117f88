// Crashes a database at write and sync points spread over a loop of row
// changes and commits (whole and torn writes), reopens it, and checks that
// the rows are exactly those of the last commit that returned, or of the
// commit the crash cut short, that both indexes and the data pages agree,
// and that no log is left pending and the free list is sound.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "DB/core/index/compose.h"
#include "db_fixture.h"
#include "testutil/free_list.h"
#include "testutil/must.h"

namespace orvl::core {

using testutil::Must;

namespace {

using types::FieldValue;
using Rows = std::map<std::uint64_t, std::int32_t>;  // row id -> Age

util::Bytes Dept(std::uint64_t id) {
  util::Bytes d(16, 0);
  util::StoreU64BE(d, 0, id * 7919);
  return d;
}

std::vector<FieldValue> Row(std::uint64_t id, std::int32_t age) {
  return {{"_id", id}, {"Dept", Dept(id)}, {"Age", age}};
}

class DbCrashTest : public DbTest {
 protected:
  static constexpr int kRounds = 4;

  // Runs the workload with the fault armed at `point` (0: never). Returns
  // the rows of the last commit that succeeded and of the one that failed.
  std::pair<Rows, Rows> Workload(std::uint64_t point, bool tear) {
    std::filesystem::remove(path_);
    Rows committed, current;
    faults_->Arm(0);
    auto db = OpenDb(/*with_faults=*/true);
    if (db == nullptr) return {};
    db->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    auto t = db->CreateTable("People", PeopleColumns());
    EXPECT_TRUE(t.ok());
    EXPECT_TRUE((*t)->CreateIndex("pk", page::IndexType::kPrimary, {0}).ok());
    EXPECT_TRUE((*t)->CreateIndex("dept", page::IndexType::kBTree, {1}).ok());
    EXPECT_TRUE(db->Commit().ok());
    faults_->Arm(point, testutil::FaultState::Mode::kCrash, tear);
    Table* table = *t;
    for (int round = 0; round < kRounds; ++round) {
      for (int i = 0; i < 6; ++i) {
        const std::uint64_t id = table->NextRowId();
        if (table->InsertRow(Row(id, round)).ok()) current[id] = round;
      }
      // One delete through each index and one update.
      auto victim = current.begin();
      if (table->DeleteRow("pk", IdKey(victim->first)).ok()) current.erase(victim);
      victim = std::next(current.begin(), current.size() / 2);
      if (table->DeleteRow("dept", Dept(victim->first)).ok()) current.erase(victim);
      const std::uint64_t changed = current.rbegin()->first;
      if (table->UpdateRow("pk", IdKey(changed), Row(changed, 100 + round)).ok()) current[changed] = 100 + round;
      if (!db->Commit().ok()) return {committed, current};
      committed = current;
    }
    EXPECT_TRUE(db->Close().ok() || point != 0);
    return {committed, committed};
  }

  // The rows the reopened database holds, checked index against index and
  // against the data pages.
  Rows Reopened() {
    auto db = OpenDb();
    if (db == nullptr) return {};
    const DebugState st = db->GetDebugState();
    EXPECT_EQ(st.first_wal_page, 0u);
    Table* t = db->FindTable("People");
    if (t == nullptr) {
      ADD_FAILURE() << "table lost";
      return {};
    }
    Rows rows;
    const std::uint64_t end = t->NextRowId();
    for (std::uint64_t id = 1; id < end; ++id) {
      auto by_pk = t->SearchByIndex("pk", IdKey(id));
      auto by_dept = t->SearchByIndex("dept", Dept(id));
      EXPECT_EQ(by_pk.ok(), by_dept.ok()) << "indexes disagree on row " << id;
      if (!by_pk.ok()) continue;
      EXPECT_EQ(*by_pk, *by_dept);
      rows[id] = std::get<std::int32_t>((*by_pk)[2].value);
    }
    // Every live row on the primary's data pages, and nothing else.
    const IndexMeta* pk = t->registry().FindIndex("pk");
    index::IndexHandler* h = index::Compose().GetHandler(pk->index_type);
    std::set<std::uint64_t> on_pages;
    for (page::PageId dp : Must(h->GetDataPageIDs(db->handle(), pk->entry_page))) {
      for (const util::Bytes& r : Must(h->ReadDataPageRows(db->handle(), dp))) on_pages.insert(util::LoadU64BE(r, 0));
    }
    std::set<std::uint64_t> found;
    for (const auto& [id, age] : rows) found.insert(id);
    EXPECT_EQ(on_pages, found);
    EXPECT_EQ(t->TotalRows(), rows.size());
    auto f = File::OpenFile(path_);
    EXPECT_EQ(testutil::CheckFreeList(**f, HeaderOnDisk()).error, "");
    return rows;
  }
};

TEST_F(DbCrashTest, EveryCommittedRowSurvivesAndNoOtherDoes) {
  const auto [all, same] = Workload(0, false);
  ASSERT_EQ(all, same);
  ASSERT_EQ(Reopened(), all);
  const std::uint64_t points = faults_->points;
  ASSERT_GT(points, 20u);
  // Bounded: about 60 crash points spread over the whole run.
  const std::uint64_t step = std::max<std::uint64_t>(1, points / 60);
  for (std::uint64_t p = 1; p <= points; p += step) {
    const bool tear = (p / step) % 2 == 1;
    const auto [before, after] = Workload(p, tear);
    const Rows got = Reopened();
    EXPECT_TRUE(got == before || got == after)
        << "crash at point " << p << (tear ? " (torn)" : "") << ": " << got.size() << " rows, expected "
        << before.size() << " or " << after.size();
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace orvl::core
