// Crashes a commit at every write and sync in turn, torn and whole, and
// checks what a reopen finds: exactly the pages before the commit or exactly
// the pages after it, no pending log, a sound free list, and no page lost.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "testutil/file_store.h"
#include "testutil/free_list.h"
#include "testutil/temp_dir.h"
#include "testutil/test_page.h"

namespace orvl::core {
namespace {

using testutil::FaultState;
using testutil::FileStore;
using testutil::PageOnDisk;
using testutil::TestPage;


// UseSize of each page of the test; 0 and 16384 are stored whole, longer
// than a log page's room.
constexpr std::uint32_t kUseSizes[] = {40, 0, 3000, 16384, 16300, 20};




class WalCrash : public ::testing::Test {
 protected:
  // The committed database every case starts from: six pages of seed 1,
  // and a free list left by the log of that commit.
  void SetUp() override {
    auto db = FileStore::OpenOrFail(base_);
    ASSERT_NE(db, nullptr);
    for (std::uint32_t use : kUseSizes) {
      const page::PageId id = db->handle->NewPage();
      pages_.push_back(id);
      ASSERT_TRUE(db->handle->SavePage(id, TestPage(id, use, 1)).ok());
    }
    ASSERT_TRUE(db->Commit().ok());
    ASSERT_GT(db->header.free_page_count, 0u);
    ASSERT_TRUE(db->file->Close().ok());
  }

  // Opens a copy of the base, changes every page and adds one, then commits
  // with `faults` armed by `arm`.
  void RunCommit(const std::string& path, const std::function<void(FaultState&)>& arm) {
    std::filesystem::copy_file(base_, path, std::filesystem::copy_options::overwrite_existing);
    auto faults = std::make_shared<FaultState>();
    auto db = FileStore::OpenOrFail(path, faults);
    ASSERT_NE(db, nullptr);
    for (std::size_t i = 0; i < pages_.size(); ++i) {
      ASSERT_TRUE(db->handle->SavePage(pages_[i], TestPage(pages_[i], kUseSizes[i], 2)).ok());
    }
    added_ = db->handle->NewPage();
    ASSERT_TRUE(db->handle->SavePage(added_, TestPage(added_, 0, 2)).ok());
    before_added_ = PageOnDisk(*db->file, added_);
    arm(*faults);
    (void)db->Commit();
    trace_ = faults->trace;
  }

  // Checks the reopened file: returns true when it holds the commit.
  bool CheckReopened(const std::string& path) {
    auto db = FileStore::OpenOrFail(path);
    if (db == nullptr) return false;
    File& f = *db->file;
    EXPECT_EQ(db->header.first_wal_page, 0u);
    EXPECT_EQ(db->header.last_wal_page, 0u);

    const bool after = PageOnDisk(f, pages_[0]) == TestPage(pages_[0], kUseSizes[0], 2);
    std::set<page::PageId> live(pages_.begin(), pages_.end());
    for (std::size_t i = 0; i < pages_.size(); ++i) {
      EXPECT_EQ(PageOnDisk(f, pages_[i]), TestPage(pages_[i], kUseSizes[i], after ? 2 : 1)) << "page " << pages_[i];
    }
    EXPECT_EQ(PageOnDisk(f, added_), after ? TestPage(added_, 0, 2) : before_added_);
    if (after) live.insert(added_);

    const testutil::FreeListCheck fl = testutil::CheckFreeList(f, db->header);
    EXPECT_EQ(fl.error, "");
    for (page::PageId id : fl.pages) EXPECT_FALSE(live.contains(id)) << "live page " << id << " is on the free list";
    // Every page is in use, free, or was never written: none is lost.
    const page::PageBuf zero{};
    for (page::PageId id = 2; id < db->header.next_free_page; ++id) {
      if (live.contains(id) || fl.pages.contains(id) || (id == added_ && !after)) continue;
      EXPECT_EQ(PageOnDisk(f, id), zero) << "page " << id << " is neither in use nor free";
    }

    // The database goes on: one more commit survives a reopen.
    EXPECT_TRUE(db->handle->SavePage(pages_[0], TestPage(pages_[0], 50, 3)).ok());
    EXPECT_TRUE(db->Commit().ok());
    db.reset();
    auto again = FileStore::OpenOrFail(path);
    if (again != nullptr) {
      EXPECT_EQ(PageOnDisk(*again->file, pages_[0]), TestPage(pages_[0], 50, 3));
    }
    return after;
  }

  testutil::TempDir dir_;
  std::string base_ = dir_.Path("base.db");
  std::vector<page::PageId> pages_;
  page::PageId added_ = 0;
  page::PageBuf before_added_{};
  std::string trace_;
};

TEST_F(WalCrash, EveryWriteAndSyncPoint) {
  // A clean run gives the points: the header, the log, a sync, the mark, a
  // sync, the pages home, a sync, the released log pages, the header.
  RunCommit(dir_.Path("probe.db"), [](FaultState& f) { f.Arm(0); });
  const std::string points = trace_;
  ASSERT_EQ(std::count(points.begin(), points.end(), 's'), 3);
  const std::size_t mark = points.find('s') + 2;  // 1-based point of the mark write
  ASSERT_EQ(points[mark - 1], 'w');
  ASSERT_GT(points.size(), 20u);

  for (std::size_t k = 1; k <= points.size(); ++k) {
    for (bool tear : {false, true}) {
      if (tear && points[k - 1] != 'w') continue;
      SCOPED_TRACE("crash at point " + std::to_string(k) + " (" + points[k - 1] + ")" + (tear ? " torn" : ""));
      const std::string path = dir_.Path("case.db");
      RunCommit(path, [&](FaultState& f) { f.Arm(k, FaultState::Mode::kCrash, tear); });
      // The mark decides: once its byte is on disk the commit is whole.
      const bool want_after = k > mark || (k == mark && tear);
      EXPECT_EQ(CheckReopened(path), want_after);
    }
  }
}

}  // namespace
}  // namespace orvl::core
