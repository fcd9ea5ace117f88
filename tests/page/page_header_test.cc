/*
 * Checks where a page starts in the file and how its header, index head and free-page link lie in
 * its bytes. Encoded bytes are compared at fixed positions before being decoded again, so an error
 * made the same way in both directions cannot cancel out.
 */
#include "DB/core/page/page_header.h"

#include <gtest/gtest.h>

namespace orvl::page {
namespace {

TEST(PageGeometry, OffsetsAre64Bit) {
  EXPECT_EQ(PageOffset(1), 4096u);
  EXPECT_EQ(PageOffset(2), 4096u + 16384u);
  // Page 262145 starts at 4096 + 2^32: a 32-bit offset would wrap to 4096.
  EXPECT_EQ(PageOffset(262145), 4096ull + (1ull << 32));
}

TEST(PageHdr, LayoutIsLittleEndianFieldByField) {
  PageBuf buf;
  // The 0xFF fill shows that Encode writes the header's zero bytes itself and stops after byte 19.
  buf.fill(0xFF);
  PageHdr h{.type = 5, .page_id = 0x11223344, .pre_page = 2, .next_page = 3, .use_size = 40};
  h.Encode(buf);
  const std::uint8_t want[20] = {5, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 2, 0, 0, 0, 3, 0, 0, 0, 40, 0, 0, 0};
  EXPECT_TRUE(std::equal(std::begin(want), std::end(want), buf.begin()));
  EXPECT_EQ(buf[20], 0xFF);  // nothing past the header is touched
  PageHdr back = PageHdr::Decode(buf);
  EXPECT_EQ(back.page_id, h.page_id);
  EXPECT_EQ(back.use_size, 40u);
}

TEST(IndexHead, RoundTripAndEntryBounds) {
  PageBuf buf{};
  IndexHead h;
  h.hdr = {.type = 5, .page_id = 9, .use_size = 32};
  h.index_type = 2;
  h.entry_len = 12;
  h.count = 7;
  h.is_leaf = true;
  h.Encode(buf);
  EXPECT_EQ(buf[20], 2);
  EXPECT_EQ(buf[22], 12);
  EXPECT_EQ(buf[24], 7);
  EXPECT_EQ(buf[28], 1);
  IndexHead back = IndexHead::Decode(buf);
  EXPECT_EQ(back.entry_len, 12);
  EXPECT_EQ(back.count, 7u);
  EXPECT_TRUE(back.is_leaf);
  EXPECT_TRUE(back.EntriesFit());

  back.count = 0xFFFFFFFF;  // a damaged count must not be trusted
  EXPECT_FALSE(back.EntriesFit());
  // Entries of 12 bytes share 16352 bytes: 1362 of them take 16344, but 1363 would need 16356.
  back.count = 16352 / 12 + 1;
  EXPECT_FALSE(back.EntriesFit());
}

// Unlike the little-endian headers, the link puts its highest byte first.
TEST(FreePage, ImageHoldsOnlyTheLinkBigEndian) {
  PageBuf img = FreePageImage(0x01020304);
  EXPECT_EQ(img[0], 1);
  EXPECT_EQ(img[3], 4);
  EXPECT_TRUE(std::all_of(img.begin() + 4, img.end(), [](std::uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace orvl::page
