// Cuts the power at every write and sync point of two commits and the close
// that releases their log, with writes since the last sync dropped,
// reordered or torn (several seeds per point), then at every point of the
// recovery that follows; checks what a reopen finds: exactly the state of
// the last commit that returned or of the one in flight, whole, no log
// named, a free list that lists each page once and no live page, and no
// page lost. The first commit after the open lays its log over pages of the
// free list; in one shape the second one grows the log into it as well.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "testutil/file_store.h"
#include "testutil/free_list.h"
#include "testutil/temp_dir.h"
#include "testutil/test_page.h"
#include "testutil/page_io.h"

namespace orvl::core {
namespace {

using testutil::FaultState;
using testutil::FileStore;
using testutil::PageOnDisk;
using testutil::TestPage;

// Commits what `db` holds together with `filler` new pages, then releases
// those pages in a commit of their own and the log at last: a closed file
// whose free list holds them.
void CommitThenFree(FileStore& db, int filler) {
  std::vector<page::PageId> pages;
  for (int i = 0; i < filler; ++i) {
    pages.push_back(db.handle->NewPage());
    ASSERT_TRUE(testutil::StoreWholePage(db.handle, pages.back(), TestPage(pages.back(), 100, 1)).ok());
  }
  ASSERT_TRUE(db.Commit().ok());
  if (!pages.empty()) {
    ASSERT_TRUE(db.Commit(pages).ok());
  }
  ASSERT_TRUE(db.ReleaseLog().ok());
}

// UseSize of each page of the test; 0 and 16384 are stored whole, longer
// than a log page's room.
constexpr std::uint32_t kUseSizes[] = {40, 0, 3000, 16384, 16300, 20};
constexpr int kSeeds = 4;

bool IsFreeImage(const page::PageBuf& b) {
  return std::all_of(b.begin() + 4, b.end(), [](std::uint8_t x) { return x == 0; });
}

struct Shape {
  const char* name;
  // Pages released before the close the cases start from, so that the free
  // list holds more than the log area released there.
  int filler;
  // Pages the second commit adds from the free list, which make its log
  // longer than the first one's.
  int more;
  // Syncs of a clean run: 4 for a commit whose log takes free pages, 5 for
  // one whose log area grows into them, 3 for one that takes nothing, 2 for
  // the close.
  std::size_t syncs;
  // Whether a clean run takes nothing from the high-water mark.
  bool free_list_only;
};

const Shape kShapes[] = {
    // The second log has the first's shape, so that a mix of the two would
    // read as a whole chain were they laid out alike.
    {"SameShape", 0, 0, 4 + 3 + 2, false},
    {"GrowsIntoTheFreeList", 24, 5, 4 + 5 + 2, true},
};

class WalCrash : public ::testing::TestWithParam<Shape> {
 protected:
  // The database every case starts from, closed cleanly: six pages of seed
  // 1 and one more (`doomed_`), and on the free list the released log over
  // the filler pages.
  void SetUp() override {
    auto db = FileStore::OpenOrFail(base_);
    ASSERT_NE(db, nullptr);
    for (std::uint32_t use : kUseSizes) {
      const page::PageId id = db->handle->NewPage();
      pages_.push_back(id);
      ASSERT_TRUE(testutil::StoreWholePage(db->handle, id, TestPage(id, use, 1)).ok());
    }
    doomed_ = db->handle->NewPage();
    ASSERT_TRUE(testutil::StoreWholePage(db->handle, doomed_, TestPage(doomed_, 100, 1)).ok());
    CommitThenFree(*db, GetParam().filler);
    if (HasFatalFailure()) return;
    ASSERT_GT(db->header.free_page_count, 0u);
    ASSERT_TRUE(db->file->Close().ok());
  }

  // The states a reopen may find: 0 before the first commit, 1 after it
  // (every page seed 2, one page added from the free list, `doomed_`
  // released in the same commit), 2 after the second (every page seed 3,
  // and the pages it added).
  page::PageBuf Want(std::size_t i, int state) const { return TestPage(pages_[i], kUseSizes[i], state + 1); }

