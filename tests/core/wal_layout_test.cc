// Where a commit's log chain goes when the log area is too small: into the
// free list, once a header that takes the pages is on disk, or to the
// high-water mark; and what a reopen finds when the take is cut short.
#include <gtest/gtest.h>

#include <algorithm>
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

// A closed database: `kept` pages of seed 1 live, and a free list that
// holds the log area released at its close over `released` pages that its
// last commit released.
struct ClosedWithFreePages {
  testutil::TempDir dir;
  std::string path = dir.Path("free.db");
  std::vector<page::PageId> kept;

  ClosedWithFreePages(int kept_pages, int released) {
    auto db = FileStore::OpenOrFail(path);
    if (db == nullptr) return;
    std::vector<page::PageId> doomed;
    for (int i = 0; i < kept_pages + released; ++i) {
      const page::PageId id = db->handle->NewPage();
      (i < kept_pages ? kept : doomed).push_back(id);
      EXPECT_TRUE(testutil::StoreWholePage(db->handle, id, TestPage(id, 100, 1)).ok());
    }
    EXPECT_TRUE(db->Commit().ok());
    if (!doomed.empty()) {
      EXPECT_TRUE(db->Commit(doomed).ok());
    }
    EXPECT_TRUE(db->ReleaseLog().ok());
    EXPECT_TRUE(db->file->Close().ok());
  }
};

// The free list as the disk holds it, head first.
std::vector<page::PageId> FreeListOnDisk(File& f, const HeaderPage& h) {
  std::vector<page::PageId> out;
  page::PageBuf b;
  for (page::PageId id = h.free_page_start; id != 0 && out.size() <= h.free_page_count;) {
    out.push_back(id);
    if (!f.ReadPageDisk(id, b).ok()) break;
    id = util::LoadU32BE(b, 0);
  }
  return out;
}

HeaderPage HeaderOnDisk(const std::string& path) {
  auto f = File::OpenFile(path);
  EXPECT_TRUE(f.ok());
  return *(*f)->ReadHeader();
}

std::size_t Syncs(const std::string& trace) { return static_cast<std::size_t>(std::count(trace.begin(), trace.end(), 's')); }

TEST(WalLayout, TheFirstCommitAfterOpenTakesFreePagesOnceAHeaderSaysSo) {
  ClosedWithFreePages base(4, 20);
  auto faults = std::make_shared<FaultState>();
  auto db = FileStore::OpenOrFail(base.path, faults);
  ASSERT_NE(db, nullptr);
  const HeaderPage before = db->header;
  const std::vector<page::PageId> free_before = FreeListOnDisk(*db->file, before);
  ASSERT_EQ(free_before.size(), before.free_page_count);
  // Table work takes the head of the free list; the chain takes the pages
  // below it, never that one.
  const page::PageId added = db->handle->NewPage();
  ASSERT_EQ(added, free_before[0]);
  ASSERT_TRUE(testutil::StoreWholePage(db->handle, added, TestPage(added, 100, 2)).ok());
  for (page::PageId id : base.kept) ASSERT_TRUE(testutil::StoreWholePage(db->handle, id, TestPage(id, 100, 2)).ok());

  faults->Arm(0);
  ASSERT_TRUE(db->Commit().ok());
  // The take header and its sync come first: one sync more than a commit.
  EXPECT_EQ(faults->trace.substr(0, 2), "ws");
  EXPECT_EQ(Syncs(faults->trace), 4u);
  EXPECT_EQ(db->header.next_free_page, before.next_free_page) << "nothing from the high-water mark";
  // The chain ran back up the list from the page below the added one.
  const std::size_t chain = db->area.pages.size();
  ASSERT_LT(chain + 1, free_before.size());
  EXPECT_EQ(db->area.pages, std::vector<page::PageId>(free_before.rend() - 1 - static_cast<std::ptrdiff_t>(chain),
                                                      free_before.rend() - 1));
  const HeaderPage after = HeaderOnDisk(base.path);
  EXPECT_EQ(after.first_wal_page, db->area.pages.front());
  EXPECT_EQ(after.last_wal_page, db->area.pages.back());
  EXPECT_EQ(FreeListOnDisk(*db->file, after),
            std::vector<page::PageId>(free_before.begin() + 1 + static_cast<std::ptrdiff_t>(chain), free_before.end()));
  EXPECT_EQ(testutil::CheckFreeList(*db->file, after).error, "");

  // The area now fits: the next commit of the same pages takes nothing and
  // costs three syncs.
  for (page::PageId id : base.kept) ASSERT_TRUE(testutil::StoreWholePage(db->handle, id, TestPage(id, 100, 3)).ok());
  ASSERT_TRUE(testutil::StoreWholePage(db->handle, added, TestPage(added, 100, 3)).ok());
  faults->Arm(0);
  ASSERT_TRUE(db->Commit().ok());
  EXPECT_EQ(Syncs(faults->trace), 3u);
  EXPECT_EQ(db->area.pages.size(), chain);
  EXPECT_EQ(db->header.free_page_count, after.free_page_count);
}

