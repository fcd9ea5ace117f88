// Queries: where clauses, ordering, offset and limit against a plain filter
// over every record, with and without a secondary index.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "model/model_fixture.h"
#include "model/records.h"

namespace orvl::DB {
namespace {

using testrec::Employee;
using testrec::PersonV3;

// Checks that a query gives the same records as plain C++ code run over every record. SetUp fills
// an employee table with predictable rows, deletes a few, and keeps what FindAll returns as the
// reference. The tests build queries with Where, OrderBy, Offset and Limit, run them with Find,
// and compare keys with a filtered or stably sorted copy of that reference. The parameterised
// tests run once without and once with secondary indexes, so an index must never change an answer.
// Two tests at the end use the person records for value kinds and for rows that lack a column.
const std::vector<std::string> kDepts = {"Eng", "Sales", "HR", "Fin", "Ops"};

class QueryTest : public ModelTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    // Opens the database first: Bind dereferences db_.
    ModelTest::SetUp();
    table_ = std::make_unique<Table<Employee>>(Bind<Employee>("employee"));
    // The indexes are created while the table is still empty, so the inserts and deletes below
    // have to keep them up to date.
    if (GetParam()) {
      // Secondary indexes on Age and Dept, as a program adds them.
      ASSERT_TRUE(table_->CoreTable()->CreateIndex("idx_age", page::IndexType::kBTree, {2}).ok());
      // Columns go by position with the key first: _id 0, Name 1, Age 2, Score 3, Dept 4.
      ASSERT_TRUE(table_->CoreTable()->CreateIndex("idx_dept", page::IndexType::kBTree, {4}).ok());
    }
    // A fixed seed gives the same scores in the indexed and the unindexed run; the standard fixes
    // this engine's output sequence.
    std::mt19937 rng(7);
    for (int i = 1; i <= 400; ++i) {
      Employee e;
      e.Name = "Emp" + std::to_string(i);
      // Ages cycle through 20 to 69, eight rows each before the deletes. Since 50 is a multiple of
      // the five departments, an age also fixes the department: 21 comes from i = 1, 51, 101 and
      // so on, which are all Sales.
      e.Age = i % 50 + 20;
      e.Score = static_cast<std::int64_t>(rng() % 1000);
      e.Dept = kDepts[static_cast<std::size_t>(i) % kDepts.size()];
      ASSERT_TRUE(table_->Insert(e).ok());
    }
    // The deletes leave gaps at ages 23, 20 and 21, so those ages keep seven rows and a query that
    // still finds a deleted row shows up.
    for (std::uint64_t key : {3u, 150u, 151u}) ASSERT_TRUE(table_->Delete(key).ok());
    auto all = table_->FindAll();
    ASSERT_TRUE(all.ok());
    all_ = std::move(*all);
    ASSERT_EQ(all_.size(), 397u);
  }

  std::vector<std::uint64_t> Keys(const std::vector<Employee>& v) {
    std::vector<std::uint64_t> k;
    for (const Employee& e : v) k.push_back(e.base.ID);
    return k;
  }

  // The keys of every record passing `keep`, in key order.
  std::vector<std::uint64_t> Filter(const std::function<bool(const Employee&)>& keep) {
    std::vector<Employee> out;
    std::copy_if(all_.begin(), all_.end(), std::back_inserter(out), keep);
    return Keys(out);
  }

  // Sorting drops the order in which the rows came, which may differ when an index is used, but
  // keeps duplicates, so a row returned twice still fails the comparison. A failed Find is
  // recorded here and then yields no keys.
  std::vector<std::uint64_t> Run(const Query<Employee>& q) {
    auto r = q.Find();
    EXPECT_TRUE(r.ok()) << r.status().message();
    std::vector<std::uint64_t> k = r.ok() ? Keys(*r) : std::vector<std::uint64_t>{};
    std::sort(k.begin(), k.end());
    return k;
  }

  std::unique_ptr<Table<Employee>> table_;
  // The reference records in key order. Filter and the stable sorts rely on that order, so tests
  // sort copies and leave this one alone.
  std::vector<Employee> all_;
};

