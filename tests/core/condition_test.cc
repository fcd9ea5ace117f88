/*
 * Checks which rows each kind of condition passes, when asked directly and through a RowFilter,
 * and what a built condition keeps of its arguments. ConditionFixture supplies one schema with
 * three versions and a row from the first and the last, so that dropped and added columns can be
 * tested. One table of cases runs over these rows and a few malformed ones. Two further tests
 * cover the order in which And asks its members and the tree that the builder functions return.
 */
#include "DB/core/condition.h"

#include <gtest/gtest.h>

#include "DB/core/row_codec.h"
#include "DB/core/row_filter.h"
#include "core/catalogue_fixture.h"

namespace orvl::core {
namespace {

using testing::Col;
using testing::Str;
using testing::U64;
using types::FieldValue;

// Makes a byte value where a plain string would make a text value. The two compare differently:
// "Alice" with two zeros behind it equals the stored name as bytes, while "Alice" with one zero as
// text does not.
util::Bytes B(std::string_view s) { return util::ToBytes(s); }

// A schema with a column of every kind and three versions: version 1 holds
// every column, version 2 drops "old", version 3 adds "extra". `v1` is a row
// of version 1, `v3` one of version 3.
struct ConditionFixture {
  ConditionFixture() {
    schema = *Schema::ForNewTable({Col(types::kInt64, "_id"), Col(types::kInt8, "b"), Col(types::kInt16, "s"),
                                   Col(types::kInt32, "i"), Col(types::kBytes32, "name"), Col(types::kBytes16, "tag"),
                                   Col(types::kInt64, "old")});
    // This row must be encoded before the schema moves on, since only version 1 can store the 7 in
    // "old". It is read later through the version 3 schema.
    v1 = SerializeRow(schema, std::vector<FieldValue>{U64("_id", 1),
                                                      {"b", std::uint8_t{200}},
                                                      {"s", std::int16_t{-5}},
                                                      {"i", std::int32_t{-1}},
                                                      Str("name", "Alice"),
                                                      Str("tag", "x"),
                                                      U64("old", 7)});
    schema = *schema.WithoutField("old");
    schema = *schema.WithField(Col(types::kInt64, "extra"));
    // No value is given for "tag", so its bytes are zero and the cases can use it as an all-zero
    // column. The lower-case name is there for the case-sensitive and case-blind Like cases.
    v3 = SerializeRow(schema, std::vector<FieldValue>{U64("_id", 3),
                                                      {"b", std::uint8_t{1}},
                                                      {"s", std::int16_t{10}},
                                                      {"i", std::int32_t{5}},
                                                      Str("name", "alice"),
                                                      U64("extra", 9)});
  }
  Schema schema;
  util::Bytes v1, v3;
};

TEST(Condition, TableOfCases) {
  ConditionFixture f;
  const util::Bytes empty;
  // Version 99, then the number 1 in the place where _id would be. The case asks for _id 1, so it
  // would pass if the version were ignored.
  const util::Bytes unknown_version = {99, 0, 0, 0, 0, 0, 0, 0, 1};
  const util::Bytes cut = util::Bytes(f.v3.begin(), f.v3.begin() + 12);  // ends inside "i"

  struct Case {
    const char* why;
    // A comparison that cannot be made, for a missing column or a value of the wrong kind, answers
    // false, so Not around it passes. An empty And passes and a null member counts as passing; in
    // line with that, Not(nullptr) answers false just as Not(And()) does.
    ConditionPtr cond;
    const util::Bytes* row;
    bool want;
  };
  // Integers are ordered by their bits as unsigned numbers: a stored int16 of -5 counts as 65531,
  // which is above 10 and below 65535, the reading of -1. Int8 and byte columns have no order, so
  // Gt and Lt fail and Ge and Le pass on equality alone; a stored 200 is not "at least 100".
  // Integers are stored high byte first, which is why Like finds an _id of 3 as seven zero bytes
  // and then a 3.
  const Case cases[] = {
      // Integers: equality, and order as unsigned numbers of the type's width.
      {"Eq int64", Eq("_id", std::uint64_t{1}, types::kInt64), &f.v1, true},
      {"Eq int64 other value", Eq("_id", std::uint64_t{2}, types::kInt64), &f.v1, false},
      {"Eq int8", Eq("b", std::uint8_t{200}, types::kInt8), &f.v1, true},
      {"Gt int8 never passes", Gt("b", std::uint8_t{1}, types::kInt8), &f.v1, false},
      {"Lt int8 never passes", Lt("b", std::uint8_t{255}, types::kInt8), &f.v1, false},
      {"Ge int8 is equality", Ge("b", std::uint8_t{100}, types::kInt8), &f.v1, false},
      {"Ge int8 equal", Ge("b", std::uint8_t{200}, types::kInt8), &f.v1, true},
      {"Le int8 is equality", Le("b", std::uint8_t{255}, types::kInt8), &f.v1, false},
      {"Eq int16 negative", Eq("s", std::int16_t{-5}, types::kInt16), &f.v1, true},
      {"Gt int16: stored -5 is above 10 unsigned", Gt("s", std::int16_t{10}, types::kInt16), &f.v1, true},
      {"Lt int16: nothing is above -1 unsigned", Lt("s", std::int16_t{-1}, types::kInt16), &f.v1, true},
      {"Lt int16 -1 against itself", Lt("s", std::int16_t{-5}, types::kInt16), &f.v1, false},
      {"Lt int32 -1 against stored -1", Lt("i", std::int32_t{-1}, types::kInt32), &f.v1, false},
      {"Ge int32 equal", Ge("i", std::int32_t{-1}, types::kInt32), &f.v1, true},
      {"Le int32 greater", Le("i", std::int32_t{4}, types::kInt32), &f.v3, false},
      {"Le int32 equal", Le("i", std::int32_t{5}, types::kInt32), &f.v3, true},
      {"Gt int64", Gt("_id", std::uint64_t{2}, types::kInt64), &f.v3, true},
      {"Lt int64", Lt("_id", std::uint64_t{2}, types::kInt64), &f.v3, false},
      // The condition's type decides how the column is read.
      {"int16 read of an int32 column's high half", Eq("i", std::int16_t{-1}, types::kInt16), &f.v1, true},
      {"value of the wrong kind never passes", Eq("_id", std::int32_t{1}, types::kInt64), &f.v1, false},
      {"no value never passes", Eq("_id", std::monostate{}, types::kInt64), &f.v1, false},
      {"Not of a wrong kind passes", Not(Eq("_id", std::int32_t{1}, types::kInt64)), &f.v1, true},
      // Byte columns: trailing zeros of the stored text and of byte values do not count.
      {"text equals zero-padded column", Eq("name", std::string("Alice"), types::kBytes32), &f.v1, true},
      {"bytes with trailing zeros", Eq("name", B(std::string_view("Alice\0\0", 7)), types::kBytes32), &f.v1, true},
      {"text keeps its trailing zeros", Eq("name", std::string("Alice\0", 6), types::kBytes32), &f.v1, false},
      {"text compares case", Eq("name", std::string("alice"), types::kBytes32), &f.v1, false},
      {"prefix is not equality", Eq("name", std::string("Ali"), types::kBytes32), &f.v1, false},
      {"integer value on a byte type", Eq("name", std::uint64_t{1}, types::kBytes32), &f.v1, false},
      {"empty text equals an all-zero column", Eq("tag", std::string(), types::kBytes16), &f.v3, true},
      {"Gt on a byte column never passes", Gt("name", std::string("A"), types::kBytes32), &f.v1, false},
      {"Ge on a byte column is equality", Ge("name", std::string("A"), types::kBytes32), &f.v1, false},
      {"Le on a byte column equal", Le("name", std::string("Alice"), types::kBytes32), &f.v1, true},
      {"unknown type code", Eq("name", std::string("Alice"), 42), &f.v1, false},
      // Missing and dropped columns, and rows of other versions.
      {"unknown column", Eq("nope", std::uint64_t{1}, types::kInt64), &f.v1, false},
      {"column names compare byte for byte", Eq("Name", std::string("Alice"), types::kBytes32), &f.v1, false},
      {"dropped column in an old row", Eq("old", std::uint64_t{7}, types::kInt64), &f.v1, true},
      {"dropped column in a new row", Eq("old", std::uint64_t{0}, types::kInt64), &f.v3, false},
      {"added column in an old row", Eq("extra", std::uint64_t{0}, types::kInt64), &f.v1, false},
      {"added column in a new row", Eq("extra", std::uint64_t{9}, types::kInt64), &f.v3, true},
      {"empty row", Eq("_id", std::uint64_t{0}, types::kInt64), &empty, false},
      {"unknown version", Eq("_id", std::uint64_t{1}, types::kInt64), &unknown_version, false},
      {"row too short for the column", Eq("i", std::int32_t{5}, types::kInt32), &cut, false},
      {"row too short for Like", Like("name", "%"), &cut, false},
      {"read wider than the column but inside the row", Eq("s", std::uint64_t{0}, types::kInt64), &f.v3, false},
      // Like.
      {"Like prefix", Like("name", "Al%"), &f.v1, true},
      {"Like is case-sensitive", Like("name", "Al%"), &f.v3, false},
      {"Like % passes an all-zero column", Like("tag", "%"), &f.v3, true},
      {"Like ignores trailing zeros", Like("tag", "x"), &f.v1, true},
      {"Like case-blind", std::make_shared<LikeCondition>("name", "AL%", false), &f.v3, true},
      {"Like case-blind both ways", std::make_shared<LikeCondition>("name", "al%E", false), &f.v1, true},
      {"Like on an integer column reads its bytes", Like("_id", std::string(7, '\0') + "\x03"), &f.v3, true},
      {"Like on a dropped column", Like("old", "%"), &f.v1, false},
      {"Like on an unknown column", Like("nope", "%"), &f.v1, false},
      // Not and And.
      {"Not", Not(Eq("_id", std::uint64_t{1}, types::kInt64)), &f.v1, false},
      {"Not of a missing column passes", Not(Eq("nope", std::uint64_t{1}, types::kInt64)), &f.v1, true},
      {"And of nothing passes", And(), &f.v1, true},
      {"Not of empty And passes none", Not(And()), &f.v1, false},
      {"And all pass", And(Eq("_id", std::uint64_t{1}, types::kInt64), Like("name", "%ice")), &f.v1, true},
      {"And one fails", And(Eq("_id", std::uint64_t{1}, types::kInt64), Like("name", "x%")), &f.v1, false},
      {"nested And", And(And(Gt("s", std::int16_t{1}, types::kInt16)), Not(And(Like("tag", "y")))), &f.v1, true},
      {"null member of And counts as passing", And(ConditionPtr{}, Like("name", "A%")), &f.v1, true},
      {"Not of null passes none", Not(nullptr), &f.v1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.cond->Match(*c.row, f.schema), c.want) << c.why;
    // The filter gets a raw pointer, so the case has to keep the condition alive while it is used.
    // Its answer must equal the direct one for malformed rows too.
    EXPECT_EQ(RowFilter(c.cond.get(), f.schema).Match(*c.row), c.want) << c.why << ", filtered";
  }
}

// A condition that counts how often it is asked.
class CountingCondition final : public Condition {
 public:
  // kEq only fills in the kind that the base class asks for. The object is not a CompareCondition,
  // so it must not be cast to one on the strength of its kind.
  explicit CountingCondition(bool answer) : Condition(ConditionKind::kEq), answer_(answer) {}
  std::vector<std::string> Fields() const override { return {"counted"}; }
  bool Match(util::ByteView, const Schema&) const override {
    ++asked;
    return answer_;
  }
  // Mutable because Match is const and still has to count its calls.
  mutable int asked = 0;

