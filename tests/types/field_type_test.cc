/*
 * Pins the column type table and the codec that turns a Value into a column's fixed-width bytes
 * and back. Codec cases go through the Encode helper, which sizes its buffer with GetSize, so a
 * wrong size in the table fails there too. Most expected bytes are spelled out instead of taken
 * from the reader, so a mistake made alike in both directions still shows.
 */
#include "DB/core/types/field_type.h"

#include <gtest/gtest.h>

#include "DB/core/types/field_value.h"

namespace orvl::types {
namespace {

TEST(TypeRegistry, HoldsExactlyTheTenCodes) {
  struct Case {
    FieldType code;
    std::string_view name;
    std::uint16_t size;
    bool dynamic;
  };
  const Case cases[] = {
      {1, "int8", 1, false},     {2, "int16", 2, false},    {3, "int32", 4, false},   {4, "int64", 8, false},
      {5, "16byte", 16, false},  {6, "32byte", 32, false},  {7, "64byte", 64, false}, {8, "128byte", 128, false},
      {9, "256byte", 256, false}, {10, "dynamic", 12, true},
  };
  // ASSERT_NE ends the test on a missing entry, before t->name would go through a null pointer.
  for (const Case& c : cases) {
    const TypeInfo* t = LookupType(c.code);
    ASSERT_NE(t, nullptr) << int(c.code);
    EXPECT_EQ(t->name, c.name);
    EXPECT_EQ(GetSize(c.code), c.size);
    EXPECT_EQ(IsDynamic(c.code), c.dynamic);
  }
  // Codes without an entry, and live codes carrying the dropped mark.
  for (int code : {0, 11, 127, 0x84, 255}) {
    // 0x84 is int64's code 4 with bit 0x80 set: lookup does not strip the mark, so code that wants
    // the type behind it must clear the bit first.
    EXPECT_EQ(LookupType(static_cast<FieldType>(code)), nullptr) << code;
    EXPECT_EQ(GetSize(static_cast<FieldType>(code)), 0) << code;
    EXPECT_FALSE(IsDynamic(static_cast<FieldType>(code))) << code;
  }
}

TEST(TypeRegistry, CalcRowSizeDoesNotWrap) {
  // 8 + 32 + 8 = 48: the unknown code 99 has size 0 and adds nothing.
  std::vector<FieldInfo> cols = {{kInt64, "_id"}, {kBytes32, "Name"}, {kInt64, "Age"}, {99, "unknown"}};
  EXPECT_EQ(CalcRowSize(cols), 48u);
  // 300 columns of 256 bytes sum past 65535; the sum stays exact.
  std::vector<FieldInfo> wide(300, FieldInfo{kBytes256, "c"});
  // 76800; a 16-bit sum would wrap to 11264.
  EXPECT_EQ(CalcRowSize(wide), 300u * 256u);
}

util::Bytes Encode(FieldType code, const Value& v) {
  // The 0xAA fill exposes bytes that WriteFieldValue leaves alone: a zero in an expected result
  // must have been written.
  util::Bytes field(GetSize(code), 0xAA);
  WriteFieldValue(code, v, field);
  return field;
}

TEST(FieldValueCodec, EncodesEachKindAsStored) {
  struct Case {
    const char* why;
    FieldType code;
    Value v;
    util::Bytes want;
  };
  // Integers are not converted between widths: an int32 5 given to an int64 column stores eight
  // zeros, not 5.
  const Case cases[] = {
      {"int8 is the byte", kInt8, std::uint8_t{0xFE}, {0xFE}},
      {"int16 two's complement big-endian", kInt16, std::int16_t{-2}, {0xFF, 0xFE}},
      {"int32 two's complement big-endian", kInt32, std::int32_t{-1}, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"int64 unsigned big-endian", kInt64, std::uint64_t{0x0102030405060708}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"short bytes zero filled", kBytes16, util::Bytes{1, 2, 3}, {1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"long bytes cut to the column", kBytes16, util::Bytes(20, 7), util::Bytes(16, 7)},
      {"dynamic is a 12-byte slot", kDynamic, util::Bytes(15, 9), util::Bytes(12, 9)},
      {"wrong kind for int column is zero", kInt64, std::int32_t{5}, util::Bytes(8, 0)},
      {"wrong kind for int8 is zero", kInt8, std::uint64_t{5}, {0}},
      {"integer for bytes column is zero", kBytes16, std::uint64_t{5}, util::Bytes(16, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(Encode(c.code, c.v), c.want) << c.why;
}

TEST(FieldValueCodec, DecodesToTheColumnKind) {
  // Equality covers the held type as well as the number, so an int32 -2 from this int16 column
  // would fail.
  EXPECT_EQ(ReadFieldValue(kInt16, util::Bytes{0xFF, 0xFE}), Value(std::int16_t{-2}));
  EXPECT_EQ(ReadFieldValue(kInt32, util::Bytes{0xFF, 0xFF, 0xFF, 0xFF}), Value(std::int32_t{-1}));
  EXPECT_EQ(ReadFieldValue(kInt8, util::Bytes{200}), Value(std::uint8_t{200}));
  EXPECT_EQ(ReadFieldValue(kInt64, util::Bytes{0, 0, 0, 0, 0, 0, 1, 0}), Value(std::uint64_t{256}));
  // Byte columns keep their trailing zeros: a 3-byte value reads as 16 bytes.
  util::Bytes stored = Encode(kBytes16, util::Bytes{'a', 'b', 'c'});
  Value back = ReadFieldValue(kBytes16, stored);
  ASSERT_TRUE(std::holds_alternative<util::Bytes>(back));
  EXPECT_EQ(std::get<util::Bytes>(back).size(), 16u);
  EXPECT_EQ(std::get<util::Bytes>(back), stored);
  EXPECT_EQ(ReadFieldValue(42, {}), Value(util::Bytes{}));
}

}  // namespace
}  // namespace orvl::types