TEST_P(QueryTest, WhereClausesAgreeWithAPlainFilter) {
  Table<Employee>& t = *table_;
  struct Case {
    Query<Employee> q;
    std::function<bool(const Employee&)> keep;
    const char* why;
  };
  // Each query is only built here and runs later, when Run calls Find. The predicate states what
  // the operator really does, even where the word suggests otherwise: "GT" with 25 must give the
  // eight rows of age 25, not the older ones.
  const std::vector<Case> cases = {
      {t.Where("Age", "=", 25), [](const Employee& e) { return e.Age == 25; }, "equality"},
      {t.Where("Age", "==", 25), [](const Employee& e) { return e.Age == 25; }, "=="},
      {t.Where("Age", "eq", 25u), [](const Employee& e) { return e.Age == 25; }, "eq, unsigned value"},
      {t.Where("Age", ">", 60), [](const Employee& e) { return e.Age > 60; }, ">"},
      {t.Where("Age", "gt", 60), [](const Employee& e) { return e.Age > 60; }, "gt"},
      {t.Where("Age", ">=", 60), [](const Employee& e) { return e.Age >= 60; }, ">="},
      {t.Where("Age", "gte", 60), [](const Employee& e) { return e.Age >= 60; }, "gte"},
      {t.Where("Age", "ge", 60), [](const Employee& e) { return e.Age >= 60; }, "ge"},
      {t.Where("Age", "<", 23), [](const Employee& e) { return e.Age < 23; }, "<"},
      {t.Where("Age", "lt", 23), [](const Employee& e) { return e.Age < 23; }, "lt"},
      {t.Where("Age", "<=", 23), [](const Employee& e) { return e.Age <= 23; }, "<="},
      {t.Where("Age", "lte", 23), [](const Employee& e) { return e.Age <= 23; }, "lte"},
      {t.Where("Age", "le", 23), [](const Employee& e) { return e.Age <= 23; }, "le"},
      {t.Where("Age", "!=", 30), [](const Employee& e) { return e.Age != 30; }, "!="},
      {t.Where("Age", "<>", 30), [](const Employee& e) { return e.Age != 30; }, "<>"},
      {t.Where("Age", ">=", 20).Where("Age", "<=", 25), [](const Employee& e) { return e.Age >= 20 && e.Age <= 25; },
       "two clauses on one column"},
      {t.Where("Dept", "=", "Eng").Where("Score", ">", 500),
       [](const Employee& e) { return e.Dept == "Eng" && e.Score > 500; }, "text padded to its column, and more"},
      {t.Where("Dept", "like", "S%"), [](const Employee& e) { return e.Dept == "Sales"; }, "like with a text"},
      {t.Where("Age", "like", 25), [](const Employee& e) { return e.Age == 25; }, "like with a number: equality"},
      {t.Where("Age", "GT", 25), [](const Employee& e) { return e.Age == 25; }, "capitals build an equality"},
      {t.Where("Dept", "LIKE", "S%"), [](const Employee&) { return false; }, "LIKE is an equality with the text"},
      {t.Where("Age", "ne", 25), [](const Employee& e) { return e.Age == 25; }, "unknown words build an equality"},
      {t.Where("_id", "<=", 10), [](const Employee& e) { return e.base.ID <= 10; }, "the key column"},
      {t.Where("ID", "=", 5), [](const Employee&) { return false; }, "a field name whose column is _id passes nothing"},
      {t.Where("ID", "!=", 5), [](const Employee&) { return true; }, "and != passes every row"},
      {t.Where("Age", "=", 25.0), [](const Employee& e) { return e.Age == 25; }, "a float value"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.q), Filter(c.keep)) << c.why;
}

TEST_P(QueryTest, OrderOffsetAndLimitCutTheOrderedResult) {
  // Age, then key: a total order the oracle can follow.
  std::vector<Employee> sorted = all_;
  // A stable sort by age alone keeps equal ages in key order, which matches
  // OrderBy("Age").OrderBy("_id"). The first ten are the seven rows of age 20 (50, 100, 200 up to
  // 400), then keys 1, 51 and 101.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Employee& a, const Employee& b) { return a.Age < b.Age; });
  std::vector<Employee> desc = all_;
  std::stable_sort(desc.begin(), desc.end(), [](const Employee& a, const Employee& b) { return a.Age > b.Age; });

  auto asc10 = table_->OrderBy("Age").OrderBy("_id").Limit(10).Find();
  ASSERT_TRUE(asc10.ok());
  EXPECT_EQ(Keys(*asc10), Keys({sorted.begin(), sorted.begin() + 10}));

  // This page straddles two ages: position 100 is the last row of age 32, key 362, and the next
  // four are age 33, keys 13, 63, 113 and 163.
  auto page = table_->OrderBy("Age").OrderBy("_id").Offset(100).Limit(5).Find();
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(Keys(*page), Keys({sorted.begin() + 100, sorted.begin() + 105}));

  // Without a second sort column the order among equal ages is left open, so only the age is
  // compared. Eight rows have the top age of 69, enough to fill the limit of five.
  auto top = table_->OrderBy("Age", true).Limit(5).Find();
  ASSERT_TRUE(top.ok());
  ASSERT_EQ(top->size(), 5u);
  for (const Employee& e : *top) EXPECT_EQ(e.Age, desc.front().Age) << "descending: the largest first";

  // The clause must apply before the offset: positions 3 to 6 are counted among the 80 HR rows,
  // not the whole table. Equal scores fall back to key order.
  auto filtered = table_->Where("Dept", "=", "HR").OrderBy("Score", true).OrderBy("_id").Offset(3).Limit(4).Find();
  ASSERT_TRUE(filtered.ok());
  std::vector<Employee> hr;
  std::copy_if(all_.begin(), all_.end(), std::back_inserter(hr), [](const Employee& e) { return e.Dept == "HR"; });
  std::stable_sort(hr.begin(), hr.end(), [](const Employee& a, const Employee& b) { return a.Score > b.Score; });
  EXPECT_EQ(Keys(*filtered), Keys({hr.begin() + 3, hr.begin() + 7}));

  // A limit of 0 means no limit, not an empty result.
  auto uncut = table_->Query().Limit(0).Offset(0).Find();
  ASSERT_TRUE(uncut.ok());
  EXPECT_EQ(uncut->size(), all_.size());
  // An offset beyond the last row is a successful, empty result.
  auto past_end = table_->Query().Offset(1000).Find();
  ASSERT_TRUE(past_end.ok());
  EXPECT_TRUE(past_end->empty());
}

