// Cuts the power under a database (writes since the last sync dropped,
// reordered or torn) at write and sync points spread over a loop of row
// changes and commits, at every point of a drop and the commit that
// releases the dropped table's pages, and at random points of long random
// runs; reopens it and checks that the rows are exactly those of the last
// commit that returned, or of the commit the power cut short, that both
// indexes and the data pages agree, that no log is left named, that the
// free list is sound and lists no live page, and that no page is lost.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "DB/core/index/compose.h"
#include "db_fixture.h"
#include "page_census.h"
#include "testutil/must.h"

namespace orvl::core {

using testutil::Must;

namespace {

using namespace std::chrono_literals;
using types::FieldValue;
using Rows = std::map<std::uint64_t, std::int32_t>;  // row id -> Age

// Dept keys that do not follow the row ids' order.
util::Bytes ScatteredDept(std::uint64_t id) { return Dept(id * 7919); }

std::vector<FieldValue> Row(std::uint64_t id, std::int32_t age) {
  return {{"_id", id}, {"Dept", ScatteredDept(id)}, {"Age", age}};
}

class DbCrashTest : public DbTest {
 protected:
  std::unique_ptr<DB> Fresh() {
    std::filesystem::remove(path_);
    faults_->Arm(0);
    auto db = OpenDb(/*with_faults=*/true, /*with_clock=*/true);
    if (db != nullptr) db->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    return db;
  }

  static Table* People(DB& db, const std::string& name = "People") {
    auto t = db.CreateTable(name, PeopleColumns());
    EXPECT_TRUE(t.ok());
    if (!t.ok()) return nullptr;
    EXPECT_TRUE((*t)->CreateIndex("pk", page::IndexType::kPrimary, {0}).ok());
    EXPECT_TRUE((*t)->CreateIndex("dept", page::IndexType::kBTree, {1}).ok());
    return *t;
  }

  // The rows of table `name` in the reopened database, checked index
  // against index and against the data pages; nullopt when it is gone.
  static std::optional<Rows> RowsOf(DB& db, const std::string& name) {
    Table* t = db.FindTable(name);
    if (t == nullptr) return std::nullopt;
    Rows rows;
    const std::uint64_t end = t->NextRowId();
    for (std::uint64_t id = 1; id < end; ++id) {
      auto by_pk = t->SearchByIndex("pk", IdKey(id));
      auto by_dept = t->SearchByIndex("dept", ScatteredDept(id));
      EXPECT_EQ(by_pk.ok(), by_dept.ok()) << "indexes disagree on row " << id;
      if (!by_pk.ok()) continue;
      EXPECT_EQ(*by_pk, *by_dept);
      rows[id] = std::get<std::int32_t>((*by_pk)[2].value);
    }
    // Every live row on the primary's data pages, and nothing else.
    const IndexMeta* pk = t->registry().FindIndex("pk");
    index::IndexHandler* h = index::Compose().GetHandler(pk->index_type);
    std::set<std::uint64_t> on_pages;
    for (page::PageId dp : Must(h->GetDataPageIDs(db.handle(), pk->entry_page))) {
      for (const util::Bytes& r : Must(h->ReadDataPageRows(db.handle(), dp))) on_pages.insert(util::LoadU64BE(r, 0));
    }
    std::set<std::uint64_t> found;
    for (const auto& [id, age] : rows) found.insert(id);
    EXPECT_EQ(on_pages, found);
    EXPECT_EQ(t->TotalRows(), rows.size());
    return rows;
  }

  // The free list on disk is sound and lists no live page; with
  // `every_page_reached`, every page is also live or free (the workload
  // never deletes enough to take tree nodes out, which stay allocated).
  void CheckPages(DB& db, const std::vector<std::string>& tables, bool every_page_reached) {
    const PageCensus c = TakeCensus(db, path_, tables);
    EXPECT_EQ(c.header.first_wal_page, 0u);
    EXPECT_EQ(c.free_list_error, "");
    for (page::PageId id : c.LiveAndFree()) ADD_FAILURE() << "live page " << id << " is on the free list";
    if (!every_page_reached) return;
    for (page::PageId id : c.Lost()) ADD_FAILURE() << "page " << id << " is neither in use nor free";
  }

