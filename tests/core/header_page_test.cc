/*
 * Checks the header's byte image and the page allocator that lives in it. Encode and Decode are
 * held to fixed offsets, because files already written depend on them. The allocator hands out
 * pages from a linked list of released ones, whose links are stored in the pages themselves, and
 * otherwise raises the high-water mark next_free_page. A map stands in for the disk, so that reads
 * and writes can be made to fail.
 */
#include "DB/core/header_page.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace orvl::core {
namespace {

TEST(HeaderPage, NewHeaderValuesAndImage) {
  auto h = HeaderPage::NewHeader("orvl");
  ASSERT_TRUE(h.ok());
  EXPECT_LE(h->create_time, h->modify_time);
  EXPECT_GT(h->create_time, 0);

  const HeaderPage::Image img = h->Encode();
  EXPECT_EQ(std::string(img.begin(), img.begin() + 4), "ORVL");
  EXPECT_EQ(util::LoadU32LE(img, 4), 1u);
  EXPECT_EQ(util::LoadU32LE(img, 8), 16384u);
  EXPECT_EQ(util::LoadU32LE(img, 12), 2u);
  EXPECT_EQ(static_cast<std::int64_t>(util::LoadU64LE(img, 24)), h->create_time);
  EXPECT_EQ(std::string(img.begin() + 328, img.begin() + 332), "orvl");
  // Apart from the first 16 bytes, the two times at 24 to 39 and the four letters of the
  // description, a new header must be zero throughout.
  for (std::size_t i = 0; i < img.size(); ++i) {
    const bool set_field = i < 16 || (i >= 24 && i < 40) || (i >= 328 && i < 332);
    if (!set_field) {
      EXPECT_EQ(img[i], 0) << "byte " << i;
    }
  }
}

TEST(HeaderPage, EveryFieldRoundTripsAtItsOffset) {
  // Nearly every byte of the numbers differs, so swapped or overlapping fields show up. The last
  // byte of each array is set to pin its end: 72 + 255 = 327 lies just before the comment at 328.
  HeaderPage h;
  h.magic = {'A', 'B', 'C', 'D'};
  h.version = 0x01020304;
  h.page_size = 0x05060708;
  h.next_free_page = 0x090A0B0C;
  h.table_page = 0x0D0E0F10;
  h.table_count = 0x11121314;
  h.create_time = -5;
  h.modify_time = 0x1122334455667788;
  h.free_page_start = 0x21222324;
  h.free_page_count = 0x25262728;
  h.global_flags = 0x3132333435363738;
  h.first_wal_page = 0x41424344;
  h.last_wal_page = 0x45464748;
  h.next_txn_id = 0x5152535455565758;
  h.ext_config[255] = 9;
  h.comment[511] = 8;
  const HeaderPage::Image img = h.Encode();
  EXPECT_EQ(util::LoadU32LE(img, 40), 0x21222324u);
  EXPECT_EQ(util::LoadU32LE(img, 56), 0x41424344u);
  EXPECT_EQ(util::LoadU64LE(img, 64), 0x5152535455565758u);
  EXPECT_EQ(img[72 + 255], 9);
  EXPECT_EQ(img[328 + 511], 8);
  const HeaderPage back = HeaderPage::Decode(img);
  EXPECT_EQ(back.Encode(), img);
  EXPECT_EQ(back.create_time, -5);
}

TEST(HeaderPage, DescriptionLimit) {
  EXPECT_TRUE(HeaderPage::NewHeader(std::string(512, 'x')).ok());
  auto too_long = HeaderPage::NewHeader(std::string(513, 'x'));
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.status().message(), "描述字符串长度 513 超过最大限制 512");
}

// A disk of free-page images in a map, for the allocator alone.
struct Disk {
  // A page that was never stored reads as end-of-file. The reader and writer capture this object
  // by pointer, so it must outlive them.
  std::map<page::PageId, page::PageBuf> pages;
  bool fail_reads = false, fail_writes = false;
  PageReader Reader() {
    return [this](page::PageId id, page::PageView buf) -> util::Status {
      auto it = pages.find(id);
      if (fail_reads || it == pages.end()) return util::ErrEOF;
      std::copy(it->second.begin(), it->second.end(), buf.begin());
      return util::Status();
    };
  }
  PageWriter Writer() {
    return [this](page::PageId id, page::ConstPageView buf) -> util::Status {
      // Fails before the map is touched, so a refused write leaves no entry behind.
      if (fail_writes) return util::Status::Error("disk full");
      std::copy(buf.begin(), buf.end(), pages[id].begin());
      return util::Status();
    };
  }
};

