/*
 * Checks how a condition becomes an index scan plan and how a single value becomes index key
 * bytes. The plan tests set up tables and indexes through QueryDb but insert no rows, since
 * BuildScanPlan is given just the table and a condition. Its result is compared for the chosen
 * index, the two key bounds and whether that index is a row index; no plan stands for a full scan.
 * The last test calls EncodeIndexKey directly, without a table.
 */
#include "DB/core/query_plan.h"

#include <gtest/gtest.h>

#include "core/query_fixture.h"

namespace orvl::core {
namespace {

using page::IndexType;
using testing::Col;
using testing::QueryDb;
using util::Bytes;

// Eight big-endian bytes, so comparing keys byte by byte gives numeric order: K(20) ends in 0x14
// and sorts before K(25), ending in 0x19.
Bytes K(std::uint64_t v) { return util::U64ToBE(v); }
// Fills up with zero bytes to the column width, the form a fixed-width text key has.
Bytes Text(std::string_view s, std::size_t width) { return testing::Padded(s, width); }

// Takes the comparison function itself, so cases can read Age(Ge, 20). The parameter turns plain
// literals into uint64, the kind an int64 column needs; an int32 value gives no range.
ConditionPtr Age(ConditionPtr (*op)(std::string, ConditionValue, types::FieldType), std::uint64_t v) {
  return op("Age", v, types::kInt64);
}

// people: _id, Age int64, Score int32, Name 32 bytes, Level int8, Gone
// int64 (dropped after its index was made), Temp int16. The secondary index
// on Age is listed before the primary index.
struct People : QueryDb {
  People()
      : QueryDb("people", {Col(types::kInt64, "_id"), Col(types::kInt64, "Age"), Col(types::kInt32, "Score"),
                           Col(types::kBytes32, "Name"), Col(types::kInt8, "Level"), Col(types::kInt64, "Gone"),
                           Col(types::kInt16, "Temp")}) {
    // The order of these calls is part of the tests. With by_age ahead of by_temp, a condition
    // bounding Temp first and Age second still expects by_age.
    MustIndex("by_age", IndexType::kBTree, 1);
    MustIndex("by_gone", IndexType::kBTree, 5);
    MustIndex("pk", IndexType::kPrimary, 0);
    MustIndex("by_name", IndexType::kString, 3);
    MustIndex("by_temp", IndexType::kBTree, 6);
    // The drop comes after the indexes are made, because positions 5 and 6 above count Gone among
    // the columns.
    EXPECT_TRUE(table->DropField("Gone").ok());
  }
};

TEST(QueryPlan, ChoiceAndBounds) {
  People p;
  // Neither of these can bound an index: Score has none, and a Like gives no range. They serve as
  // the part of a condition that a plan cannot absorb.
  const ConditionPtr score = Eq("Score", std::int32_t{999}, types::kInt32);
  const ConditionPtr like = Like("Name", "B%");
  struct Case {
    const char* why;
    ConditionPtr cond;
    std::string index;  // "" = full scan
    // An empty bound means the range is open on that side, and the flag beside it is then just a
    // filler.
    std::optional<Bytes> start;
    bool start_inc;
    std::optional<Bytes> end;
    bool end_inc;
  };
  const std::nullopt_t none = std::nullopt;
  // Bounds on one column are intersected. In the contradiction case, Eq 25 sets both ends to 25,
  // then Gt 30 raises the start to 30 exclusive while the end stays 25; a plan is still expected,
  // with a range that holds no key. For Temp, -1 encodes as FF FF, the largest two-byte key, so
  // the range below it also spans the keys of non-negative values.
  const Case cases[] = {
      {"no condition", nullptr, "", none, true, none, true},
      {"range on a secondary column, the rest remains", And(Age(Ge, 20), Age(Le, 25), score), "by_age", K(20), true,
       K(25), true},
      {"primary wins over a secondary index listed before it",
       And(Age(Eq, 3), Eq("_id", std::uint64_t{5}, types::kInt64)), "pk", K(5), true, K(5), true},
      {"larger start wins", And(Age(Gt, 30), Age(Gt, 40)), "by_age", K(40), false, none, true},
      {"exclusive wins at equal starts, coming second", And(Age(Ge, 40), Age(Gt, 40)), "by_age", K(40), false, none,
       true},
      {"exclusive wins at equal starts, coming first", And(Age(Gt, 40), Age(Ge, 40)), "by_age", K(40), false, none,
       true},
      {"smaller end wins", And(Age(Lt, 70), Age(Le, 50)), "by_age", none, true, K(50), true},
      {"exclusive wins at equal ends", And(Age(Le, 50), Age(Lt, 50)), "by_age", none, true, K(50), false},
      {"contradiction gives an empty range", And(Age(Eq, 25), Age(Gt, 30)), "by_age", K(30), false, K(25), true},
      {"Lt alone", Age(Lt, 7), "by_age", none, true, K(7), false},
      {"Not gives no range", Not(Age(Eq, 5)), "", none, true, none, true},
      {"Like gives no range", like, "", none, true, none, true},
      {"unindexed column", score, "", none, true, none, true},
      {"empty And", And(), "", none, true, none, true},
      {"And without bounds remains whole", And(score, like), "", none, true, none, true},
      {"index on a dropped column is not used", Eq("Gone", std::uint64_t{0}, types::kInt64), "", none, true, none,
       true},
      {"text on a byte index", Eq("Name", std::string("Bob"), types::kBytes32), "by_name", Text("Bob", 32), true,
       Text("Bob", 32), true},
      {"Ge on a byte column means equality", Ge("Name", std::string("Bob"), types::kBytes32), "by_name",
       Text("Bob", 32), true, Text("Bob", 32), true},
      {"Gt on a byte column stays a filter", Gt("Name", std::string("Bob"), types::kBytes32), "", none, true, none,
       true},
      {"text longer than the column stays a filter", Eq("Name", std::string(33, 'x'), types::kBytes32), "", none,
       true, none, true},
      {"bytes longer only by trailing zeros", Eq("Name", Text("Bob", 40), types::kBytes32), "by_name",
       Text("Bob", 32), true, Text("Bob", 32), true},
      {"text ending in a zero byte stays a filter", Eq("Name", std::string("Bob\0", 4), types::kBytes32), "", none,
       true, none, true},
      {"value of another kind stays a filter", Eq("Age", std::int32_t{3}, types::kInt64), "", none, true, none, true},
      {"type code of another column stays a filter", Eq("Age", std::int32_t{3}, types::kInt32), "", none, true, none,
       true},
      {"signed key is its two's complement", Lt("Temp", std::int16_t{-1}, types::kInt16), "by_temp", none, true,
       Bytes{0xFF, 0xFF}, false},
      {"first bounded secondary index in registry order", And(Eq("Temp", std::int16_t{1}, types::kInt16), Age(Eq, 2)),
       "by_age", K(2), true, K(2), true},
      {"nested And: bounds merge, its rest remains", And(And(Age(Gt, 1), score), Age(Lt, 9)), "by_age", K(1), false,
       K(9), false},
      {"nested And without bounds remains as it is", And(Age(Gt, 1), And(score, like)), "by_age", K(1), false, none,
       true},
      {"several left over make a new And", And(score, Age(Gt, 1), like), "by_age", K(1), false, none, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::optional<ScanPlan> plan = BuildScanPlan(*p.table, c.cond);
    // A full scan has no plan to look into, so the checks below must be skipped.
    if (c.index.empty()) {
      EXPECT_FALSE(plan.has_value());
      continue;
    }
    // ASSERT leaves the test at once, which keeps the lines below from dereferencing an empty
    // optional; later cases then do not run.
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->meta->Name(), c.index);
    EXPECT_EQ(plan->is_primary, c.index == "pk");
    EXPECT_EQ(plan->range.start, c.start);
    EXPECT_EQ(plan->range.end, c.end);
    // Inclusiveness has a meaning only where a bound exists, so it is compared just then.
    if (c.start) {
      EXPECT_EQ(plan->range.start_inclusive, c.start_inc);
    }
    if (c.end) {
      EXPECT_EQ(plan->range.end_inclusive, c.end_inc);
    }
  }
}

// A time index must take precedence as a primary one does, although by_kind is registered first
// and is bounded too.
TEST(QueryPlan, TimeIndexIsARowIndexToo) {
  QueryDb events("events", {Col(types::kInt64, "_id"), Col(types::kInt64, "Kind"), Col(types::kInt64, "TS")});
  events.MustIndex("by_kind", IndexType::kBTree, 1);
  events.MustIndex("ts", IndexType::kTime, 2);
  const ConditionPtr kind = Eq("Kind", std::uint64_t{1}, types::kInt64);
  const ConditionPtr ts = Gt("TS", std::uint64_t{5}, types::kInt64);

  std::optional<ScanPlan> plan = BuildScanPlan(*events.table, And(kind, ts));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->meta->Name(), "ts");
  EXPECT_TRUE(plan->is_primary);