  // Row changes in rounds, each ending in a commit, with the power cut at
  // `point` (0: never). Returns the rows of the last commit that returned
  // and of the one in flight.
  std::pair<Rows, Rows> Rounds(std::uint64_t point, std::uint64_t seed) {
    Rows committed, current;
    auto db = Fresh();
    if (db == nullptr) return {};
    Table* table = People(*db);
    EXPECT_TRUE(db->Commit().ok());
    faults_->ArmStrict(point, seed);
    for (int round = 0; round < 4; ++round) {
      for (int i = 0; i < 6; ++i) {
        const std::uint64_t id = table->NextRowId();
        if (table->InsertRow(Row(id, round)).ok()) current[id] = round;
      }
      // One delete through each index and one update.
      auto victim = current.begin();
      if (table->DeleteRow("pk", IdKey(victim->first)).ok()) current.erase(victim);
      victim = std::next(current.begin(), static_cast<std::ptrdiff_t>(current.size() / 2));
      if (table->DeleteRow("dept", ScatteredDept(victim->first)).ok()) current.erase(victim);
      const std::uint64_t changed = current.rbegin()->first;
      if (table->UpdateRow("pk", IdKey(changed), Row(changed, 100 + round)).ok()) current[changed] = 100 + round;
      if (!db->Commit().ok()) return {committed, current};
      committed = current;
    }
    EXPECT_TRUE(db->Close().ok() || point != 0);
    return {committed, committed};
  }

  // The rows after each commit of FailedRounds (the first: the empty table)
  // and which of them returned last.
  struct History {
    std::vector<Rows> states;
    std::size_t last_ok = 0;
  };

  // The rounds of Rounds, with the write or sync at `fail_at` failing (a
  // sync as `how` says) and the rounds going on after it, more work and
  // commits and a Close, and the power cut at `cut_at` (0: none).
  History FailedRounds(std::uint64_t fail_at, testutil::FaultState::SyncFailure how, std::uint64_t cut_at,
                       std::uint64_t seed) {
    History h;
    auto db = Fresh();
    if (db == nullptr) return h;
    Table* table = People(*db);
    EXPECT_TRUE(db->Commit().ok());
    h.states.emplace_back();
    Rows current;
    faults_->ArmFailThenCut(fail_at, how, cut_at, seed);
    for (int round = 0; round < 4 && !faults_->crashed; ++round) {
      for (int i = 0; i < 6; ++i) {
        const std::uint64_t id = table->NextRowId();
        if (table->InsertRow(Row(id, round)).ok()) current[id] = round;
      }
      auto victim = current.begin();
      if (table->DeleteRow("pk", IdKey(victim->first)).ok()) current.erase(victim);
      const std::uint64_t changed = current.rbegin()->first;
      if (table->UpdateRow("pk", IdKey(changed), Row(changed, 100 + round)).ok()) current[changed] = 100 + round;
      // A page taken and never saved, as an insert that failed part way
      // leaves one: the commit must still make the file reach it.
      if (round == 1) (void)db->handle()->NewPage();
      h.states.push_back(current);
      if (db->Commit().ok()) h.last_ok = h.states.size() - 1;
    }
    if (db->Close().ok()) h.last_ok = h.states.size() - 1;
    return h;
  }
};

TEST_F(DbCrashTest, EveryCommittedRowSurvivesAndNoOtherDoes) {
  const auto [all, same] = Rounds(0, 0);
  ASSERT_EQ(all, same);
  const std::uint64_t points = faults_->points;
  ASSERT_GT(points, 20u);
  {
    auto db = OpenDb();
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(RowsOf(*db, "People"), all);
  }
  // Bounded: about 60 points spread over the whole run, three seeds each.
  const std::uint64_t step = std::max<std::uint64_t>(1, points / 60);
  for (std::uint64_t p = 1; p <= points; p += step) {
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
      const auto [before, after] = Rounds(p, seed);
      auto db = OpenDb();
      ASSERT_NE(db, nullptr);
      const std::optional<Rows> got = RowsOf(*db, "People");
      ASSERT_TRUE(got.has_value()) << "table lost";
      EXPECT_TRUE(*got == before || *got == after)
          << "power cut at point " << p << ", seed " << seed << ": " << got->size() << " rows, expected "
          << before.size() << " or " << after.size();
      CheckPages(*db, {"People"}, /*every_page_reached=*/false);
      if (HasFailure()) return;
    }
  }
}

TEST_F(DbCrashTest, DropAndTheReleaseOfItsPagesAtEveryPoint) {
  // Two tables committed; the power is cut at each point of: dropping one
  // and committing (which releases its pages), then a commit of more rows
  // in the other and the close.
  auto run = [&](std::uint64_t point, std::uint64_t seed) {
    int done = 0;
    auto db = Fresh();
    if (db == nullptr) return done;
    Table* gone = People(*db, "Gone");
    Table* kept = People(*db, "Kept");
    for (std::uint64_t id = 1; id <= 50; ++id) EXPECT_TRUE(gone->InsertRow(Row(id, 1)).ok());
    for (std::uint64_t id = 1; id <= 4; ++id) EXPECT_TRUE(kept->InsertRow(Row(id, 1)).ok());
    EXPECT_TRUE(db->Commit().ok());
    // A last commit that logs none of the doomed table's pages: a reopen
    // cannot bring them back from the log.
    EXPECT_TRUE(kept->InsertRow(Row(5, 1)).ok());
    EXPECT_TRUE(db->Commit().ok());
    faults_->ArmStrict(point, seed);
    EXPECT_TRUE(db->DropTable("Gone").ok());
    if (!db->Commit().ok()) return done;
    ++done;
    for (std::uint64_t id = 6; id <= 10; ++id) (void)kept->InsertRow(Row(id, 2));
    if (!db->Commit().ok()) return done;
    ++done;
    (void)db->Close();
    return done;
  };
  ASSERT_EQ(run(0, 0), 2);
  const std::uint64_t points = faults_->points;
  ASSERT_GT(points, 15u);
  for (std::uint64_t p = 1; p <= points; ++p) {
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE("power cut at point " + std::to_string(p) + ", seed " + std::to_string(seed));
      const int done = run(p, seed);
      // The count on disk changes with the commit of the drop; a table that
      // merely failed to load must not pass for a dropped one.
      const bool dropped = HeaderOnDisk().table_count == 1;
      auto db = OpenDb();
      ASSERT_NE(db, nullptr);
      const std::optional<Rows> gone = RowsOf(*db, "Gone");
      const std::optional<Rows> kept = RowsOf(*db, "Kept");
      ASSERT_TRUE(kept.has_value());
      // 0: the drop is not durable, the table is whole; 1: dropped; 2: and
      // the five rows more.
      const int state = !dropped ? 0 : (kept->size() == 10 ? 2 : 1);
      EXPECT_EQ(gone.has_value(), !dropped);
      if (gone.has_value()) {
        EXPECT_EQ(gone->size(), 50u);
      }
      EXPECT_TRUE(kept->size() == 5 || kept->size() == 10);
      EXPECT_TRUE(state == done || state == done + 1) << "state " << state << " after " << done << " commits";
      CheckPages(*db, {"Gone", "Kept"}, /*every_page_reached=*/true);
      if (HasFailure()) return;
    }
  }
}

