// Keyed reads and writes of records through the model layer, over a
// database file of 100,000 records and its buffer pool, each beside the
// engine's own operation on the same key measured in the same run (the
// baseline: what is left over is the model layer's share, converting the
// record and the row):
//   - Find by key against the engine table's SearchByIndex;
//   - Update by key against the engine table's UpdateRow of the same
//     values.
// Keys are visited in a shuffled order. The dirty-page threshold is set out
// of reach, so that what is measured is the work of one operation, not
// commits. The file is made in a fresh temporary directory and removed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>

#include "DB/db.h"
#include "DB/table.h"
#include "bench/benchmark_main.h"
#include "bench/work_dir.h"
#include "demo/common/test_record.h"

namespace orvl::DB {
namespace {

using common::Record;

constexpr std::uint64_t kRows = 100000;

Record Make(std::uint64_t i) {
  Record r;
  r.Name = "Emp" + std::to_string(i);
  r.Age = static_cast<std::int64_t>(i % 50 + 20);
  r.Score = static_cast<std::int64_t>(i * 7 % 1000);
  r.Dept = i % 2 ? "Engineering" : "Sales";
  return r;
}

struct Db {
  Db() : dir(*bench::WorkDir::Make("", "model_bench")), path((dir.path() / "model_bench.db").string()) {
    util::Result<std::unique_ptr<DB>> opened = Open(path);
    if (!opened.ok()) std::abort();
    db = std::move(*opened);
    db->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    db->SetDirtyThreshold(std::int64_t{1} << 40);
    util::Result<Table<Record>> bound = UseTable<Record>(*db, "test");
    if (!bound.ok()) std::abort();
    table.emplace(std::move(*bound));
    for (std::uint64_t i = 1; i <= kRows; ++i) {
      Record r = Make(i);
      if (!table->Insert(r).ok()) std::abort();
    }
    if (!db->Commit().ok()) std::abort();
    for (std::uint64_t i = 1; i <= kRows; ++i) keys.push_back(i);
    std::shuffle(keys.begin(), keys.end(), std::mt19937_64(1));
  }
  ~Db() {
    table.reset();
    (void)db->Close();
    db.reset();
    std::filesystem::remove(path);
    dir.RemoveIfMade();
  }

  bench::WorkDir dir;
  std::string path;
  std::unique_ptr<DB> db;
  std::optional<Table<Record>> table;
  std::vector<std::uint64_t> keys;
};

Db& TheDb() {
  static Db db;
  return db;
}

void BM_ModelFind(benchmark::State& state) {
  Db& d = TheDb();
  std::size_t i = 0;
  for (auto _ : state) {
    util::Result<Record> r = d.table->Find(d.keys[i++ % kRows]);
    if (!r.ok()) state.SkipWithError("find");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ModelFind);

void BM_EngineSearch(benchmark::State& state) {
  Db& d = TheDb();
  core::Table& t = *d.table->CoreTable();
  std::size_t i = 0;
  for (auto _ : state) {
    auto row = t.SearchByIndex("pk_test", util::U64ToBE(d.keys[i++ % kRows]));
    if (!row.ok()) state.SkipWithError("search");
    benchmark::DoNotOptimize(row);
  }
}
BENCHMARK(BM_EngineSearch);

void BM_ModelUpdate(benchmark::State& state) {
  Db& d = TheDb();
  std::size_t i = 0;
  for (auto _ : state) {
    const std::uint64_t key = d.keys[i++ % kRows];
    Record r = Make(key);
    r.base.ID = key;
    r.Score = static_cast<std::int64_t>(i);
    if (!d.table->Update(r).ok()) state.SkipWithError("update");
  }
}
BENCHMARK(BM_ModelUpdate);

void BM_EngineUpdate(benchmark::State& state) {
  Db& d = TheDb();
  core::Table& t = *d.table->CoreTable();
  std::size_t i = 0;
  for (auto _ : state) {
    const std::uint64_t key = d.keys[i++ % kRows];
    const Record r = Make(key);
    const types::FieldValue values[] = {{"_id", key},
                                        {"Name", util::ToBytes(r.Name)},
                                        {"Age", static_cast<std::uint64_t>(r.Age)},
                                        {"Score", static_cast<std::uint64_t>(i)},
                                        {"Dept", util::ToBytes(r.Dept)}};
    if (!t.UpdateRow("pk_test", util::U64ToBE(key), values).ok()) state.SkipWithError("update");
  }
}
BENCHMARK(BM_EngineUpdate);

}  // namespace
}  // namespace orvl::DB

int main(int argc, char** argv) { return orvl::bench::RunBenchmarks(argc, argv); }