TEST(HeaderPage, FreeListIsAStack) {
  HeaderPage h;
  h.next_free_page = 10;
  Disk disk;
  for (page::PageId id : {7u, 8u, 9u}) ASSERT_TRUE(h.RecyclePage(id, disk.Writer()).ok());
  EXPECT_EQ(h.free_page_count, 3u);
  // A released page is zero but for the former head, big-endian.
  page::PageBuf expect{};
  util::StoreU32BE(expect, 0, 8);
  EXPECT_EQ(disk.pages[9], expect);

  std::vector<page::PageId> got;
  std::vector<std::uint32_t> counts;
  // The chain is 9, 8, 7. Three calls empty it, and the fourth takes 10 from the high-water mark
  // and raises it to 11.
  for (int i = 0; i < 4; ++i) {
    got.push_back(h.NewPageWithReader(disk.Reader()));
    counts.push_back(h.free_page_count);
  }
  EXPECT_EQ(got, (std::vector<page::PageId>{9, 8, 7, 10}));
  EXPECT_EQ(counts, (std::vector<std::uint32_t>{2, 1, 0, 0}));
  EXPECT_EQ(h.next_free_page, 11u);
}

// The head page itself is free and may be handed out even when its link is bad; the link only
// decides what becomes the next head. Dropping the list loses some free pages, whereas following a
// bad link could hand out a page in use.
TEST(HeaderPage, AllocationNeverHandsOutAWildPage) {
  struct Case {
    const char* why;
    std::uint32_t link;       // link stored in the head page
    std::uint32_t count;      // the header's count of free pages
    bool unreadable;          // the head cannot be read
    page::PageId want;        // id handed out
    page::PageId want_start;  // free-list head afterwards
  };
  const Case cases[] = {
      {"sound link", 5, 2, false, 6, 5},
      {"unreadable head: high-water mark, list kept", 5, 2, true, 20, 6},
      {"link past the high-water mark ends the list", 500, 2, false, 6, 0},
      {"link to page 1 ends the list", 1, 2, false, 6, 0},
      {"link to itself ends the list", 6, 2, false, 6, 0},
      // The link names a page the count leaves out: one in use, maybe.
      {"a count of 1 whose head links on ends the list", 5, 1, false, 6, 0},
      {"a count of 1 whose head is the last", 0, 1, false, 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    HeaderPage h;
    h.next_free_page = 20;
    h.free_page_start = 6;
    h.free_page_count = c.count;
    Disk disk;
    util::StoreU32BE(disk.pages[6], 0, c.link);
    disk.fail_reads = c.unreadable;
    EXPECT_EQ(h.NewPageWithReader(disk.Reader()), c.want);
    EXPECT_EQ(h.free_page_start, c.want_start);
    if (c.want_start == 0) {
      EXPECT_EQ(h.free_page_count, 0u);
      EXPECT_EQ(h.NewPageWithReader(disk.Reader()), 20u) << "the next allocation";
    }
  }
  // A head outside the file is a damaged header: forget the list.
  HeaderPage h;
  h.next_free_page = 20;
  h.free_page_start = 99;
  h.free_page_count = 4;
  Disk disk;
  // Page 99 is not on this disk either, but an unreadable head would keep the list. A start of 0
  // therefore shows that the head was refused for its range.
  EXPECT_EQ(h.NewPageWithReader(disk.Reader()), 20u);
  EXPECT_EQ(h.free_page_start, 0u);
}

// The link must be stored before the header changes; otherwise the list would begin at a page that
// holds no valid link.
TEST(HeaderPage, FailedReleaseDoesNotPush) {
  HeaderPage h;
  h.next_free_page = 10;
  Disk disk;
  disk.fail_writes = true;
  EXPECT_FALSE(h.RecyclePage(4, disk.Writer()).ok());
  EXPECT_EQ(h.free_page_start, 0u);
  EXPECT_EQ(h.free_page_count, 0u);
  disk.fail_writes = false;
  EXPECT_FALSE(h.RecyclePage(10, disk.Writer()).ok());  // never allocated
  EXPECT_FALSE(h.RecyclePage(1, disk.Writer()).ok());   // the first catalogue page, never allocated
  EXPECT_FALSE(h.RecyclePage(0, disk.Writer()).ok());
  // The three refused ids were turned down before anything was written.
  EXPECT_TRUE(disk.pages.empty());
}

TEST(HeaderPage, NewPageTakesTheHighWaterMark) {
  HeaderPage h;
  EXPECT_EQ(h.NewPage(), 2u);
  EXPECT_EQ(h.next_free_page, 3u);
}

}  // namespace
}  // namespace orvl::core
