#include "DB/core/query.h"

#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <random>

#include "DB/core/row_id_resolver.h"
#include "core/query_fixture.h"
#include "testutil/must.h"

namespace orvl::core {

using testutil::Must;

namespace {

using page::IndexType;
using testing::Col;
using testing::QueryDb;
using testing::Str;
using testing::U64;
using types::FieldValue;

std::uint64_t IdOf(const Row& r) { return std::get<std::uint64_t>(*FindFieldValue(r, "_id")); }

std::vector<std::uint64_t> Ids(const std::vector<Row>& rows) {
  std::vector<std::uint64_t> ids;
  for (const Row& r : rows) ids.push_back(IdOf(r));
  return ids;
}

std::vector<Row> MustFind(const Query& q) {
  util::Result<std::vector<Row>> r = q.Find();
  EXPECT_TRUE(r.ok()) << r.status().message();
  return r.ok() ? *r : std::vector<Row>{};
}

// The rows of a full walk of the table's data pages that pass `cond`, in
// page order: what any plan must agree with.
std::vector<Row> Oracle(const Table& t, const ConditionPtr& cond) {
  const IndexMeta* meta = FirstRowIndex(t);
  index::IndexHandler* h = index::Compose().GetHandler(meta->index_type);
  std::vector<Row> out;
  for (page::PageId dp : Must(h->GetDataPageIDs(t.handle(), meta->entry_page))) {
    for (const util::Bytes& stored : Must(h->ReadDataPageRows(t.handle(), dp))) {
      const util::ByteView row = util::ByteView(stored).subspan(8);
      if (!cond || cond->Match(row, t.schema())) out.push_back(t.DeserializeRow(row));
    }
  }
  return out;
}

// t: _id, A int64, S int16, N 16 bytes, P int32 and TS int64; S and P hold
// negative values. Rows live in a Primary index on _id or in a Time index
// on TS; either index keys the table's first column, so the two swap
// places. A, S, N and P have key indexes, one of them a compose index.
struct RandomTable : QueryDb {
  static std::vector<types::FieldInfo> Columns(IndexType row_kind) {
    std::vector<types::FieldInfo> cols = {Col(types::kInt64, "_id"), Col(types::kInt64, "A"),
                                          Col(types::kInt16, "S"),   Col(types::kBytes16, "N"),
                                          Col(types::kInt32, "P"),   Col(types::kInt64, "TS")};
    if (row_kind == IndexType::kTime) std::swap(cols.front(), cols.back());
    return cols;
  }

  RandomTable(IndexType row_kind, std::uint32_t seed) : QueryDb("t", Columns(row_kind)), rng(seed) {
    MustIndex("by_a", IndexType::kBTree, 1);
    MustIndex(row_kind == IndexType::kTime ? "ts" : "pk", row_kind, 0);
    MustIndex("by_s", IndexType::kCompose, 2);
    MustIndex("by_n", IndexType::kString, 3);
    MustIndex("by_p", IndexType::kBTree, 4);
    for (int i = 0; i < 400; ++i) {
      Insert({U64("_id", last_pk + 1),
              U64("A", Pick(0, 40)),
              {"S", static_cast<std::int16_t>(Pick(0, 40) - 20)},
              Str("N", kNames[Pick(0, 5)]),
              {"P", static_cast<std::int32_t>(Pick(0, 100)) - 50},
              U64("TS", 1000 + Pick(0, 300))});
    }
  }

  std::uint64_t Pick(std::uint64_t lo, std::uint64_t hi) { return std::uniform_int_distribution<std::uint64_t>(lo, hi - 1)(rng); }

