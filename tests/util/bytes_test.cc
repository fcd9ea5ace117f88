/*
 * Checks the big- and little-endian load and store helpers, whose out-of-range loads give 0 and
 * stores do nothing, so a caller cannot tell a failed load from a stored zero.
 */
#include "DB/core/util/bytes.h"

#include <gtest/gtest.h>

namespace orvl::util {
namespace {

TEST(Bytes, EndianRoundTrips) {
  Bytes b(16, 0);
  StoreU32LE(b, 0, 0x01020304);
  StoreU32BE(b, 4, 0x01020304);
  StoreU16LE(b, 8, 0xA1B2);
  StoreU16BE(b, 10, 0xA1B2);
  EXPECT_EQ((Bytes{4, 3, 2, 1, 1, 2, 3, 4, 0xB2, 0xA1, 0xA1, 0xB2, 0, 0, 0, 0}), b);
  EXPECT_EQ(LoadU32LE(b, 0), 0x01020304u);
  EXPECT_EQ(LoadU32BE(b, 4), 0x01020304u);
  EXPECT_EQ(LoadU16LE(b, 8), 0xA1B2u);
  EXPECT_EQ(LoadU16BE(b, 10), 0xA1B2u);

  Bytes w(8);
  StoreU64BE(w, 0, 0x0102030405060708ull);
  EXPECT_EQ(w, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(LoadU64BE(w, 0), 0x0102030405060708ull);
  StoreU64LE(w, 0, 0x0102030405060708ull);
  EXPECT_EQ(LoadU64LE(w, 0), 0x0102030405060708ull);
  EXPECT_EQ(U64ToBE(1), (Bytes{0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST(Bytes, AccessOutsideTheBufferNeverTouchesIt) {
  Bytes b(6, 0xEE);
  EXPECT_EQ(LoadU32LE(b, 3), 0u);   // runs past the end
  EXPECT_EQ(LoadU64BE(b, 0), 0u);   // wider than the buffer
  // SIZE_MAX + 2 wraps to 1, which a plain offset + size <= length check would accept.
  EXPECT_EQ(LoadU16LE(b, SIZE_MAX), 0u);  // offset + size overflows
  // Bytes 4 and 5 exist, yet the store writes neither: a field that does not fit is dropped whole.
  StoreU32BE(b, 4, 0);
  // Here the end wraps to 5, again inside the 6 bytes.
  StoreU64LE(b, SIZE_MAX - 2, 0);
  EXPECT_EQ(b, Bytes(6, 0xEE));
  EXPECT_EQ(LoadU16LE(b, 4), 0xEEEEu);  // the last field that fits
}

TEST(Bytes, BytesToStringStopsAtFirstZero) {
  const Bytes name = {'u', 's', 'e', 'r', 0, 'x'};
  EXPECT_EQ(BytesToString(name), "user");
  EXPECT_EQ(BytesToString(Bytes{'a', 'b'}), "ab");
  EXPECT_EQ(BytesToString(Bytes{}), "");
}

TEST(Bytes, HighBit) {
  EXPECT_TRUE(IsHighBitSet(0x80));
  EXPECT_TRUE(IsHighBitSet(0x85));
  EXPECT_FALSE(IsHighBitSet(0x7F));
}

}  // namespace
}  // namespace orvl::util