TEST_F(DbCrashTest, ALogOverFreePagesAtEveryPoint) {
  // A dropped table's pages and the log released at the close are on the
  // free list. The power is cut at each point of the next open's run: a
  // commit of a few rows, whose log takes free pages, then a commit of many
  // more, whose log area grows into them, then the close.
  const std::string base = dir_.Path("base.db");
  {
    auto db = Fresh();
    ASSERT_NE(db, nullptr);
    Table* gone = People(*db, "Gone");
    Table* kept = People(*db, "Kept");
    for (std::uint64_t id = 1; id <= 2000; ++id) ASSERT_TRUE(gone->InsertRow(Row(id, 1)).ok());
    for (std::uint64_t id = 1; id <= 4; ++id) ASSERT_TRUE(kept->InsertRow(Row(id, 1)).ok());
    ASSERT_TRUE(db->Commit().ok());
    ASSERT_TRUE(db->DropTable("Gone").ok());
    ASSERT_TRUE(db->Close().ok());
  }
  std::filesystem::copy_file(path_, base);
  const HeaderPage before = HeaderOnDisk();
  ASSERT_GT(before.free_page_count, 20u);

  // Rows of "Kept" after 0, 1 and 2 commits of the run.
  std::vector<Rows> states(3);
  for (std::uint64_t id = 1; id <= 4; ++id) states[0][id] = 1;
  states[1] = states[0];
  for (std::uint64_t id = 5; id <= 9; ++id) states[1][id] = 2;
  states[2] = states[1];
  for (std::uint64_t id = 10; id <= 1500; ++id) states[2][id] = 3;
  std::vector<std::string> commits;  // the points of each commit of a clean run
  auto run = [&](std::uint64_t point, std::uint64_t seed) {
    int done = 0;
    std::filesystem::copy_file(base, path_, std::filesystem::copy_options::overwrite_existing);
    faults_->Arm(0);
    auto db = OpenDb(/*with_faults=*/true, /*with_clock=*/true);
    if (db == nullptr) return done;
    db->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    Table* kept = db->FindTable("Kept");
    faults_->ArmStrict(point, seed);
    for (int round : {1, 2}) {
      for (const auto& [id, age] : states[round]) {
        if (!states[round - 1].contains(id)) (void)kept->InsertRow(Row(id, age));
      }
      const std::size_t from = faults_->trace.size();
      if (!db->Commit().ok()) return done;
      ++done;
      if (point == 0) commits.push_back(faults_->trace.substr(from));
    }
    (void)db->Close();
    return done;
  };
  ASSERT_EQ(run(0, 0), 2);
  const std::uint64_t points = faults_->points;
  // The first commit's log takes free pages (the take header and a sync
  // first); the second one's area grows into them (the old area's pages
  // freed and a sync, then the take): nothing comes from the high-water
  // mark.
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(std::count(commits[0].begin(), commits[0].end(), 's'), 4) << commits[0];
  EXPECT_EQ(std::count(commits[1].begin(), commits[1].end(), 's'), 5) << commits[1];
  EXPECT_EQ(HeaderOnDisk().next_free_page, before.next_free_page);
  for (std::uint64_t p = 1; p <= points; ++p) {
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE("power cut at point " + std::to_string(p) + ", seed " + std::to_string(seed));
      const int done = run(p, seed);
      auto db = OpenDb();
      ASSERT_NE(db, nullptr);
      EXPECT_FALSE(RowsOf(*db, "Gone").has_value());
      const std::optional<Rows> kept = RowsOf(*db, "Kept");
      ASSERT_TRUE(kept.has_value());
      const int state = static_cast<int>(std::find(states.begin(), states.end(), *kept) - states.begin());
      EXPECT_TRUE(state == done || state == done + 1)
          << kept->size() << " rows after " << done << " commits";
      CheckPages(*db, {"Kept"}, /*every_page_reached=*/true);
      if (HasFailure()) return;
    }
  }
}