TEST_P(QueryTest, AQueryRunsAgainAndSurvivesItsTable) {
  Query<Employee> q = table_->Where("Age", "=", 21);
  // Only the Table object goes away; the database stays open, and the query must still be able to
  // run without the table it was built from.
  table_.reset();
  const std::vector<std::uint64_t> first = Run(q);
  EXPECT_EQ(first, Filter([](const Employee& e) { return e.Age == 21; }));
  // Running a query must not use up its clauses or its position.
  EXPECT_EQ(Run(q), first);
}

TEST_P(QueryTest, AResultReadInPlaceInALoopHoldsItsRecords) {
  // The result of Find is a temporary: the loop must iterate records that
  // live as long as it does.
  std::vector<std::uint64_t> looped;
  // Before C++23 a range-for extends the life of only the object its range expression yields, so
  // dereferencing the temporary result must not give a reference into it.
  for (const Employee& e : *table_->OrderBy("Score").OrderBy("_id").Find()) looped.push_back(e.base.ID);
  std::vector<Employee> sorted = all_;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Employee& a, const Employee& b) { return a.Score < b.Score; });
  EXPECT_EQ(looped, Keys(sorted));
  std::size_t names = 0;
  // The same holds for value(). Reading each name touches the record's own string memory, and each
  // of the seven matches adds one.
  for (const Employee& e : table_->Where("Age", "=", 21).Find().value()) names += e.Name.rfind("Emp", 0) == 0;
  EXPECT_EQ(names, Filter([](const Employee& e) { return e.Age == 21; }).size());
}

INSTANTIATE_TEST_SUITE_P(Indexes, QueryTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "WithIndexes" : "NoIndexes"; });

TEST_F(ModelTest, SignedColumnsCompareAtTheirWidthWhateverTheValuesKind) {
  Table<PersonV3> t = Bind<PersonV3>("person");
  for (std::int32_t score : {95, 88, 90, 12}) {
    PersonV3 p;
    p.Score = score;
    ASSERT_TRUE(t.Insert(p).ok());
  }
  // The same bound as int, unsigned, 8-bit and 64-bit integer against a 32-bit column. Each must
  // pass 95 and 90 and reject 88 and 12.
  for (auto q : {t.Where("Score", ">=", 90), t.Where("Score", ">=", 90u), t.Where("Score", ">=", std::int8_t{90}),
                 t.Where("Score", ">=", 90ll)}) {
    auto r = q.Find();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->size(), 2u);
  }
}

TEST_F(ModelTest, ClausesOnAColumnOlderRowsLackPassOnlyNewerRows) {
  Table<testrec::PersonV1> v1 = Bind<testrec::PersonV1>("person");
  testrec::PersonV1 old;
  old.Name = "old";
  ASSERT_TRUE(v1.Insert(old).ok());
  // Binding the newer type to the same table adds City and Score; the row already stored has
  // neither.
  Table<PersonV3> v3 = Bind<PersonV3>("person");
  PersonV3 p;
  p.Name = "new";
  p.City = "Beijing";
  ASSERT_TRUE(v3.Insert(p).ok());
  // Zero is the telling value: the new row really stores 0, and if the old row's absent Score were
  // compared as 0, two rows would pass.
  auto r = v3.Where("Score", "=", 0).Find();
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].Name, "new");
  auto c = v3.Where("City", "=", "Beijing").Find();
  ASSERT_TRUE(c.ok());
  ASSERT_EQ(c->size(), 1u);
  // The old row is still in the table; the clauses merely passed it over.
  auto count = v3.Count();
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 2);
}

}  // namespace
}  // namespace orvl::DB