  // Runs the two commits and the release on a copy of the base, with the
  // power cut at `point` (0: never). Returns how many commits returned.
  int Run(const std::string& path, std::uint64_t point, std::uint64_t seed) {
    std::filesystem::copy_file(base_, path, std::filesystem::copy_options::overwrite_existing);
    auto faults = std::make_shared<FaultState>();
    auto db = FileStore::OpenOrFail(path, faults);
    if (db == nullptr) return -1;
    for (std::size_t i = 0; i < pages_.size(); ++i) {
      EXPECT_TRUE(testutil::StoreWholePage(db->handle, pages_[i], Want(i, 1)).ok());
    }
    const page::PageId end = db->header.next_free_page;
    added_ = db->handle->NewPage();
    EXPECT_EQ(db->header.next_free_page, end) << "taken from the free list";
    EXPECT_TRUE(testutil::StoreWholePage(db->handle, added_, TestPage(added_, 0, 2)).ok());
    before_added_ = PageOnDisk(*db->file, added_);
    std::vector<page::PageId> release{doomed_};
    faults->ArmStrict(point, seed);
    int done = 0;
    if (db->Commit(release).ok()) {
      ++done;
      for (std::size_t i = 0; i < pages_.size(); ++i) EXPECT_TRUE(testutil::StoreWholePage(db->handle, pages_[i], Want(i, 2)).ok());
      EXPECT_TRUE(testutil::StoreWholePage(db->handle, added_, TestPage(added_, 0, 3)).ok());
      std::vector<page::PageId> more;
      for (int i = 0; i < GetParam().more; ++i) {
        more.push_back(db->handle->NewPage());
        EXPECT_TRUE(testutil::StoreWholePage(db->handle, more.back(), TestPage(more.back(), 200, 3)).ok());
      }
      // The same pages in every run.
      if (point == 0) more_ = more;
      EXPECT_EQ(more, more_);
      if (db->Commit().ok()) {
        ++done;
        (void)db->ReleaseLog();
      }
    }
    trace_ = faults->trace;
    high_water_ = db->header.next_free_page - end;
    return done;
  }

  // Checks the reopened file and returns the state it holds (-1: none).
  // `recovery_point` cuts the power inside the recovery first (0: never).
  int CheckReopened(const std::string& path, std::uint64_t recovery_point = 0, std::uint64_t seed = 0) {
    if (recovery_point != 0) {
      auto faults = std::make_shared<FaultState>();
      faults->ArmStrict(recovery_point, seed);
      auto cut = FileStore::Open(path, faults);
      if (cut.ok()) return -2;  // the recovery had fewer points
    }
    auto db = FileStore::OpenOrFail(path);
    if (db == nullptr) return -1;
    File& f = *db->file;
    EXPECT_EQ(db->header.first_wal_page, 0u);
    EXPECT_EQ(db->header.last_wal_page, 0u);

    int state = -1;
    for (int s : {0, 1, 2}) {
      // The second commit may take the page the first released.
      const bool reused = s == 2 && std::find(more_.begin(), more_.end(), doomed_) != more_.end();
      const page::PageBuf doomed = PageOnDisk(f, doomed_);
      bool all = s == 0 ? doomed == TestPage(doomed_, 100, 1) : reused || IsFreeImage(doomed);
      for (std::size_t i = 0; i < pages_.size(); ++i) all = all && PageOnDisk(f, pages_[i]) == Want(i, s);
      if (s != 0) all = all && PageOnDisk(f, added_) == TestPage(added_, 0, s + 1);
      for (page::PageId id : more_) all = all && (s == 2 ? PageOnDisk(f, id) == TestPage(id, 200, 3) : true);
      if (all) state = s;
    }
    EXPECT_NE(state, -1) << "neither the state before a commit nor after it";
    if (state == 0) {
      EXPECT_EQ(PageOnDisk(f, added_), before_added_);
    }

    std::set<page::PageId> live(pages_.begin(), pages_.end());
    live.insert(state == 0 ? doomed_ : added_);
    if (state == 2) live.insert(more_.begin(), more_.end());
    const testutil::FreeListCheck fl = testutil::CheckFreeList(f, db->header);
    EXPECT_EQ(fl.error, "");
    for (page::PageId id : fl.pages) EXPECT_FALSE(live.contains(id)) << "live page " << id << " is on the free list";
    for (page::PageId id = 2; id < db->header.next_free_page; ++id) {
      EXPECT_TRUE(live.contains(id) || fl.pages.contains(id)) << "page " << id << " is neither in use nor free";
    }

    // The database goes on: one more commit survives a reopen.
    EXPECT_TRUE(testutil::StoreWholePage(db->handle, pages_[1], TestPage(pages_[1], 50, 4)).ok());
    EXPECT_TRUE(db->Commit().ok());
    db.reset();
    auto again = FileStore::OpenOrFail(path);
    if (again != nullptr) {
      EXPECT_EQ(PageOnDisk(*again->file, pages_[1]), TestPage(pages_[1], 50, 4));
    }
    return state;
  }