TEST(WalLayout, ACutTakeLeavesEveryPageFreeOrLive) {
  // The power is cut (writes kept in order) at the first page of the chain:
  // the take header is down, naming the pages it took as log, the added
  // page's among them; the reopen gives them all back.
  ClosedWithFreePages base(4, 20);
  auto faults = std::make_shared<FaultState>();
  auto db = FileStore::OpenOrFail(base.path, faults);
  ASSERT_NE(db, nullptr);
  const HeaderPage before = db->header;
  const std::vector<page::PageId> free_before = FreeListOnDisk(*db->file, before);
  const page::PageId added = db->handle->NewPage();
  ASSERT_TRUE(testutil::StoreWholePage(db->handle, added, TestPage(added, 100, 2)).ok());
  for (page::PageId id : base.kept) ASSERT_TRUE(testutil::StoreWholePage(db->handle, id, TestPage(id, 100, 2)).ok());
  faults->Arm(3);
  EXPECT_FALSE(db->Commit().ok());
  db.reset();

  HeaderPage take = HeaderOnDisk(base.path);
  EXPECT_EQ(take.last_wal_page, free_before[0]) << "the run starts at the head the disk held";
  const auto run = static_cast<std::size_t>(std::find(free_before.begin(), free_before.end(), take.first_wal_page) -
                                            free_before.begin());
  ASSERT_LT(run, free_before.size());
  EXPECT_EQ(take.free_page_start, run + 1 < free_before.size() ? free_before[run + 1] : 0);
  EXPECT_EQ(take.free_page_count, before.free_page_count - run - 1);
  // Nothing else of the header changed.
  HeaderPage same = take;
  same.free_page_start = before.free_page_start;
  same.free_page_count = before.free_page_count;
  same.first_wal_page = same.last_wal_page = 0;
  EXPECT_EQ(same.Encode(), before.Encode());

  auto reopened = FileStore::OpenOrFail(base.path);
  ASSERT_NE(reopened, nullptr);
  const testutil::FreeListCheck fl = testutil::CheckFreeList(*reopened->file, reopened->header);
  EXPECT_EQ(fl.error, "");
  EXPECT_EQ(fl.pages, std::set<page::PageId>(free_before.begin(), free_before.end()));
  EXPECT_EQ(reopened->header.next_free_page, before.next_free_page);
  for (page::PageId id : base.kept) EXPECT_EQ(PageOnDisk(*reopened->file, id), TestPage(id, 100, 1));
}