 private:
  bool answer_;
};

TEST(Condition, AndStopsAtTheFirstFailure) {
  ConditionFixture f;
  auto pass = std::make_shared<CountingCondition>(true);
  auto fail = std::make_shared<CountingCondition>(false);
  auto later = std::make_shared<CountingCondition>(true);
  // The And shares the members with the local pointers, so their counters can still be read once
  // the And itself is gone. The member behind the failing one must not be asked at all.
  EXPECT_FALSE(And(pass, fail, later)->Match(f.v1, f.schema));
  EXPECT_EQ(pass->asked, 1);
  EXPECT_EQ(fail->asked, 1);
  EXPECT_EQ(later->asked, 0);
}

TEST(Condition, RecordsKeepTheirArgumentsAndFields) {
  ConditionPtr c = And(Eq("a", std::uint64_t{5}, types::kInt64), Not(Like("b", "x%")), Lt("a", std::int16_t{1}, 2));
  EXPECT_EQ(c->kind(), ConditionKind::kAnd);
  // Names come in member order, Not hands on those of its inner condition, and a column used twice
  // is listed twice.
  EXPECT_EQ(c->Fields(), (std::vector<std::string>{"a", "b", "a"}));
  const auto& members = static_cast<const AndCondition&>(*c).conditions();
  // This stops the test on a wrong count, because the lines below index the members and cast them
  // to their concrete types.
  ASSERT_EQ(members.size(), 3u);
  const auto& eq = static_cast<const CompareCondition&>(*members[0]);
  EXPECT_EQ(eq.kind(), ConditionKind::kEq);
  EXPECT_EQ(eq.field(), "a");
  EXPECT_EQ(eq.value(), ConditionValue(std::uint64_t{5}));
  EXPECT_EQ(eq.type(), types::kInt64);
  EXPECT_EQ(members[1]->kind(), ConditionKind::kNot);
  const auto& like = static_cast<const LikeCondition&>(*static_cast<const NotCondition&>(*members[1]).cond());
  EXPECT_EQ(like.pattern(), "x%");
  // Like builds a case-sensitive condition; the case-blind cases above construct LikeCondition
  // directly with false.
  EXPECT_TRUE(like.case_sensitive());
  EXPECT_EQ(members[2]->kind(), ConditionKind::kLt);
}

}  // namespace
}  // namespace orvl::core