  // A clean run, checked for the shape it is meant to have; its points.
  std::string CleanRun(const std::string& path) {
    EXPECT_EQ(Run(path, 0, 0), 2);
    EXPECT_EQ(static_cast<std::size_t>(std::count(trace_.begin(), trace_.end(), 's')), GetParam().syncs);
    if (GetParam().free_list_only) {
      EXPECT_EQ(high_water_, 0u) << "pages from the high-water mark";
    }
    EXPECT_EQ(CheckReopened(path), 2);
    return trace_;
  }

  testutil::TempDir dir_;
  std::string base_ = dir_.Path("base.db");
  std::vector<page::PageId> pages_;
  page::PageId doomed_ = 0;
  page::PageId added_ = 0;
  std::vector<page::PageId> more_;
  page::PageBuf before_added_{};
  std::string trace_;
  page::PageId high_water_ = 0;
};

TEST_P(WalCrash, EveryWriteAndSyncPointOfCommitsAndClose) {
  // A clean run gives the points: per commit the log, a sync, the header, a
  // sync, the pages home, a sync, and before the log, when it takes free
  // pages, the old log's pages as free pages and a sync, the take header and
  // a sync; then the release: the log area's pages, a sync, the header, a
  // sync.
  const std::string path = dir_.Path("case.db");
  const std::string points = CleanRun(path);
  if (HasFailure()) return;

  for (std::size_t k = 1; k <= points.size(); ++k) {
    for (std::uint64_t seed = 1; seed <= kSeeds; ++seed) {
      SCOPED_TRACE("power cut at point " + std::to_string(k) + " (" + points[k - 1] + "), seed " +
                   std::to_string(seed));
      const int done = Run(path, k, seed);
      const int got = CheckReopened(path);
      // The last commit that returned, or that one and the one in flight.
      EXPECT_TRUE(got == done || got == done + 1) << "found state " << got << " after " << done << " commits";
      if (HasFailure()) return;
    }
  }
}

TEST_P(WalCrash, PowerCutDuringRecovery) {
  // A cut at every third point of the commits and the close (bounded run
  // time; each is a different state for recovery to start from), then a
  // cut at each point of the recovery that follows, then a recovery that
  // runs to the end.
  const std::string path = dir_.Path("case.db");
  const std::size_t points = CleanRun(path).size();
  if (HasFailure()) return;
  for (std::size_t k = 2; k <= points; k += 3) {
    for (std::uint64_t r = 1;; ++r) {
      SCOPED_TRACE("power cut at point " + std::to_string(k) + ", then at recovery point " + std::to_string(r));
      const int done = Run(path, k, k);
      const int got = CheckReopened(path, r, r + k);
      if (got == -2) break;  // recovery ran to its end before point r
      EXPECT_TRUE(got == done || got == done + 1) << "found state " << got << " after " << done << " commits";
      if (HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, WalCrash, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape>& i) { return std::string(i.param.name); });

class WalCrashAfterFailure : public ::testing::TestWithParam<bool> {};

TEST_P(WalCrashAfterFailure, AFailedCommitIsFinishedOrGivenBackWhole) {
  // A commit whose log takes pages of the free list (the first after an
  // open, or, with the parameter set, one whose log area grows) fails at
  // one of its points, once; the next commit finishes it or commits its
  // pages again, with the power cut at every point of that. A header that
  // failed may still be on disk, so no chain may go over pages it lists as
  // free, nor any page home before the header that commits it: a reopen
  // finds the pages as the last clean close left them, or as the failed
  // commit wrote them, every one.
  const bool grows = GetParam();
  testutil::TempDir dir;
  const std::string base = dir.Path("base.db"), path = dir.Path("case.db");
  constexpr std::uint32_t kUses[] = {40, 3000, 16384, 100};
  std::vector<page::PageId> ids;
  {
    auto db = FileStore::OpenOrFail(base);
    ASSERT_NE(db, nullptr);
    for (std::uint32_t use : kUses) {
      ids.push_back(db->handle->NewPage());
      ASSERT_TRUE(testutil::StoreWholePage(db->handle, ids.back(), TestPage(ids.back(), use, 1)).ok());
    }
    CommitThenFree(*db, grows ? 12 : 0);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(db->file->Close().ok());
  }
  // The failing commit's table work takes a page from the free list and
  // releases the last page, which then heads the list.
  const page::PageId doomed = ids.back();
  page::PageId added = 0;
  auto want = [&](std::size_t i, int seed) { return TestPage(ids[i], kUses[i], static_cast<std::uint8_t>(seed)); };
  // Commits seed 2, failing its point `fail` once (0: never), then commits
  // again with the power cut at `cut` (0: never). Returns the points of the
  // first commit (when `fail` is 0) or of the second.
  auto run = [&](std::uint64_t fail, std::uint64_t cut, std::uint64_t seed) {
    std::filesystem::copy_file(base, path, std::filesystem::copy_options::overwrite_existing);
    auto faults = std::make_shared<FaultState>();
    auto db = FileStore::OpenOrFail(path, faults);
    if (db == nullptr) return std::string();
    if (grows) {
      // A small log area first: one page saved as it is.
      EXPECT_TRUE(testutil::StoreWholePage(db->handle, ids[0], want(0, 1)).ok());
      EXPECT_TRUE(db->Commit().ok());
    }
    for (std::size_t i = 0; i + 1 < ids.size(); ++i) EXPECT_TRUE(testutil::StoreWholePage(db->handle, ids[i], want(i, 2)).ok());
    added = db->handle->NewPage();
    EXPECT_TRUE(testutil::StoreWholePage(db->handle, added, TestPage(added, 60, 2)).ok());
    db->handle->FreePage(doomed);
    faults->Arm(fail, FaultState::Mode::kFailOnce);
    const bool first = db->Commit().ok();
    EXPECT_EQ(first, fail == 0);
    const std::string points = faults->trace;
    faults->ArmStrict(cut, seed);
    (void)db->Commit();
    return fail == 0 ? points : faults->trace;
  };
  const std::string clean = run(0, 0, 0);
  // A sync for the take, and one for the old area's pages.
  ASSERT_EQ(std::count(clean.begin(), clean.end(), 's'), grows ? 5 : 4) << clean;
  // The file as reopened holds the pages of one commit or the other, whole,
  // and every page below the high-water mark is live or free, not both.
  const auto check = [&] {
    auto db = FileStore::OpenOrFail(path);
    ASSERT_NE(db, nullptr);
    File& file = *db->file;
    int state = 0;
    for (int s : {1, 2}) {
      bool all = true;
      for (std::size_t i = 0; i + 1 < ids.size(); ++i) all = all && PageOnDisk(file, ids[i]) == want(i, s);
      all = all && (s == 1 ? PageOnDisk(file, doomed) == want(ids.size() - 1, 1)
                           : PageOnDisk(file, added) == TestPage(added, 60, 2));
      if (all) state = s;
    }
    EXPECT_NE(state, 0) << "the pages of neither commit";
    const testutil::FreeListCheck fl = testutil::CheckFreeList(file, db->header);
    EXPECT_EQ(fl.error, "");
    for (page::PageId id = 2; id < db->header.next_free_page; ++id) {
      const bool live = id == (state == 1 ? doomed : added) ||
                        std::find(ids.begin(), ids.end() - 1, id) != ids.end() - 1;
      EXPECT_NE(live, fl.pages.contains(id)) << "page " << id << (live ? " is live and free" : " is lost");
    }
  };
  for (std::uint64_t f = 1; f <= clean.size(); ++f) {
    const std::string points = run(f, 0, 0);
    if (clean[f - 1] == 's') {
      // After a failed sync the next commit is refused and writes nothing;
      // the reopened file is what recovery makes of the disk.
      SCOPED_TRACE("sync at point " + std::to_string(f) + " failed");
      EXPECT_EQ(points, "") << "a commit after a failed sync wrote";
      check();
      if (HasFailure()) return;
      continue;
    }
    ASSERT_FALSE(points.empty());
    for (std::uint64_t k = 1; k <= points.size(); ++k) {
      for (std::uint64_t seed = 1; seed <= 2; ++seed) {
        SCOPED_TRACE("point " + std::to_string(f) + " (" + clean[f - 1] + ") failed, then power cut at point " +
                     std::to_string(k) + " (" + points[k - 1] + "), seed " + std::to_string(seed));
        run(f, k, seed);
        check();
        if (HasFailure()) return;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FirstAndGrowing, WalCrashAfterFailure, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "AreaGrows" : "FirstAfterOpen");
                         });

}  // namespace
}  // namespace orvl::core