  ConditionPtr Comparison() {
    using Op = ConditionPtr (*)(std::string, ConditionValue, types::FieldType);
    static constexpr Op kOps[] = {Eq, Gt, Ge, Lt, Le};
    const Op op = kOps[Pick(0, 5)];
    switch (Pick(0, 7)) {
      case 0: return op("A", Pick(0, 45), types::kInt64);
      case 1: return op("S", static_cast<std::int16_t>(Pick(0, 44) - 22), types::kInt16);
      case 2: return op("_id", Pick(0, 420), types::kInt64);
      case 3: return op("P", static_cast<std::int32_t>(Pick(0, 100)) - 50, types::kInt32);
      case 4: return op("TS", 1000 + Pick(0, 310), types::kInt64);
      case 5: return op("N", std::string(kNames[Pick(0, 6)]), types::kBytes16);
      default: return Eq("A", static_cast<std::int32_t>(Pick(0, 40)), types::kInt64);  // a kind the column lacks
    }
  }

  ConditionPtr Term() {
    switch (Pick(0, 8)) {
      case 0: return Not(Comparison());
      case 1: return Like("N", Pick(0, 2) ? "b%" : "%o%");
      default: return Comparison();
    }
  }

  ConditionPtr RandomCondition() {
    if (Pick(0, 10) == 0) return nullptr;
    std::vector<ConditionPtr> terms;
    for (std::uint64_t n = Pick(1, 4); n > 0; --n) terms.push_back(Term());
    if (terms.size() == 1 && Pick(0, 2)) return terms[0];
    if (Pick(0, 4) == 0) return And(And(terms[0]), And(std::vector<ConditionPtr>(terms.begin() + 1, terms.end())));
    return And(std::move(terms));
  }

  static constexpr const char* kNames[] = {"bob", "alice", "bo", "carol", "dave", "nobody"};
  std::mt19937 rng;
};

// Sorts `rows` as an ordering (col ascending or descending, then _id
// ascending) does, and cuts them by offset and limit.
std::vector<Row> Expected(std::vector<Row> rows, const std::string& col, bool desc, std::int64_t offset,
                          std::int64_t limit) {
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    const int c = CompareFieldValues(*FindFieldValue(a, col), *FindFieldValue(b, col));
    if (c != 0) return desc ? c > 0 : c < 0;
    return IdOf(a) < IdOf(b);
  });
  const std::size_t from = std::min<std::size_t>(rows.size(), std::max<std::int64_t>(offset, 0));
  std::size_t to = rows.size();
  if (limit > 0) to = std::min<std::size_t>(to, from + limit);
  return std::vector<Row>(rows.begin() + from, rows.begin() + to);
}

class IndexAgreesWithFullScan : public ::testing::TestWithParam<IndexType> {};

TEST_P(IndexAgreesWithFullScan, RandomConditionsOrdersOffsetsAndLimits) {
  RandomTable t(GetParam(), 7 + static_cast<std::uint32_t>(GetParam()));
  const char* kCols[] = {"A", "S", "P", "_id", "TS", "N"};
  int planned = 0;
  for (int iter = 0; iter < 300; ++iter) {
    const ConditionPtr cond = t.RandomCondition();
    const std::string col = kCols[t.Pick(0, 6)];
    const bool desc = t.Pick(0, 2);
    const std::int64_t offset = t.Pick(0, 3) ? 0 : static_cast<std::int64_t>(t.Pick(0, 30)) - 2;
    const std::int64_t limit = t.Pick(0, 3) ? 0 : static_cast<std::int64_t>(t.Pick(0, 30)) - 2;
    SCOPED_TRACE(::testing::Message() << "iteration " << iter << " order " << col << (desc ? " desc" : ""));
    if (BuildScanPlan(*t.table, cond)) ++planned;

    const std::vector<Row> all = Oracle(*t.table, cond);

    // Without an ordering: the same rows, in some order; offset and limit
    // change only how many.
    Query plain(*t.table);
    plain.Where(cond);
    std::vector<std::uint64_t> got = Ids(MustFind(plain));
    std::vector<std::uint64_t> want = Ids(all);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    plain.Offset(offset).Limit(limit);
    const std::size_t cut = Expected(all, "_id", false, offset, limit).size();
    EXPECT_EQ(MustFind(plain).size(), cut);
    QueryCount n = plain.Count();
    EXPECT_TRUE(n.status.ok());
    EXPECT_EQ(n.count, static_cast<std::int64_t>(cut));

    // A total ordering: exactly the same rows in the same order.
    Query ordered(*t.table);
    ordered.Where(cond).OrderBy(col, desc).OrderBy("_id").Offset(offset).Limit(limit);
    EXPECT_EQ(MustFind(ordered), Expected(all, col, desc, offset, limit));
    EXPECT_EQ(ordered.Count().count, static_cast<std::int64_t>(cut));

    // One ordering column, which may be walked in index order: the same
    // sequence of values, negative ones of the signed columns included.
    Query single(*t.table);
    single.Where(cond).OrderBy(col, desc).Offset(offset).Limit(limit);
    std::vector<types::Value> got_values, want_values;
    for (const Row& r : MustFind(single)) got_values.push_back(*FindFieldValue(r, col));
    for (const Row& r : Expected(all, col, desc, offset, limit)) want_values.push_back(*FindFieldValue(r, col));
    EXPECT_EQ(got_values, want_values);
  }
  EXPECT_GT(planned, 100);  // most queries go through an index
}