TEST_F(DbCrashTest, RandomRuns) {
  // Long random runs on a growing database: inserts and updates in bursts,
  // explicit commits and automatic ones (the timer on a hand-run clock),
  // tables created and dropped, the power cut at a random point. Then the
  // rows must be those of the last commit or of the one in flight.
  constexpr int kRuns = 24;
  for (int run = 0; run < kRuns; ++run) {
    std::mt19937_64 rng(run + 1);
    SCOPED_TRACE("run " + std::to_string(run));
    auto db = Fresh();
    ASSERT_NE(db, nullptr);
    Table* table = People(*db);
    ASSERT_TRUE(db->Commit().ok());
    faults_->ArmStrict(40 + rng() % 400, rng());
    // Rows as of the last commit that is known to be done, and now. An
    // automatic commit leaves the pool empty: it is done once that shows.
    Rows committed, current;
    int scratch = 0;
    for (int cycle = 0; cycle < 60 && !faults_->crashed; ++cycle) {
      const int burst = 1 + static_cast<int>(rng() % 25);
      for (int i = 0; i < burst; ++i) {
        if (rng() % 4 != 0 || current.empty()) {
          const std::uint64_t id = table->NextRowId();
          if (table->InsertRow(Row(id, cycle)).ok()) current[id] = cycle;
        } else {
          const auto at = static_cast<std::ptrdiff_t>(rng() % current.size());
          const std::uint64_t id = std::next(current.begin(), at)->first;
          if (table->UpdateRow("pk", IdKey(id), Row(id, 1000 + cycle)).ok()) current[id] = 1000 + cycle;
        }
      }
      if (rng() % 8 == 0) {
        const std::string name = "Scratch" + std::to_string(scratch++);
        if (Table* s = People(*db, name)) {
          for (std::uint64_t id = 1; id <= 20; ++id) (void)s->InsertRow(Row(id, 0));
        }
        if (rng() % 2 == 0) (void)db->DropTable(name);
      }
      if (rng() % 3 == 0) {
        db->SetAutoCommitDelay(10ms);
        db->NotifyWrite();
        clock_.Advance(20ms);
        if (testutil::Eventually([&] { return faults_->crashed || db->GetDebugState().pool_dirty == 0; })) {
          if (!faults_->crashed) committed = current;
        }
        db->SetAutoCommitDelay(std::chrono::nanoseconds(0));
      } else if (db->Commit().ok()) {
        committed = current;
      }
    }
    (void)db->Close();
    db.reset();
    db = OpenDb();
    ASSERT_NE(db, nullptr);
    const std::optional<Rows> got = RowsOf(*db, "People");
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(*got == committed || *got == current)
        << got->size() << " rows, expected " << committed.size() << " or " << current.size();
    std::vector<std::string> names{"People"};
    for (int i = 0; i < scratch; ++i) names.push_back("Scratch" + std::to_string(i));
    CheckPages(*db, names, /*every_page_reached=*/true);
    if (HasFailure()) return;
  }
}

