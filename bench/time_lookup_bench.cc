// Reads through the time and compose indexes at 100,000 and 1,000,000 rows,
// each beside the primary tree doing the same job on the same rows in the
// same run, through the engine's table and query API over a database file:
//   - a range of 1 % of the rows that starts 90 % deep into the time index,
//     against the same rows by row id through the primary tree;
//   - a row found through a secondary key on a time table, against the same
//     lookup on a table whose rows the primary tree keeps;
//   - Eq on a column with a compose index, against Eq on the row id.
// The two tables hold the same rows; every 1024th row of the time table
// arrives late, 512 rows behind its time. Compare each pair's times; the
// counter "rows" shows that both sides handed out the same number of rows.
// The database file is made in the working directory and removed at exit.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>

#include "DB/core/db.h"
#include "DB/core/query.h"
#include "bench/benchmark_main.h"

namespace orvl::core {
namespace {

constexpr std::uint64_t kTimeStep = 8;
constexpr std::uint64_t kLateEvery = 1024;
constexpr std::uint64_t kLateBy = 512;

// Two bijections of the row number, so that keys are unique and unordered.
std::uint64_t CodeOf(std::uint64_t i) { return i * 0x9E3779B97F4A7C15ull; }
std::uint64_t RefOf(std::uint64_t i) { return (i ^ 0x5555) * 0xC2B2AE3D27D4EB4Full; }
std::uint64_t TimeOf(std::uint64_t i) {
  return i % kLateEvery == 0 && i > kLateBy ? (i - kLateBy) * kTimeStep + 1 : i * kTimeStep;
}

struct Db {
  explicit Db(std::uint64_t rows) : n(rows), path("time_lookup_bench_" + std::to_string(rows) + ".db") {
    std::remove(path.c_str());
    db = std::move(*DB::Open(path));
    db->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    by_time = Make("by_time", "_ts", page::IndexType::kTime);
    by_id = Make("by_id", "_id", page::IndexType::kPrimary);
    for (std::uint64_t i = 1; i <= n; ++i) {
      Insert(*by_time, "_ts", TimeOf(i), i);
      Insert(*by_id, "_id", i, i);
    }
    if (!db->Commit().ok()) std::abort();
  }
  ~Db() {
    (void)db->Close();
    std::remove(path.c_str());
  }

  Table* Make(const std::string& name, const std::string& key, page::IndexType kind) {
    Table* t = *db->CreateTable(name, {{types::kInt64, key},
                                       {types::kInt64, "Code"},
                                       {types::kInt64, "Ref"},
                                       {types::kBytes32, "Pad"}});
    if (!t->CreateIndex("key", kind, {0}).ok() || !t->CreateIndex("code", page::IndexType::kBTree, {1}).ok() ||
        !t->CreateIndex("ref", page::IndexType::kCompose, {2}).ok()) {
      std::abort();
    }
    return t;
  }
  static void Insert(Table& t, const std::string& key, std::uint64_t k, std::uint64_t i) {
    const types::FieldValue values[] = {
        {key, k}, {"Code", CodeOf(i)}, {"Ref", RefOf(i)}, {"Pad", util::ToBytes("payload")}};
    if (!t.InsertRow(values).ok()) std::abort();
  }