INSTANTIATE_TEST_SUITE_P(RowIndexes, IndexAgreesWithFullScan,
                         ::testing::Values(IndexType::kPrimary, IndexType::kTime));

// items: _id, Age int64 (BTree), Temp int16 (BTree), with a Primary index.
struct Items : QueryDb {
  Items() : QueryDb("items", {Col(types::kInt64, "_id"), Col(types::kInt64, "Age"), Col(types::kInt16, "Temp")}) {
    MustIndex("pk", IndexType::kPrimary, 0);
    MustIndex("by_age", IndexType::kBTree, 1);
    MustIndex("by_temp", IndexType::kBTree, 2);
    for (std::uint64_t i = 0; i < 200; ++i) {
      Insert({U64("Age", i % 20), {"Temp", static_cast<std::int16_t>(static_cast<int>(i % 7) - 3)}});
    }
  }
};

TEST(Query, WithoutConditionEveryRowInPageOrder) {
  Items t;
  std::vector<std::uint64_t> want(200);
  std::iota(want.begin(), want.end(), 1);
  EXPECT_EQ(Ids(MustFind(Query(*t.table))), want);
  QueryCount n = Query(*t.table).Count();
  EXPECT_TRUE(n.status.ok());
  EXPECT_EQ(n.count, 200);
}

