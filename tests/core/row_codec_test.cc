/*
 * Pins down the stored form of a row and how it is read back. A row is one schema version byte
 * followed by the columns in schema order, each at its fixed width. The version byte picks the
 * layout used for reading, while the current schema decides which columns still show, so the tests
 * grow and shrink a schema between writes and decode every row with the last one. The remaining
 * cases cover input that doesn't fit a column and rows that are empty, cut short or of an unknown
 * version.
 */
#include "DB/core/row_codec.h"

#include <gtest/gtest.h>

#include "core/catalogue_fixture.h"

namespace orvl::core {
namespace {

using testing::Col;
using testing::Padded;
using testing::Str;
using testing::U64;
using types::FieldValue;

Schema Make(std::vector<types::FieldInfo> cols) { return *Schema::ForNewTable(std::move(cols)); }

TEST(RowCodec, TwoColumnExampleByteForByte) {
  Schema s = Make({Col(types::kInt64, "a"), Col(types::kBytes32, "b")});
  const std::vector<FieldValue> values = {{"b", util::Bytes{0x78, 0x79}}, U64("a", 5)};
  util::Bytes row = SerializeRow(s, values);
  // The values come in as b, then a, yet a is stored first. Its 5 is big-endian, so it lands in
  // byte 8, and b follows from byte 9, zero-filled to 1 + 8 + 32 = 41 bytes.
  util::Bytes want = {0x01, 0, 0, 0, 0, 0, 0, 0, 0x05, 0x78, 0x79};
  want.resize(41, 0);
  EXPECT_EQ(row, want);
  EXPECT_EQ(DeserializeRow(s, row),
            (std::vector<FieldValue>{U64("a", 5), {"b", Padded("xy", 32)}}));
}

TEST(RowCodec, ValueSelection) {
  Schema s = Make({Col(types::kInt64, "a"), Col(types::kBytes16, "b"), Col(types::kInt16, "c")});
  struct Case {
    const char* why;
    std::vector<FieldValue> in;
    std::vector<FieldValue> out;
  };
  const Case cases[] = {
      {"first of two values for one column wins", {U64("a", 1), U64("a", 2)},
       {U64("a", 1), {"b", util::Bytes(16, 0)}, {"c", std::int16_t{0}}}},
      {"unknown names are ignored", {U64("zz", 9), {"c", std::int16_t{-2}}},
       {U64("a", 0), {"b", util::Bytes(16, 0)}, {"c", std::int16_t{-2}}}},
      {"a long value stops at its column", {Str("b", "0123456789abcdefXYZW"), {"c", std::int16_t{7}}},
       {U64("a", 0), Str("b", "0123456789abcdef"), {"c", std::int16_t{7}}}},
      {"a wrong kind writes zeros", {{"a", std::int32_t{5}}, {"b", std::uint64_t{3}}},
       {U64("a", 0), {"b", util::Bytes(16, 0)}, {"c", std::int16_t{0}}}},
  };
  // A value of the wrong kind is not converted: the int32 5 given for the 8-byte column reads back
  // as 0.
  for (const Case& c : cases) EXPECT_EQ(DeserializeRow(s, SerializeRow(s, c.in)), c.out) << c.why;
}

TEST(RowCodec, OldRowsDecodeUnderTheirOwnVersion) {
  Schema s = Make({Col(types::kInt64, "a"), Col(types::kInt32, "b"), Col(types::kDynamic, "d")});
  const util::Bytes v1 = SerializeRow(s, std::vector<FieldValue>{U64("a", 1), {"b", std::int32_t{-1}}, Str("d", "dyn")});
  // Each schema change starts a new version, so v1, v2 and v3 must be written in between, not
  // after.
  s = *s.WithField(Col(types::kInt8, "n"));
  const util::Bytes v2 = SerializeRow(s, std::vector<FieldValue>{U64("a", 2), {"n", std::uint8_t{9}}});
  s = *s.WithoutField("b");
  const util::Bytes v3 = SerializeRow(s, std::vector<FieldValue>{U64("a", 3), Str("d", "three"), {"n", std::uint8_t{3}}});

  EXPECT_EQ(v1.size(), 1u + 8 + 4 + 12);
  EXPECT_EQ(v3.size(), 1u + 8 + 12 + 1);
  // v1 has no "n"; "b" is dropped now and left out; "d" is read at its old offset.
  EXPECT_EQ(DeserializeRow(s, v1), (std::vector<FieldValue>{U64("a", 1), {"d", Padded("dyn", 12)}}));
  EXPECT_EQ(DeserializeRow(s, v2),
            (std::vector<FieldValue>{U64("a", 2), {"d", util::Bytes(12, 0)}, {"n", std::uint8_t{9}}}));
  EXPECT_EQ(DeserializeRow(s, v3),
            (std::vector<FieldValue>{U64("a", 3), {"d", Padded("three", 12)}, {"n", std::uint8_t{3}}}));

  // The last argument is the column's place in the schema. A dropped column keeps its place, so d
  // stays 2 while its offset moves from 1 + 8 + 4 = 13 to 1 + 8 = 9.
  EXPECT_EQ(GetVersionedOffset(s, v1, 2), 13u);  // d behind a and b in version 1
  EXPECT_EQ(GetVersionedOffset(s, v3, 2), 9u);   // b is gone in version 3
  EXPECT_EQ(GetVersionedOffset(s, v3, 1), std::nullopt);
  EXPECT_EQ(GetVersionedOffset(s, v1, 3), std::nullopt);  // n is not in version 1
}

TEST(RowCodec, EmptyUnknownAndShortRows) {
  Schema s = Make({Col(types::kInt64, "a"), Col(types::kBytes16, "b"), Col(types::kInt8, "c")});
  EXPECT_TRUE(DeserializeRow(s, {}).empty());
  // No version 99 exists in this schema, so the bytes after it are not read as columns.
  EXPECT_TRUE(DeserializeRow(s, util::Bytes{99, 1, 2, 3}).empty());
  EXPECT_EQ(GetVersionedOffset(s, {}, 0), std::nullopt);
  EXPECT_EQ(GetVersionedOffset(s, util::Bytes{99}, 0), std::nullopt);

  // The whole row is 26 bytes: a ends at 9, b at 25, c at 26.
  util::Bytes row = SerializeRow(s, std::vector<FieldValue>{U64("a", 7), Str("b", "bb"), {"c", std::uint8_t{1}}});
  // Cut inside b: only a is held whole. Cut after b: c is missing.
  EXPECT_EQ(DeserializeRow(s, util::ByteView(row).first(12)), (std::vector<FieldValue>{U64("a", 7)}));
  EXPECT_EQ(DeserializeRow(s, util::ByteView(row).first(25)),
            (std::vector<FieldValue>{U64("a", 7), {"b", Padded("bb", 16)}}));
}

}  // namespace
}  // namespace orvl::core