TEST(WalLayout, AGrowingAreaGoesToTheFreeListAndTheChainTakesARun) {
  ClosedWithFreePages base(4, 30);
  auto faults = std::make_shared<FaultState>();
  auto db = FileStore::OpenOrFail(base.path, faults);
  ASSERT_NE(db, nullptr);
  const page::PageId end = db->header.next_free_page;
  ASSERT_TRUE(testutil::StoreWholePage(db->handle, base.kept[0], TestPage(base.kept[0], 100, 2)).ok());
  ASSERT_TRUE(db->Commit().ok());
  const std::vector<page::PageId> small = db->area.pages;
  const std::vector<page::PageId> free_before = FreeListOnDisk(*db->file, HeaderOnDisk(base.path));

  // A bigger commit, with pages of its own from the top of the list.
  std::vector<page::PageId> more;
  for (int i = 0; i < 6; ++i) more.push_back(db->handle->NewPage());
  for (page::PageId id : more) ASSERT_TRUE(testutil::StoreWholePage(db->handle, id, TestPage(id, 200, 2)).ok());
  for (page::PageId id : base.kept) ASSERT_TRUE(testutil::StoreWholePage(db->handle, id, TestPage(id, 300, 2)).ok());
  faults->Arm(0);
  ASSERT_TRUE(db->Commit().ok());
  // The old area's free-page images and a sync, then the take header and a
  // sync, then the commit.
  EXPECT_EQ(faults->trace.substr(0, small.size() + 3), std::string(small.size(), 'w') + "sws");
  EXPECT_EQ(Syncs(faults->trace), 5u);
  EXPECT_EQ(db->header.next_free_page, end);
  const HeaderPage after = HeaderOnDisk(base.path);
  const testutil::FreeListCheck fl = testutil::CheckFreeList(*db->file, after);
  EXPECT_EQ(fl.error, "");
  for (page::PageId id : small) EXPECT_TRUE(fl.pages.contains(id)) << "old log page " << id << " not freed";
  for (page::PageId id : db->area.pages) {
    EXPECT_TRUE(std::find(free_before.begin(), free_before.end(), id) != free_before.end()) << id;
    EXPECT_TRUE(std::find(more.begin(), more.end(), id) == more.end()) << id;
  }
  // Every page is live, free or log.
  for (page::PageId id = 2; id < after.next_free_page; ++id) {
    const bool live = std::find(base.kept.begin(), base.kept.end(), id) != base.kept.end() ||
                      std::find(more.begin(), more.end(), id) != more.end();
    const bool log = db->area.Contains(id);
    EXPECT_EQ(int{live} + int{log} + int{fl.pages.contains(id)}, 1) << "page " << id;
  }
}

TEST(WalLayout, TheHighWaterMarkServesWhatTheFreeListCannot) {
  struct Case {
    const char* why;
    int released;    // pages below the released log area on the free list
    int new_pages;   // taken by table work before the commit
    bool small_first;  // a small commit first, so that the area is not empty
    std::size_t syncs;
  };
  const Case cases[] = {
      {"first commit, a free list shorter than the chain: all of it, then the high-water mark", 0, 1, false, 4},
      {"an area that would give the free list more than the free list gives back", 0, 0, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ClosedWithFreePages base(2, c.released);
    auto faults = std::make_shared<FaultState>();
    auto db = FileStore::OpenOrFail(base.path, faults);
    ASSERT_NE(db, nullptr);
    if (c.small_first) {
      ASSERT_TRUE(testutil::StoreWholePage(db->handle, base.kept[0], TestPage(base.kept[0], 100, 2)).ok());
      ASSERT_TRUE(db->Commit().ok());
    }
    const std::size_t area_before = db->area.pages.size();
    std::vector<page::PageId> pages = base.kept;
    for (int i = 0; i < c.new_pages; ++i) pages.push_back(db->handle->NewPage());
    // What table work left on the free list.
    const std::uint32_t left = db->header.free_page_count;
    ASSERT_GT(left, 0u);
    for (page::PageId id : pages) ASSERT_TRUE(testutil::StoreWholePage(db->handle, id, TestPage(id, 100, 3)).ok());
    const page::PageId end = db->header.next_free_page;
    faults->Arm(0);
    ASSERT_TRUE(db->Commit().ok());
    EXPECT_EQ(Syncs(faults->trace), c.syncs);
    const std::size_t chain = db->area.pages.size();
    const std::size_t from_free = c.syncs == 4 ? left : 0;
    EXPECT_EQ(db->header.next_free_page, end + (chain - from_free - (c.small_first ? area_before : 0)));
    EXPECT_EQ(db->header.free_page_count, left - from_free);
    const HeaderPage after = HeaderOnDisk(base.path);
    EXPECT_EQ(testutil::CheckFreeList(*db->file, after).error, "");
  }
}

}  // namespace
}  // namespace orvl::core