TEST(Query, OffsetsAndLimits) {
  Items t;
  const ConditionPtr all_ages = Ge("Age", std::uint64_t{0}, types::kInt64);
  struct Case {
    const char* why;
    ConditionPtr cond;
    bool sorted;
    std::int64_t offset, limit;
    std::vector<std::uint64_t> want_first;  // the ids handed out first
    std::size_t want_size;
  };
  const Case cases[] = {
      {"streamed, limit and offset 0 hand out all", nullptr, false, 0, 0, {1, 2, 3}, 200},
      {"streamed, negative values hand out all", nullptr, false, -5, -1, {1, 2, 3}, 200},
      {"sorted, negative values hand out all", nullptr, true, -5, -1, {200, 199, 198}, 200},
      {"streamed offset past the end", nullptr, false, 200, 0, {}, 0},
      {"sorted offset past the end", nullptr, true, 500, 3, {}, 0},
      {"sorted offset at the end", nullptr, true, 200, 0, {}, 0},
      {"sorted: the 101st to the 105th row", nullptr, true, 100, 5, {100, 99, 98, 97, 96}, 5},
      {"streamed: the 101st to the 105th row", nullptr, false, 100, 5, {101, 102, 103, 104, 105}, 5},
      {"index range, offset and limit", all_ages, false, 10, 3, {}, 3},
      {"limit larger than the rows", nullptr, false, 198, 50, {199, 200}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Query q(*t.table);
    q.Where(c.cond).Offset(c.offset).Limit(c.limit);
    if (c.sorted) q.OrderBy("_id", true).OrderBy("Age");
    const std::vector<std::uint64_t> ids = Ids(MustFind(q));
    EXPECT_EQ(ids.size(), c.want_size);
    for (std::size_t i = 0; i < c.want_first.size() && i < ids.size(); ++i) EXPECT_EQ(ids[i], c.want_first[i]);
    QueryCount n = q.Count();
    EXPECT_TRUE(n.status.ok());
    EXPECT_EQ(n.count, static_cast<std::int64_t>(c.want_size));
  }
}

TEST(Query, ScanStopsWhenTheCallbackSaysSo) {
  Items t;
  for (bool sorted : {false, true}) {
    for (const ConditionPtr& cond : {ConditionPtr{}, Lt("Age", std::uint64_t{10}, types::kInt64)}) {
      Query q(*t.table);
      q.Where(cond);
      if (sorted) q.OrderBy("Temp");
      int seen = 0;
      EXPECT_TRUE(q.Scan([&](Row) { return ++seen < 3; }).ok());
      EXPECT_EQ(seen, 3);
    }
  }
}

TEST(Query, AnOrderingOnASignedIndexedColumnIsTheSignedOrder) {
  Items t;
  const auto temps = [&](Query& q) {
    std::vector<std::int16_t> out;
    for (const Row& r : MustFind(q)) out.push_back(std::get<std::int16_t>(*FindFieldValue(r, "Temp")));
    return out;
  };
  // Temp's index keys put negative values after the positive ones (key order
  // is unsigned); the ordering is signed whether or not the index is used.
  for (const ConditionPtr& cond : {Le("Temp", std::int16_t{-1}, types::kInt16), ConditionPtr{}}) {
    for (const bool desc : {false, true}) {
      Query q(*t.table);
      q.Where(cond).OrderBy("Temp", desc).Limit(60);
      const std::vector<std::int16_t> got = temps(q);
      ASSERT_EQ(got.size(), 60u);
      EXPECT_EQ(got.front(), desc ? 3 : -3) << (cond ? "index plan" : "full scan");
      if (desc) {
        EXPECT_TRUE(std::is_sorted(got.rbegin(), got.rend()));
      } else {
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
      }
    }
  }
  // Inside the range of -3 up to the key of -1 only -3, -2 and -1 lie.
  Query range(*t.table);
  range.Where(Ge("Temp", std::int16_t{-3}, types::kInt16)).OrderBy("Temp", true);
  const std::vector<std::int16_t> got = temps(range);
  EXPECT_TRUE(std::is_sorted(got.rbegin(), got.rend()));
  EXPECT_EQ(got.front(), -1);
  EXPECT_EQ(got.back(), -3);
}

TEST(Query, OneOrderingOnAnUnsignedPlannedColumnUsesIndexOrder) {
  Items t;
  // Equal keys come in row-id order, walked backward when descending; an
  // in-memory stable sort would keep them ascending.
  for (const bool desc : {false, true}) {
    Query q(*t.table);
    q.Where(Ge("Age", std::uint64_t{5}, types::kInt64)).OrderBy("Age", desc).Limit(2);
    const std::vector<Row> rows = MustFind(q);
    ASSERT_EQ(rows.size(), 2u);
    const std::uint64_t age = desc ? 19 : 5;
    EXPECT_EQ(std::get<std::uint64_t>(*FindFieldValue(rows[0], "Age")), age);
    EXPECT_EQ(std::get<std::uint64_t>(*FindFieldValue(rows[1], "Age")), age);
    EXPECT_EQ(Ids(rows), desc ? (std::vector<std::uint64_t>{200, 180}) : (std::vector<std::uint64_t>{6, 26}));
  }
}

TEST(Query, InMemorySortIsStableAndPlacesRowsWithoutTheColumnFirst) {
  QueryDb t("evolving", {Col(types::kInt64, "_id"), Col(types::kInt64, "G")});
  t.MustIndex("pk", IndexType::kPrimary, 0);
  t.Insert({U64("G", 2)});  // 1
  t.Insert({U64("G", 1)});  // 2
  ASSERT_TRUE(t.table->AddField(Col(types::kInt64, "H")).ok());
  t.Insert({U64("G", 2), U64("H", 5)});  // 3
  t.Insert({U64("G", 1), U64("H", 9)});  // 4
  t.Insert({U64("G", 2), U64("H", 1)});  // 5
  const auto ids = [&](std::vector<SortField> order) {
    Query q(*t.table);
    for (const SortField& f : order) q.OrderBy(f.field, f.descending);
    return Ids(MustFind(q));
  };
  using V = std::vector<std::uint64_t>;
  EXPECT_EQ(ids({{"H"}}), (V{1, 2, 5, 3, 4}));              // rows 1 and 2 lack H
  EXPECT_EQ(ids({{"H", true}}), (V{4, 3, 5, 1, 2}));        // and come last descending
  EXPECT_EQ(ids({{"G"}}), (V{2, 4, 1, 3, 5}));              // ties keep scan order
  EXPECT_EQ(ids({{"G", true}, {"H"}}), (V{1, 5, 3, 2, 4}));
  EXPECT_EQ(ids({{"never"}, {"G"}}), (V{2, 4, 1, 3, 5}));   // unknown columns are passed over
  EXPECT_EQ(ids({{"never"}}), (V{1, 2, 3, 4, 5}));
  // Top-k keeps the same answer as a full sort.
  Query top(*t.table);
  top.OrderBy("G").OrderBy("H", true).Offset(1).Limit(2);
  EXPECT_EQ(Ids(MustFind(top)), (V{2, 3}));  // of 4, 2, 3, 5, 1
}

TEST(Query, TableWithoutRowIndexHasNoRows) {
  QueryDb t("keys_only", {Col(types::kInt64, "_id"), Col(types::kInt64, "A")});
  t.MustIndex("by_a", IndexType::kBTree, 1);
  t.Insert({U64("A", 1)});
  for (const ConditionPtr& cond : {ConditionPtr{}, Eq("A", std::uint64_t{1}, types::kInt64)}) {
    Query q(*t.table);
    q.Where(cond);
    EXPECT_TRUE(MustFind(q).empty());
    QueryCount n = q.Count();
    EXPECT_TRUE(n.status.ok());
    EXPECT_EQ(n.count, 0);
  }
}

TEST(Query, CountWithoutConditionAgreesWithTheStoredRowCount) {
  Items t;  // 200 rows
  ASSERT_TRUE(t.table->DeleteRow("pk", util::U64ToBE(5)).ok());
  ASSERT_FALSE(t.table->DeleteRow("pk", util::U64ToBE(5)).ok());  // already gone: no change
  ASSERT_TRUE(t.table->DeleteRow("by_age", util::U64ToBE(7)).ok());
  struct Case {
    const char* why;
    std::int64_t offset, limit, want;
  };
  const Case cases[] = {
      {"every row", 0, 0, 198},
      {"limit below", 0, 10, 10},
      {"offset", 190, 0, 8},
      {"offset past the end", 500, 0, 0},
      {"offset and limit", 195, 10, 3},
      {"negative ones mean none", -4, -1, 198},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Query q(*t.table);
    q.Offset(c.offset).Limit(c.limit).OrderBy("Age");
    const QueryCount n = q.Count();
    EXPECT_TRUE(n.status.ok());
    EXPECT_EQ(n.count, c.want);
    EXPECT_EQ(t.table->TotalRows(), 198u);
    // The rows a run hands out agree.
    EXPECT_EQ(static_cast<std::int64_t>(MustFind(q).size()), c.want);
  }
}

// Ordering without condition by a column with a key index, limited: the
// index is walked, and the answer is the sort's, ties in scan order
// included, also after updates put rows at the end of their key's run.
TEST(Query, LimitedOrderingWalksTheKeyIndexWithTheSortsAnswer) {
  QueryDb t("walk", {Col(types::kInt64, "_id"), Col(types::kInt64, "Age"), Col(types::kBytes16, "Name"),
                     Col(types::kInt16, "Temp"), Col(types::kBytes128, "Pad")});
  t.MustIndex("pk", IndexType::kPrimary, 0);
  t.MustIndex("by_age", IndexType::kBTree, 1);
  t.MustIndex("by_name", IndexType::kString, 2);
  t.MustIndex("by_temp", IndexType::kBTree, 3);
  std::mt19937 rng(11);
  const auto row = [&](std::uint64_t id) {
    return std::vector<FieldValue>{U64("_id", id), U64("Age", rng() % 40), Str("Name", "n" + std::to_string(rng() % 30)),
                                   {"Temp", static_cast<std::int16_t>(static_cast<int>(rng() % 9) - 4)}};
  };
  for (std::uint64_t id = 1; id <= 3000; ++id) t.Insert(row(id));
  // Updates move a row's key entry to the end of its new key's run, so runs
  // are no longer in row id order; deletes leave gaps.
  for (int i = 0; i < 400; ++i) {
    const std::uint64_t id = 1 + rng() % 3000;
    ASSERT_TRUE(t.table->UpdateRow("pk", util::U64ToBE(id), row(id)).ok());
  }
  for (std::uint64_t id = 10; id <= 3000; id += 37) (void)t.table->DeleteRow("pk", util::U64ToBE(id));

  const std::vector<Row> all = Oracle(*t.table, nullptr);
  std::size_t full_scan_reads = 0;
  {
    Query q(*t.table);
    t.db.handle->ResetCounters();
    (void)MustFind(q);
    full_scan_reads = t.db.handle->reads;
  }
  for (const char* col : {"Age", "Name", "Temp"}) {
    for (bool desc : {false, true}) {
      for (auto [offset, limit] : {std::pair<std::int64_t, std::int64_t>{0, 1}, {0, 10}, {3, 7}, {60, 25}, {2980, 50}}) {
        SCOPED_TRACE(::testing::Message() << col << (desc ? " desc" : "") << " offset " << offset << " limit " << limit);
        Query q(*t.table);
        q.OrderBy(col, desc).Offset(offset).Limit(limit);
        t.db.handle->ResetCounters();
        EXPECT_EQ(Ids(MustFind(q)), Ids(Expected(all, col, desc, offset, limit)));
        // Unsigned key order matches the sort's order for Age and Name
        // only; Temp is sorted signed, from a whole scan. The 85 rows of the
        // longest case lie on about half the data pages, so the bound is
        // two thirds of a scan: a walk that read the whole table exceeds it.
        if (std::string(col) != "Temp" && offset < 100) {
          EXPECT_LT(t.db.handle->reads * 3, full_scan_reads * 2);
        }
      }
    }
  }
}

// A run of equal keys longer than a leaf: its first rows in scan order are
// the sort's answer, found in the table's first pages when they hold them
// (the largest Age below), else by walking the run (the smallest, whose rows
// all lie behind the first pages). Updates into the run put their entries
// at its end while the rows stay where they were in scan order.
TEST(Query, LimitedOrderingOfALongRunAnswersAsTheSort) {
  QueryDb t("long", {Col(types::kInt64, "_id"), Col(types::kInt64, "Age"), Col(types::kBytes128, "Pad")});
  t.MustIndex("pk", IndexType::kPrimary, 0);
  t.MustIndex("by_age", IndexType::kBTree, 1);
  const auto row = [](std::uint64_t id, std::uint64_t age) {
    return std::vector<FieldValue>{U64("_id", id), U64("Age", age), Str("Pad", "p" + std::to_string(id))};
  };
  for (std::uint64_t id = 1; id <= 4000; ++id) t.Insert(row(id, id <= 2000 ? 5 : 1));
  std::mt19937 rng(4);
  for (int i = 0; i < 300; ++i) {
    const std::uint64_t id = 1 + rng() % 4000;
    ASSERT_TRUE(t.table->UpdateRow("pk", util::U64ToBE(id), row(id, rng() % 3 == 0 ? 1 : 5)).ok());
  }
  for (std::uint64_t id = 3; id <= 4000; id += 41) (void)t.table->DeleteRow("pk", util::U64ToBE(id));

  const std::vector<Row> all = Oracle(*t.table, nullptr);
  for (bool desc : {false, true}) {
    for (auto [offset, limit] : {std::pair<std::int64_t, std::int64_t>{0, 1}, {0, 10}, {7, 20}, {300, 40}, {0, 900},
                                 {1900, 30}}) {
      SCOPED_TRACE(::testing::Message() << (desc ? "desc" : "asc") << " offset " << offset << " limit " << limit);
      Query q(*t.table);
      q.OrderBy("Age", desc).Offset(offset).Limit(limit);
      EXPECT_EQ(Ids(MustFind(q)), Ids(Expected(all, "Age", desc, offset, limit)));
    }
  }
}

// An update of a row written under an older schema version that no longer
// fits its page moves the row, so scan order is no longer row id order,
// and ties on the ordering column are handed out in scan order. Limited
// orderings, over short runs of equal keys and over one longer than a leaf,
// answer as a stable sort of the rows in scan order; also once the first
// version is made active again, with the moved rows left where they went.
TEST(Query, LimitedOrderingAfterASchemaChangeMovedRowsAnswersAsTheSort) {
  const std::vector<types::FieldInfo> cols = {Col(types::kInt64, "_id"), Col(types::kInt64, "Age"),
                                              Col(types::kInt64, "Run"), Col(types::kBytes16, "Name"),
                                              Col(types::kBytes128, "Pad")};
  const struct {
    const char* why;
    bool first_version_again;
  } cases[] = {
      {"a column added, old rows moved by updates", false},
      {"then the first version active again", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    QueryDb t("moved", cols);
    t.MustIndex("pk", IndexType::kPrimary, 0);
    t.MustIndex("by_age", IndexType::kBTree, 1);
    t.MustIndex("by_run", IndexType::kBTree, 2);
    t.MustIndex("by_name", IndexType::kString, 3);
    std::mt19937 rng(23);
    // Run holds 5 in the first 2000 rows and 1 in the rest: runs longer
    // than a leaf, one of whose first rows lie in the first pages.
    const auto row = [&](std::uint64_t id, bool run_five) {
      return std::vector<FieldValue>{U64("_id", id), U64("Age", rng() % 40), U64("Run", run_five ? 5 : 1),
                                     Str("Name", "n" + std::to_string(rng() % 30))};
    };
    for (std::uint64_t id = 1; id <= 4000; ++id) t.Insert(row(id, id <= 2000));
    ASSERT_TRUE(t.table->AddField(Col(types::kBytes128, "Extra")).ok());
    for (int i = 0; i < 300; ++i) {
      const std::uint64_t id = 1 + rng() % 4000;
      std::vector<FieldValue> next = row(id, rng() % 3 != 0);
      next.push_back(Str("Extra", "x"));
      ASSERT_TRUE(t.table->UpdateRow("pk", util::U64ToBE(id), next).ok());
    }
    if (c.first_version_again) {
      ASSERT_TRUE(t.table->SetLiveColumns(cols).ok());
      ASSERT_EQ(t.table->schema().active_version(), t.table->schema().versions().front().version);
    }

    const std::vector<Row> all = Oracle(*t.table, nullptr);
    const std::vector<std::uint64_t> scan = Ids(all);
    ASSERT_FALSE(std::is_sorted(scan.begin(), scan.end())) << "no update moved a row";
    for (const char* col : {"Age", "Run", "Name"}) {
      for (bool desc : {false, true}) {
        std::vector<Row> sorted = all;
        std::stable_sort(sorted.begin(), sorted.end(), [&](const Row& a, const Row& b) {
          const int cmp = CompareFieldValues(*FindFieldValue(a, col), *FindFieldValue(b, col));
          return desc ? cmp > 0 : cmp < 0;
        });
        const std::vector<std::uint64_t> want_all = Ids(sorted);
        for (auto [offset, limit] : {std::pair<std::int64_t, std::int64_t>{0, 1}, {0, 10}, {3, 7}, {60, 25},
                                     {0, 900}, {1900, 30}}) {
          SCOPED_TRACE(::testing::Message() << col << (desc ? " desc" : "") << " offset " << offset << " limit " << limit);
          Query q(*t.table);
          q.OrderBy(col, desc).Offset(offset).Limit(limit);
          const auto from = want_all.begin() + offset;
          EXPECT_EQ(Ids(MustFind(q)), std::vector<std::uint64_t>(from, from + limit));
        }
      }
    }
  }
}

TEST(Query, FullScanReportsADataPageItCannotRead) {
  Items t;
  const IndexMeta* pk = FirstRowIndex(*t.table);
  const std::vector<page::PageId> pages =
      Must(index::Compose().GetHandler(pk->index_type)->GetDataPageIDs(t.db.handle.get(), pk->entry_page));
  ASSERT_FALSE(pages.empty());
  // Rows said to end inside the page header: no data page.
  util::StoreU32LE(t.db.Page(pages.back()), page::PageHdr::kUseSizeOffset, 5);
  const ConditionPtr unbounded = Not(Eq("Age", std::uint64_t{3}, types::kInt64));
  for (const ConditionPtr& cond : {ConditionPtr{}, unbounded}) {
    Query q(*t.table);
    q.Where(cond);
    EXPECT_FALSE(q.Find().ok());
    EXPECT_FALSE(q.Scan([](Row) { return true; }).ok());
  }
  Query filtered(*t.table);
  filtered.Where(unbounded);
  EXPECT_FALSE(filtered.Count().status.ok());
}

TEST(RowIdResolver, ReadsEachHeldDataPageOnce) {
  Items t;
  const IndexMeta* pk = t.table->registry().FindIndex("pk");
  index::IndexHandler* h = index::Compose().GetHandler(pk->index_type);
  const std::size_t data_pages = Must(h->GetDataPageIDs(t.table->handle(), pk->entry_page)).size();
  RowIdResolver r(t.table->handle(), t.table->registry().metas(), pk, h);
  for (int round = 0; round < 3; ++round) {
    for (std::uint64_t id = 1; id <= 200; ++id) {
      std::optional<util::Bytes> row = Must(r.Resolve(id));
      ASSERT_TRUE(row) << id;
      EXPECT_EQ(util::LoadU64BE(*row, 0), id);
    }
  }
  EXPECT_EQ(r.pages_read(), data_pages);
  EXPECT_FALSE(Must(r.Resolve(0)));
  EXPECT_FALSE(Must(r.Resolve(201)));
  EXPECT_FALSE(
      Must(RowIdResolver(t.table->handle(), t.table->registry().metas(), nullptr, nullptr).Resolve(1)));
}

class ResolverAgreesWithDataPages : public ::testing::TestWithParam<IndexType> {};

TEST_P(ResolverAgreesWithDataPages, ForEveryRowId) {
  RandomTable t(GetParam(), 3);
  std::map<std::uint64_t, util::Bytes> stored;  // what a walk of the data pages holds
  ASSERT_TRUE(t.table->registry().ForEachStoredRow([&](util::ByteView r) {
    stored.emplace(util::LoadU64BE(r, 0), util::Bytes(r.begin(), r.end()));
    return true;
  }).ok());
  const IndexMeta* row_index = FirstRowIndex(*t.table);
  RowIdResolver r(t.table->handle(), t.table->registry().metas(), row_index,
                  index::Compose().GetHandler(row_index->index_type));
  for (std::uint64_t id = 0; id <= t.last_pk + 1; ++id) {
    auto it = stored.find(id);
    const std::optional<util::Bytes> want = it == stored.end() ? std::nullopt : std::optional(it->second);
    EXPECT_EQ(Must(r.Resolve(id)), want) << id;
  }
}

INSTANTIATE_TEST_SUITE_P(RowIndexes, ResolverAgreesWithDataPages,
                         ::testing::Values(IndexType::kPrimary, IndexType::kTime));

}  // namespace
}  // namespace orvl::core
