// What a scan allocates: a full scan that tests every row against a
// condition allocates for the run and its pages, not for the rows it turns
// away, whatever the operator, and a count allocates nothing for the rows
// it counts. Allocations are counted through operator new (mem_stats).
#include <gtest/gtest.h>

#include "DB/core/query.h"
#include "core/query_fixture.h"
#include "demo/common/mem_stats.h"

namespace orvl::core {
namespace {

using page::IndexType;
using testing::Col;
using testing::QueryDb;
using testing::Str;
using testing::U64;

std::uint64_t Allocated() { return common::ReadMemStats().total_alloc; }

TEST(ScanAllocations, RowsTurnedAwayOrCountedCostNoAllocation) {
  QueryDb t("alloc", {Col(types::kInt64, "_id"), Col(types::kInt64, "Age"), Col(types::kInt16, "T"),
                      Col(types::kBytes32, "Name")});
  t.MustIndex("pk", IndexType::kPrimary, 0);
  constexpr std::uint64_t kRows = 20000;
  for (std::uint64_t id = 1; id <= kRows; ++id) {
    t.Insert({U64("Age", id % 50), {"T", static_cast<std::int16_t>(id % 7)}, Str("Name", "a longer name, row " + std::to_string(id))});
  }
  struct Case {
    const char* why;
    ConditionPtr cond;
    std::int64_t count;
  } cases[] = {
      {"Eq on an integer", Eq("Age", std::uint64_t{99}, types::kInt64), 0},
      {"Lt on a signed column", Lt("T", std::int16_t{-1}, types::kInt16), static_cast<std::int64_t>(kRows)},
      {"Eq on a byte column", Eq("Name", std::string("nobody"), types::kBytes32), 0},
      {"Like", Like("Name", "%x%"), 0},
      {"Like without case", std::make_shared<LikeCondition>("Name", "%X%", false), 0},
      {"And of Not", And(Not(Eq("Age", std::uint64_t{1}, types::kInt64)), Gt("Age", std::uint64_t{60}, types::kInt64)),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Query q(*t.table);
    q.Where(c.cond);
    // What the run itself needs (its plan, a page buffer, the list of pages),
    // far less than the smallest allocation for every row would take.
    const std::uint64_t bound = 4 * kRows;
    std::uint64_t before = Allocated();
    const util::Result<std::vector<Row>> rows = q.Find();
    ASSERT_TRUE(rows.ok());
    if (c.count == 0) {
      EXPECT_TRUE(rows->empty());
      EXPECT_LT(Allocated() - before, bound);
    }
    before = Allocated();
    const QueryCount n = q.Count();
    ASSERT_TRUE(n.status.ok());
    EXPECT_EQ(n.count, c.count);
    EXPECT_LT(Allocated() - before, bound);
  }
}

}  // namespace
}  // namespace orvl::core
