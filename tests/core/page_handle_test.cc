#include "DB/core/page_handle.h"

#include <gtest/gtest.h>

#include "testutil/fault_file.h"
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

TEST(PageHandle, AllocationAndReleaseWriteTheHeaderAtOnce) {
  Fixture fx;
  PageHandle h(fx.file.get(), &fx.header);
  EXPECT_EQ(h.NewPage(), 2u);
  EXPECT_EQ(h.NewPage(), 3u);
  EXPECT_EQ(fx.OnDisk().next_free_page, 4u);

  ASSERT_TRUE(h.SavePage(2, Filled(9)).ok());
  h.FreePage(2);
  EXPECT_EQ(fx.OnDisk().free_page_start, 2u);
  EXPECT_EQ(fx.OnDisk().free_page_count, 1u);

  // The former contents are gone from the file and from the pool, and the
  // pool's copy is clean: a commit would not write page 2 again.
  page::PageBuf b;
  ASSERT_TRUE(fx.file->ReadPageDisk(2, b).ok());
  EXPECT_EQ(b, page::FreePageImage(0));
  ASSERT_TRUE(h.ReadPage(2, b).ok());
  EXPECT_EQ(b, page::FreePageImage(0));
  EXPECT_TRUE(fx.file->CollectDirty().empty());

  EXPECT_EQ(h.NewPage(), 2u);  // reused from the free list
  EXPECT_EQ(fx.OnDisk().free_page_count, 0u);
}

TEST(PageHandle, FailedReleaseKeepsThePage) {
  Fixture fx;
  PageHandle h(fx.file.get(), &fx.header);
  const page::PageId id = h.NewPage();
  ASSERT_TRUE(h.SavePage(id, Filled(3)).ok());
  fx.faults->Arm(1, testutil::FaultState::Mode::kFailOnce);
  h.FreePage(id);
  EXPECT_EQ(fx.header.free_page_start, 0u);
  EXPECT_EQ(fx.header.free_page_count, 0u);
  page::PageBuf b;
  ASSERT_TRUE(h.ReadPage(id, b).ok());
  EXPECT_EQ(b, Filled(3));
  EXPECT_EQ(fx.file->CollectDirty().size(), 1u);
}

TEST(PageHandle, ReadPastTheEndIsEndOfFile) {
  Fixture fx;
  PageHandle h(fx.file.get(), &fx.header);
  page::PageBuf b;
  EXPECT_TRUE(h.ReadPage(5, b).Is(util::ErrEOF));
}

}  // namespace
}  // namespace orvl::core