  std::uint64_t n;
  std::string path;
  std::unique_ptr<DB> db;
  Table* by_time = nullptr;
  Table* by_id = nullptr;
};

Db& TheDb(std::uint64_t rows) {
  static std::map<std::uint64_t, std::unique_ptr<Db>> dbs;
  std::unique_ptr<Db>& db = dbs[rows];
  if (!db) db = std::make_unique<Db>(rows);
  return *db;
}

void CountRows(benchmark::State& state, Table& t, const ConditionPtr& cond) {
  std::int64_t rows = 0;
  for (auto _ : state) {
    Query q(t);
    q.Where(cond);
    QueryCount c = q.Count();
    if (!c.status.ok()) state.SkipWithError("query");
    rows = c.count;
  }
  state.counters["rows"] = static_cast<double>(rows);
}

// Rows 90 % to 91 % of the way in.
void BM_TimeRangeDeep(benchmark::State& state) {
  Db& db = TheDb(static_cast<std::uint64_t>(state.range(0)));
  const std::uint64_t lo = db.n / 10 * 9, hi = lo + db.n / 100;
  CountRows(state, *db.by_time,
            And(Ge("_ts", TimeOf(lo), types::kInt64), Lt("_ts", TimeOf(hi), types::kInt64)));
}
void BM_PrimaryRangeDeep(benchmark::State& state) {
  Db& db = TheDb(static_cast<std::uint64_t>(state.range(0)));
  const std::uint64_t lo = db.n / 10 * 9, hi = lo + db.n / 100;
  CountRows(state, *db.by_id, And(Ge("_id", lo, types::kInt64), Lt("_id", hi, types::kInt64)));
}

// SearchByIndex through the secondary tree "code", rows chosen at random.
void KeyLookup(benchmark::State& state, bool time_table) {
  Db& db = TheDb(static_cast<std::uint64_t>(state.range(0)));
  Table& t = time_table ? *db.by_time : *db.by_id;
  std::mt19937_64 rng(7);
  for (auto _ : state) {
    const std::uint64_t i = 1 + rng() % db.n;
    util::Result<std::vector<types::FieldValue>> row = t.SearchByIndex("code", util::U64ToBE(CodeOf(i)));
    if (!row.ok()) state.SkipWithError("lookup");
    benchmark::DoNotOptimize(row);
  }
}
void BM_TimeKeyLookup(benchmark::State& state) { KeyLookup(state, true); }
void BM_PrimaryKeyLookup(benchmark::State& state) { KeyLookup(state, false); }

// The same lookups as a query: Eq on Code, planned onto the "code" index.
void KeyEq(benchmark::State& state, bool time_table) {
  Db& db = TheDb(static_cast<std::uint64_t>(state.range(0)));
  Table& t = time_table ? *db.by_time : *db.by_id;
  std::mt19937_64 rng(7);
  std::int64_t rows = 0;
  for (auto _ : state) {
    Query q(t);
    q.Where(Eq("Code", CodeOf(1 + rng() % db.n), types::kInt64));
    QueryCount c = q.Count();
    if (!c.status.ok() || c.count != 1) state.SkipWithError("query");
    rows = c.count;
  }
  state.counters["rows"] = static_cast<double>(rows);
}
void BM_TimeKeyEq(benchmark::State& state) { KeyEq(state, true); }
void BM_PrimaryKeyEq(benchmark::State& state) { KeyEq(state, false); }

// Eq through the compose index "ref", against Eq on the row id of the same
// row, which the primary tree answers.
void PointEq(benchmark::State& state, bool compose) {
  Db& db = TheDb(static_cast<std::uint64_t>(state.range(0)));
  std::mt19937_64 rng(9);
  for (auto _ : state) {
    const std::uint64_t i = 1 + rng() % db.n;
    Query q(*db.by_id);
    q.Where(compose ? Eq("Ref", RefOf(i), types::kInt64) : Eq("_id", i, types::kInt64));
    QueryCount c = q.Count();
    if (!c.status.ok() || c.count != 1) state.SkipWithError("query");
  }
}
void BM_ComposeEq(benchmark::State& state) { PointEq(state, true); }
void BM_PrimaryEq(benchmark::State& state) { PointEq(state, false); }

// Each pair runs side by side at each size.
#define ORVL_PAIR(a, b)                                                 \
  BENCHMARK(a)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond); \
  BENCHMARK(b)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond)

ORVL_PAIR(BM_TimeRangeDeep, BM_PrimaryRangeDeep);
ORVL_PAIR(BM_TimeKeyLookup, BM_PrimaryKeyLookup);
ORVL_PAIR(BM_TimeKeyEq, BM_PrimaryKeyEq);
ORVL_PAIR(BM_ComposeEq, BM_PrimaryEq);

}  // namespace
}  // namespace orvl::core

int main(int argc, char** argv) { return orvl::bench::RunBenchmarks(argc, argv); }
