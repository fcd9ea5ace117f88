/*
 * Runs the file layer against real files in a temporary directory, first straight to disk and then
 * through the buffer pool and the cache of clean pages. The direct calls bypass the pool, so the
 * tests use them both to change the file behind it and to see what has reached the disk.
 * InitBufferPool must come before any pooled write or pin, and Close is what brings pooled pages
 * to the file.
 */
#include "DB/core/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "testutil/fault_file.h"
#include "testutil/temp_dir.h"

namespace orvl::core {
namespace {

page::PageBuf Filled(std::uint8_t v) {
  page::PageBuf b;
  b.fill(v);
  return b;
}

TEST(File, PagesLieAtTheirOffsetsAndTheFileOnlyGrows) {
  testutil::TempDir dir;
  const std::string path = dir.Path("f.db");
  auto f = File::OpenFile(path);
  ASSERT_TRUE(f.ok()) << f.status().message();
  EXPECT_EQ(*(*f)->Size(), 0u);

  // Page 3 goes first into an empty file. It begins at 4096 + 2 * 16384 = 36864 and ends at 53248,
  // which is where page 4 would begin, so that is the size expected.
  ASSERT_TRUE((*f)->WritePageDisk(3, Filled(0xAB)).ok());
  EXPECT_EQ(*(*f)->Size(), page::PageOffset(4));

  page::PageBuf b;
  ASSERT_TRUE((*f)->ReadPageDisk(3, b).ok());
  EXPECT_EQ(b, Filled(0xAB));
  // The skipped page reads as zeros; the page past the end is end-of-file.
  ASSERT_TRUE((*f)->ReadPageDisk(2, b).ok());
  EXPECT_EQ(b, Filled(0));
  EXPECT_TRUE((*f)->ReadPageDisk(4, b).Is(util::ErrEOF));
  EXPECT_FALSE((*f)->ReadPageDisk(0, b).ok());
  EXPECT_FALSE((*f)->WritePageDisk(0, b).ok());
  ASSERT_TRUE((*f)->Close().ok());
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::others_read);
}

TEST(File, OffsetsPastFourGigabytes) {
  // Page 262145 begins at 4096 + 262144 * 16384, just past 2^32.
  testutil::TempDir dir;
  auto f = File::OpenFile(dir.Path("big.db"));
  ASSERT_TRUE(f.ok());
  const page::PageId far = 262145;
  ASSERT_TRUE((*f)->WritePageDisk(far, Filled(7)).ok());
  // The page ends at 2^32 + 4096 + 16384 = 4294987776. An offset cut to 32 bits would wrap to
  // 4096, the start of page 1, and the size would give it away.
  EXPECT_EQ(*(*f)->Size(), page::PageOffset(far) + page::kPageSize);
  EXPECT_GT(page::PageOffset(far), 0xFFFFFFFFull);
  page::PageBuf b;
  ASSERT_TRUE((*f)->ReadPageDisk(far, b).ok());
  EXPECT_EQ(b, Filled(7));
}

TEST(File, HeaderRoundTripAndFilesWithoutOne) {
  testutil::TempDir dir;
  const std::string path = dir.Path("h.db");
  {
    auto f = File::OpenFile(path);
    ASSERT_TRUE(f.ok());
    // An empty file has no header.
    EXPECT_TRUE((*f)->ReadHeader().status().Is(ErrNotADatabase));
    auto h = HeaderPage::NewHeader("orvl");
    ASSERT_TRUE(h.ok());
    // A value other than the default of 2, so that reading 77 after the reopen proves it came from
    // the file.
    h->next_free_page = 77;
    ASSERT_TRUE((*f)->WriteHeader(*h).ok());
    EXPECT_EQ(*(*f)->Size(), 4096u);
    ASSERT_TRUE((*f)->Close().ok());
  }
  {
    auto f = File::OpenFile(path);
    ASSERT_TRUE(f.ok());
    auto h = (*f)->ReadHeader();
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h->next_free_page, 77u);
  }
  // The header is read whole and must be this format's before any field of
  // it is believed.
  struct Case {
    const char* why;
    std::function<void(HeaderPage&)> change;
    // Length the file is given after the changed header is written; 4096 leaves it whole.
    std::uintmax_t size;
  };
  const Case cases[] = {
      {"one byte short", [](HeaderPage&) {}, 4095},
      {"another magic", [](HeaderPage& h) { h.magic = {'X', 'X', 'X', 'X'}; }, 4096},
      {"another page size", [](HeaderPage& h) { h.page_size = 4096; }, 4096},
  };
  for (const Case& c : cases) {
    {
      // Each round writes a full header again, so the damage of the round before does not carry
      // over. The block ends this File before the length is changed from outside.
      auto f = File::OpenFile(path);
      ASSERT_TRUE(f.ok());
      HeaderPage h = *HeaderPage::NewHeader("orvl");
      c.change(h);
      ASSERT_TRUE((*f)->WriteHeader(h).ok());
    }
    std::filesystem::resize_file(path, c.size);
    auto f = File::OpenFile(path);
    ASSERT_TRUE(f.ok());
    EXPECT_TRUE((*f)->ReadHeader().status().Is(ErrNotADatabase)) << c.why;
  }
}