TEST_F(DbCrashTest, RandomRunsUnderALowThreshold) {
  // A threshold of a few pages commits inside row operations; what must
  // hold whatever the cut: the file opens, names no log, its free list is
  // sound, no page is lost, and every row found is one that was written.
  for (int run = 0; run < 12; ++run) {
    std::mt19937_64 rng(100 + run);
    SCOPED_TRACE("run " + std::to_string(run));
    auto db = Fresh();
    ASSERT_NE(db, nullptr);
    Table* table = People(*db);
    ASSERT_TRUE(db->Commit().ok());
    db->SetDirtyThreshold(6);
    faults_->ArmStrict(20 + rng() % 600, rng());
    std::map<std::uint64_t, std::set<std::int32_t>> written;
    for (int i = 0; i < 400 && !faults_->crashed; ++i) {
      const std::uint64_t id = table->NextRowId();
      if (table->InsertRow(Row(id, i)).ok()) written[id].insert(i);
      if (i % 50 == 49) (void)db->Commit();
    }
    (void)db->Close();
    db.reset();
    db = OpenDb();
    ASSERT_NE(db, nullptr);
    Table* t = db->FindTable("People");
    ASSERT_NE(t, nullptr);
    for (std::uint64_t id = 1; id < t->NextRowId(); ++id) {
      auto r = t->SearchByIndex("pk", IdKey(id));
      if (r.ok()) {
        EXPECT_TRUE(written[id].contains(std::get<std::int32_t>((*r)[2].value))) << "row " << id;
      }
    }
    CheckPages(*db, {"People"}, /*every_page_reached=*/true);
    if (HasFailure()) return;
  }
}

// A write or a sync that fails, and the program goes on: at every later
// moment the file is one that recovery brings to the last commit that
// returned success, or to a later one whole. Every point of the run fails in
// turn, writes and syncs (one instance per way a sync fails), and the power
// is cut at points after it, under the strict model.
class FailedWriteOrSyncTest : public DbCrashTest,
                              public ::testing::WithParamInterface<testutil::FaultState::SyncFailure> {};

TEST_P(FailedWriteOrSyncTest, LosesNothingThatReturned) {
  const History whole = FailedRounds(0, GetParam(), 0, 0);
  ASSERT_EQ(whole.last_ok, whole.states.size() - 1);
  const std::uint64_t points = faults_->points;
  const std::string trace = faults_->trace;
  ASSERT_GT(points, 20u);
  const bool drops = GetParam() == testutil::FaultState::SyncFailure::kDropsWrites;
  for (std::uint64_t fail = 1; fail <= points; ++fail) {
    // Writes fail alike under both instances: the second tries syncs alone.
    if (drops && trace[fail - 1] == 'w') continue;
    // The cut after every point that follows, bounded to about 24 per
    // failure; 0 is no cut at all.
    const std::uint64_t step = std::max<std::uint64_t>(1, (points - fail) / 24);
    for (std::uint64_t cut = fail + 1; cut <= points + 1; cut += step) {
      const std::uint64_t at = cut > points ? 0 : cut;
      const History h = FailedRounds(fail, GetParam(), at, fail * 1000 + cut);
      auto db = OpenDb();
      ASSERT_NE(db, nullptr) << "fail " << fail << " (" << trace[fail - 1] << "), cut " << at;
      const std::optional<Rows> got = RowsOf(*db, "People");
      ASSERT_TRUE(got.has_value()) << "table lost";
      bool known = false;
      for (std::size_t k = h.last_ok; k < h.states.size(); ++k) known = known || *got == h.states[k];
      EXPECT_TRUE(known) << "fail at point " << fail << " (" << trace[fail - 1] << "), cut at " << at << ": "
                         << got->size() << " rows, none of the commits from the last that returned ("
                         << h.states[h.last_ok].size() << " rows)";
      CheckPages(*db, {"People"}, /*every_page_reached=*/false);
      if (HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SyncFailures, FailedWriteOrSyncTest,
                         ::testing::Values(testutil::FaultState::SyncFailure::kKeepsWrites,
                                           testutil::FaultState::SyncFailure::kDropsWrites),
                         [](const auto& info) {
                           return info.param == testutil::FaultState::SyncFailure::kKeepsWrites ? "SyncKeepsWrites"
                                                                                              : "SyncDropsWrites";
                         });

}  // namespace
}  // namespace orvl::core
