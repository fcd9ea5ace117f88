#include "DB/core/page_handle.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>

#include "testutil/fault_file.h"
#include "testutil/page_io.h"
#include "testutil/temp_dir.h"

namespace orvl::core {
namespace {

// A file with a pool and a new header, behind a fault-injecting layer.
struct Fixture {
  testutil::TempDir dir;
  std::shared_ptr<testutil::FaultState> faults = std::make_shared<testutil::FaultState>();
  std::unique_ptr<File> file;
  HeaderPage header = *HeaderPage::NewHeader("orvl");

  Fixture() {
    auto os = OpenOsFile(dir.Path("h.db"));
    if (!os.ok()) std::abort();
    file = std::make_unique<File>(std::make_unique<testutil::FaultFile>(std::move(*os), faults));
    file->InitBufferPool();
    if (!file->WriteHeader(header).ok()) std::abort();
  }
  HeaderPage OnDisk() { return *file->ReadHeader(); }
};

page::PageBuf Filled(std::uint8_t v) {
  page::PageBuf b;
  b.fill(v);
  return b;
}

TEST(PageHandle, AllocationAndReleaseWaitForTheCommit) {
  Fixture fx;
  PageHandle h(fx.file.get(), &fx.header);
  fx.faults->Arm(0);
  EXPECT_EQ(h.NewPage(), 2u);
  EXPECT_EQ(h.NewPage(), 3u);
  EXPECT_EQ(fx.header.next_free_page, 4u);

  ASSERT_TRUE(testutil::StoreWholePage(&h, 2, Filled(9)).ok());
  h.FreePage(2);
  EXPECT_EQ(fx.header.free_page_start, 2u);
  EXPECT_EQ(fx.header.free_page_count, 1u);
  // Nothing reached the file: the header on disk changes with the commit,
  // and the release is a dirty free-page image for that commit to log.
  EXPECT_EQ(fx.faults->writes, 0u);
  EXPECT_EQ(fx.OnDisk().next_free_page, 2u);
  page::PageBuf b;
  ASSERT_TRUE(testutil::ReadWholePage(&h, 2, b).ok());
  EXPECT_EQ(b, page::FreePageImage(0));
  std::vector<pool::DirtyPage> dirty = fx.file->CollectDirty();
  ASSERT_EQ(dirty.size(), 1u);
  EXPECT_EQ(dirty[0].page_id, 2u);
  EXPECT_TRUE(std::equal(dirty[0].data.begin(), dirty[0].data.end(), page::FreePageImage(0).begin()));
  fx.file->RestoreDirty(std::move(dirty));

  EXPECT_EQ(h.NewPage(), 2u);  // reused from the free list, its link read through the pool
  EXPECT_EQ(fx.header.free_page_count, 0u);
}

TEST(PageHandle, NeverHandsOutAPageTwice) {
  // Free lists whose links lead back to a page already handed out: a cycle
  // of two, a page listed twice, and a count shorter than the links. A page
  // handed out is one the count covers, or one past the high-water mark:
  // the others below it may be in use.
  struct Case {
    const char* why;
    std::vector<std::pair<page::PageId, page::PageId>> links;  // page -> its free link
    std::uint32_t count;
  };
  const Case cases[] = {
      {"cycle 5 -> 6 -> 5", {{5, 6}, {6, 5}}, 9},
      {"6 listed twice", {{5, 6}, {6, 7}, {7, 6}}, 9},
      {"longer than its count", {{5, 6}, {6, 7}, {7, 8}}, 2},
      {"a count of 1 whose head links on", {{5, 6}, {6, 7}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Fixture fx;
    fx.header.next_free_page = 10;
    fx.header.free_page_start = c.links.front().first;
    fx.header.free_page_count = c.count;
    for (const auto& [id, next] : c.links) ASSERT_TRUE(fx.file->WritePageDisk(id, page::FreePageImage(next)).ok());
    // The pages the count covers, from the head on.
    std::set<page::PageId> counted;
    for (std::size_t i = 0; i < c.links.size() && counted.size() < c.count; ++i) {
      if (!counted.insert(c.links[i].first).second) break;
    }
    PageHandle h(fx.file.get(), &fx.header);
    std::set<page::PageId> got;
    for (int i = 0; i < 8; ++i) {
      const page::PageId id = h.NewPage();
      EXPECT_TRUE(got.insert(id).second) << "page " << id << " handed out twice";
      EXPECT_TRUE(counted.contains(id) || id >= 10) << "page " << id << " is not counted free";
    }
  }
}

// A release of a page id that names no allocated page (0, the first
// catalogue page, the high-water mark and past it) changes nothing: the
// free list is as it was, no page is written, and the allocations after it
// hand out no page twice.
TEST(PageHandle, AReleaseOutOfRangeChangesNothing) {
  for (page::PageId id : {page::PageId{0}, page::PageId{1}, page::PageId{10}, page::PageId{11}, page::PageId{5000},
                          ~page::PageId{0}}) {
    SCOPED_TRACE(::testing::Message() << "page " << id);
    Fixture fx;
    fx.header.next_free_page = 10;
    fx.header.free_page_start = 4;
    fx.header.free_page_count = 1;
    ASSERT_TRUE(fx.file->WritePageDisk(4, page::FreePageImage(0)).ok());
    PageHandle h(fx.file.get(), &fx.header);
    fx.faults->Arm(0);
    h.FreePage(id);
    EXPECT_EQ(fx.header.free_page_start, 4u);
    EXPECT_EQ(fx.header.free_page_count, 1u);
    EXPECT_EQ(fx.header.next_free_page, 10u);
    EXPECT_TRUE(fx.file->CollectDirty().empty()) << "a page was written";
    EXPECT_EQ(fx.faults->writes, 0u);
    std::set<page::PageId> got;
    for (int i = 0; i < 4; ++i) {
      const page::PageId next = h.NewPage();
      EXPECT_TRUE(got.insert(next).second) << "page " << next << " handed out twice";
    }
    EXPECT_EQ(got, (std::set<page::PageId>{4, 10, 11, 12}));
  }
}

// Whatever the handle reads from the pool while it writes alone, it gives
// back: a copy that a commit collects while lent is kept only until its
// loan returns, and is gone once the write ends. A loan kept for good
// would keep that copy, and every later copy of its page, for the life of
// the pool.
TEST(PageHandle, EveryPageReadInAWriteIsGivenBack) {
  struct Case {
    const char* why;
    // Run inside the write; what it returns is held across the commit.
    std::function<std::optional<page::PageRef>(PageHandle&, File&)> read;
  };
  const Case cases[] = {
      {"a pin held across the commit",
       [](PageHandle& h, File&) -> std::optional<page::PageRef> {
         util::Result<page::PageRef> ref = h.Pin(2);
         EXPECT_TRUE(ref.ok());
         return std::move(*ref);
       }},
      {"a pin moved into another ref",
       [](PageHandle& h, File&) -> std::optional<page::PageRef> {
         util::Result<page::PageRef> ref = h.Pin(2);
         EXPECT_TRUE(ref.ok());
         page::PageRef moved;
         moved = std::move(*ref);
         return moved;
       }},
      {"an allocation that reads the released page's link",
       [](PageHandle& h, File&) -> std::optional<page::PageRef> {
         h.FreePage(2);
         EXPECT_EQ(h.NewPage(), 2u) << "the released page is handed out again";
         return std::nullopt;
       }},
      {"a page the file pins, let go of",
       [](PageHandle&, File& f) -> std::optional<page::PageRef> {
         EXPECT_TRUE(f.Pin(2).ok());
         return std::nullopt;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Fixture fx;
    PageHandle h(fx.file.get(), &fx.header);
    ASSERT_EQ(h.NewPage(), 2u);
    ASSERT_TRUE(testutil::StoreWholePage(&h, 2, Filled(9)).ok());
    fx.file->SetSoleWriter(true);
    std::optional<page::PageRef> held = c.read(h, *fx.file);
    (void)fx.file->CollectDirty();
    held.reset();
    fx.file->SetSoleWriter(false);
    EXPECT_EQ(fx.file->Pool()->ParkedLen(), 0u) << "a loan was never given back";
  }
}

TEST(PageHandle, ReadPastTheEndIsEndOfFile) {
  Fixture fx;
  PageHandle h(fx.file.get(), &fx.header);
  page::PageBuf b;
  EXPECT_TRUE(testutil::ReadWholePage(&h, 5, b).Is(util::ErrEOF));
}

}  // namespace
}  // namespace orvl::core
