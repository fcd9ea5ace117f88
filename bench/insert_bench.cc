// Row inserts through the whole engine: a database file with its buffer
// pool, a table with a primary key, rows inserted in key order, with the
// dirty-page threshold committing as it goes. Prints ns per row and the heap
// bytes and allocations each row costs (counted by replacing the global
// allocation functions), against the cost of encoding the row alone,
// measured in the same run. The file is made in the working directory and
// removed afterwards.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "DB/core/db.h"
#include "DB/core/row_codec.h"
#include "bench/benchmark_main.h"

namespace {

std::atomic<std::size_t> g_alloc_bytes{0};
std::atomic<std::size_t> g_allocs{0};

}  // namespace

// GCC sees the replaced functions inlined into each other and takes free()
// for a mismatch with operator new; they are a matched pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  g_alloc_bytes.fetch_add(n, std::memory_order_relaxed);
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace orvl::core {
namespace {

constexpr std::uint64_t kRows = 200000;

struct AllocMark {
  std::size_t bytes = g_alloc_bytes.load();
  std::size_t count = g_allocs.load();
  void Report(benchmark::State& state, std::uint64_t rows) const {
    state.counters["alloc_bytes/row"] = static_cast<double>(g_alloc_bytes.load() - bytes) / static_cast<double>(rows);
    state.counters["allocs/row"] = static_cast<double>(g_allocs.load() - count) / static_cast<double>(rows);
  }
};

std::vector<types::FieldValue> RowValues(std::uint64_t i) {
  return {{"_id", i}, {"Age", i % 50}, {"Name", util::ToBytes("user")}};
}

void BM_InsertRows(benchmark::State& state) {
  const std::string path = "insert_bench.db";
  for (auto _ : state) {
    std::remove(path.c_str());
    auto db = DB::Open(path);
    if (!db.ok()) return state.SkipWithError(db.status().message().c_str());
    (*db)->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    auto table = (*db)->CreateTable("users", {{types::kInt64, "_id"}, {types::kInt64, "Age"}, {types::kBytes32, "Name"}});
    if (!table.ok() || !(*table)->CreateIndex("pk", page::IndexType::kPrimary, {0}).ok()) {
      return state.SkipWithError("create table");
    }
    const AllocMark mark;
    for (std::uint64_t i = 1; i <= kRows; ++i) {
      const auto values = RowValues(i);
      if (!(*table)->InsertRow(values).ok()) return state.SkipWithError("insert");
    }
    mark.Report(state, kRows);
    (void)(*db)->Close();
  }
  std::remove(path.c_str());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_InsertRows)->Unit(benchmark::kMillisecond)->Iterations(1);

// The baseline: building the values and encoding the row, which every insert
// does before it touches a page.
void BM_EncodeRowsBaseline(benchmark::State& state) {
  const Schema schema = *Schema::ForNewTable({{types::kInt64, "_id"}, {types::kInt64, "Age"}, {types::kBytes32, "Name"}});
  for (auto _ : state) {
    const AllocMark mark;
    std::size_t total = 0;
    for (std::uint64_t i = 1; i <= kRows; ++i) total += SerializeRow(schema, RowValues(i)).size();
    benchmark::DoNotOptimize(total);
    mark.Report(state, kRows);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_EncodeRowsBaseline)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace orvl::core

int main(int argc, char** argv) { return orvl::bench::RunBenchmarks(argc, argv); }