TEST(File, WritesGoThroughThePoolOnceAttachedAndCloseFlushesIt) {
  testutil::TempDir dir;
  const std::string path = dir.Path("p.db");
  auto f = File::OpenFile(path);
  ASSERT_TRUE(f.ok());
  (*f)->InitBufferPool();
  ASSERT_TRUE((*f)->WritePage(2, Filled(5)).ok());
  page::PageBuf b;
  EXPECT_TRUE((*f)->ReadPageDisk(2, b).Is(util::ErrEOF));  // only in the pool
  const util::Result<File::Lent> pinned = (*f)->Pin(2);
  ASSERT_TRUE(pinned.ok());
  const page::PageBuf five = Filled(5);
  EXPECT_TRUE(std::equal(five.begin(), five.end(), pinned->data));
  ASSERT_TRUE((*f)->Close().ok());

  auto again = File::OpenFile(path);
  ASSERT_TRUE(again.ok());
  // No pool is attached to this second File and the read is direct, so the fives can only come
  // from the flush in Close.
  ASSERT_TRUE((*again)->ReadPageDisk(2, b).ok());
  EXPECT_EQ(b, Filled(5));
}

// The clean copies kept across commits never answer with bytes the file
// no longer holds: reads that the pool cannot serve see every later write,
// a failed write (which may leave anything) sends the next read to the
// file, and a failed read caches nothing.
TEST(File, CachedPagesFollowEveryWrite) {
  testutil::TempDir dir;
  const std::string path = dir.Path("c.db");
  // The test keeps a share of the fault state, since the File takes ownership of the wrapped file
  // and faults are armed later.
  auto faults = std::make_shared<testutil::FaultState>();
  auto os = OpenOsFile(path);
  ASSERT_TRUE(os.ok());
  File f(std::make_unique<testutil::FaultFile>(std::move(*os), faults));
  f.InitBufferPool();
  // Pins a page and returns one byte of it, which stands for the whole page because the images
  // here are uniform.
  auto read = [&](page::PageId id) -> std::uint8_t {
    const util::Result<File::Lent> pinned = f.Pin(id);
    EXPECT_TRUE(pinned.ok()) << id;
    EXPECT_NE(f.Cache()->Get(id), nullptr) << "cached once read";
    return pinned.ok() ? pinned->data[100] : 0;
  };
  ASSERT_TRUE(f.WritePageDisk(2, Filled(1)).ok());
  ASSERT_TRUE(f.WritePageDisk(3, Filled(7)).ok());
  EXPECT_EQ(f.Cache()->Get(2), nullptr) << "a write alone fills nothing";
  EXPECT_EQ(read(2), 1);
  // Page 2 is cached with ones at this point; a copy that survived this write would make the next
  // read return 1.
  ASSERT_TRUE(f.WritePageDisk(2, Filled(4)).ok());  // as a commit writes a page home
  EXPECT_EQ(read(2), 4);
  EXPECT_EQ(read(3), 7);
  EXPECT_EQ(read(2), 4);

  faults->Arm(1, testutil::FaultState::Mode::kFailOnce, /*tear_write=*/true);
  EXPECT_FALSE(f.WritePageDisk(2, Filled(3)).ok());
  faults->Arm(0);
  EXPECT_EQ(f.Cache()->Get(2), nullptr) << "dropped with the failed write";
  // The torn write may have left old bytes, new bytes or a mix of them, so the expected value is
  // taken from the file instead of being fixed at 3 or 4.
  page::PageBuf on_disk{};
  ASSERT_TRUE(f.ReadPageDisk(2, on_disk).ok());
  EXPECT_EQ(read(2), on_disk[100]);

  EXPECT_TRUE(f.Pin(9).status().Is(util::ErrEOF)) << "past the end of the file";
  EXPECT_EQ(f.Cache()->Get(9), nullptr) << "a failed read caches nothing";
}

// Pages of every kind are kept, data pages included, and Close forgets
// them all.
TEST(File, EveryPageKindIsCachedUntilClose) {
  testutil::TempDir dir;
  auto os = OpenOsFile(dir.Path("d.db"));
  ASSERT_TRUE(os.ok());
  File f(std::move(*os));
  f.InitBufferPool();
  const page::PageType kinds[] = {page::PageType::kIndex, page::PageType::kData, page::PageType::kHeap};
  page::PageId id = 2;
  for (page::PageType kind : kinds) {
    page::PageBuf image = Filled(static_cast<std::uint8_t>(id));
    // The type byte is set last, over the uniform fill, so that each image carries its own page
    // kind.
    image[page::PageHdr::kTypeOffset] = static_cast<std::uint8_t>(kind);
    ASSERT_TRUE(f.WritePageDisk(id, image).ok());
    ASSERT_TRUE(f.Pin(id).ok());
    EXPECT_NE(f.Cache()->Get(id), nullptr) << "kind " << static_cast<int>(kind);
    ++id;
  }
  ASSERT_TRUE(f.Close().ok());
  EXPECT_EQ(f.Cache()->Bytes(), 0u);
}

}  // namespace
}  // namespace orvl::core
