// Queries over a table of 1,000,000 rows on the in-memory page handle, each
// beside a baseline measured in the same run: a point query by primary key
// against the primary handler's own search, a secondary range of 2 % of the
// rows against the same condition answered by a full scan, a full-scan
// filter against a bare walk of the data pages, and an ordering with a
// limit of 10 (top-k) against the same ordering sorted in full.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "DB/core/index/compose.h"
#include "DB/core/query.h"
#include "DB/core/table_page.h"
#include "bench/benchmark_main.h"
#include "testutil/mem_handle.h"

namespace orvl::core {
namespace {

constexpr std::uint64_t kRows = 1000000;
constexpr std::uint64_t kAges = 50;  // each Age value holds 2 % of the rows

// users: _id int64 (Primary), Age int64 (BTree), Score int32, Name 32 bytes.
struct Db {
  Db() : cat(&handle) {
    const page::PageId first = handle.NewPage();
    if (!cat.InitHeader(first).ok() || !cat.Init(first).ok()) std::abort();
    table = *cat.Create("users", {{types::kInt64, "_id"},
                                  {types::kInt64, "Age"},
                                  {types::kInt32, "Score"},
                                  {types::kBytes32, "Name"}});
    if (!table->CreateIndex("pk", page::IndexType::kPrimary, {0}).ok()) std::abort();
    if (!table->CreateIndex("by_age", page::IndexType::kBTree, {1}).ok()) std::abort();
    std::mt19937_64 rng(1);
    for (std::uint64_t i = 1; i <= kRows; ++i) {
      const types::FieldValue values[] = {{"_id", i},
                                          {"Age", rng() % kAges},
                                          {"Score", static_cast<std::int32_t>(rng() % 1000000)},
                                          {"Name", util::ToBytes("user")}};
      if (!table->InsertRow(values).ok()) std::abort();
    }
  }
  testutil::MemHandle handle;
  TablePage cat;
  Table* table = nullptr;
};

Db& TheDb() {
  static Db* db = new Db();
  return *db;
}

void BM_PointQueryByKey(benchmark::State& state) {
  Table& t = *TheDb().table;
  std::mt19937_64 rng(2);
  for (auto _ : state) {
    Query q(t);
    q.Where(Eq("_id", 1 + rng() % kRows, types::kInt64));
    util::Result<std::vector<Row>> rows = q.Find();
    if (!rows.ok() || rows->size() != 1) state.SkipWithError("point query");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_PointQueryByKey);

void BM_PointSearchBaseline(benchmark::State& state) {
  Table& t = *TheDb().table;
  const IndexMeta* pk = t.registry().FindIndex("pk");
  index::IndexHandler* h = index::Compose().GetHandler(pk->index_type);
  std::mt19937_64 rng(2);
  for (auto _ : state) {
    util::Result<std::optional<util::Bytes>> found =
        h->Search(t.handle(), pk->entry_page, util::U64ToBE(1 + rng() % kRows), 8);
    if (!found.ok() || !*found) {
      state.SkipWithError("search");
      break;
    }
    const util::Bytes& row = **found;
    benchmark::DoNotOptimize(t.DeserializeRow(util::ByteView(row).subspan(8)));
  }
}
BENCHMARK(BM_PointSearchBaseline);

// Age = v: the index range resolves 20,000 row ids; Not(Not(...)) gives no
// range, so the same rows come from a full scan.
void RangeQuery(benchmark::State& state, bool through_index) {
  Table& t = *TheDb().table;
  std::int64_t rows = 0;
  for (auto _ : state) {
    ConditionPtr cond = Eq("Age", std::uint64_t{7}, types::kInt64);
    if (!through_index) cond = Not(Not(cond));
    Query q(t);
    q.Where(cond);
    util::Result<std::vector<Row>> found = q.Find();
    if (!found.ok()) state.SkipWithError("range");
    rows = static_cast<std::int64_t>(found->size());
  }
  state.counters["rows"] = static_cast<double>(rows);
}
void BM_SecondaryRange2Percent(benchmark::State& state) { RangeQuery(state, true); }
void BM_SecondaryRange2PercentByFullScan(benchmark::State& state) { RangeQuery(state, false); }
BENCHMARK(BM_SecondaryRange2Percent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecondaryRange2PercentByFullScan)->Unit(benchmark::kMillisecond);

// An unindexed filter passing about 1 % of the rows.
void BM_FullScanFilter(benchmark::State& state) {
  Table& t = *TheDb().table;
  for (auto _ : state) {
    Query q(t);
    q.Where(Lt("Score", std::int32_t{10000}, types::kInt32));
    util::Result<std::vector<Row>> found = q.Find();
    if (!found.ok()) state.SkipWithError("scan");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_FullScanFilter)->Unit(benchmark::kMillisecond);

void BM_FullScanCount(benchmark::State& state) {
  Table& t = *TheDb().table;
  for (auto _ : state) {
    Query q(t);
    q.Where(Lt("Score", std::int32_t{10000}, types::kInt32));
    benchmark::DoNotOptimize(q.Count().count);
  }
}
BENCHMARK(BM_FullScanCount)->Unit(benchmark::kMillisecond);

// The floor of any full scan: every data page read and every stored row
// copied, nothing tested or decoded.
void BM_DataPageWalkBaseline(benchmark::State& state) {
  Table& t = *TheDb().table;
  const IndexMeta* pk = t.registry().FindIndex("pk");
  index::IndexHandler* h = index::Compose().GetHandler(pk->index_type);
  for (auto _ : state) {
    std::size_t n = 0;
    util::Result<std::vector<page::PageId>> pages = h->GetDataPageIDs(t.handle(), pk->entry_page);
    if (!pages.ok()) state.SkipWithError("pages");
    for (page::PageId dp : *pages) {
      util::Result<std::vector<util::Bytes>> rows = h->ReadDataPageRows(t.handle(), dp);
      if (rows.ok()) n += rows->size();
    }
    if (n != kRows) state.SkipWithError("walk");
  }
}
BENCHMARK(BM_DataPageWalkBaseline)->Unit(benchmark::kMillisecond);

// ORDER BY Score DESC LIMIT 10: a heap of 10 rows; the baseline sorts every
// row and stops handing out after 10.
void BM_OrderByLimit10(benchmark::State& state) {
  Table& t = *TheDb().table;
  for (auto _ : state) {
    Query q(t);
    q.OrderBy("Score", true).Limit(10);
    util::Result<std::vector<Row>> found = q.Find();
    if (!found.ok() || found->size() != 10) state.SkipWithError("top-k");
  }
}
BENCHMARK(BM_OrderByLimit10)->Unit(benchmark::kMillisecond);

void BM_OrderByFullSortBaseline(benchmark::State& state) {
  Table& t = *TheDb().table;
  for (auto _ : state) {
    Query q(t);
    q.OrderBy("Score", true);
    int n = 0;
    if (!q.Scan([&](Row) { return ++n < 10; }).ok()) state.SkipWithError("sort");
  }
}
BENCHMARK(BM_OrderByFullSortBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvl::core

int main(int argc, char** argv) { return orvl::bench::RunBenchmarks(argc, argv); }