  // With no bound on TS the row index offers no range, so the secondary index is chosen.
  plan = BuildScanPlan(*events.table, kind);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->meta->Name(), "by_kind");
  EXPECT_FALSE(plan->is_primary);
  // Finding the row index goes by its kind, not its place: by_kind comes first in the registry and
  // is passed over.
  EXPECT_EQ(FirstRowIndex(*events.table)->Name(), "ts");
}

// Encoding reports no errors; its result shows what happened. Short text is zero-filled to the
// column width and long text is cut, so 19 characters in a 16-byte column keep the first 16.
// BuildScanPlan, by contrast, leaves text that is too long as a filter.
TEST(QueryPlan, IndexKeys) {
  struct Case {
    types::FieldType type;
    ConditionValue value;
    Bytes want;
  };
  const Case cases[] = {
      {types::kInt8, std::uint8_t{7}, {7}},
      {types::kInt16, std::int16_t{-2}, {0xFF, 0xFE}},
      {types::kInt32, std::int32_t{-1}, {0xFF, 0xFF, 0xFF, 0xFF}},
      {types::kInt64, std::uint64_t{0x0102}, K(0x0102)},
      {types::kBytes16, std::string("ab"), Text("ab", 16)},
      {types::kBytes16, util::ToBytes("0123456789abcdefXYZ"), util::ToBytes("0123456789abcdef")},
      {types::kDynamic, std::string("d"), Text("d", 12)},
      {types::kInt64, std::int32_t{5}, Bytes(8, 0)},  // wrong kind: zeros
      {42, std::string("x"), Bytes{}},                // unknown code: empty
  };
  // EXPECT lets the remaining cases run after a mismatch, and the cast prints the type code as a
  // number.
  for (const Case& c : cases) EXPECT_EQ(EncodeIndexKey(c.type, c.value), c.want) << int(c.type);
}

}  // namespace
}  // namespace orvl::core
