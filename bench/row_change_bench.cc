// Deletes and updates of 100,000 rows through each kind of index, over a
// database file and its buffer pool, beside inserting the same rows in the
// same run (the baseline: compare each case's time per row with it):
//   - delete and update (same length) by row id through the primary tree;
//   - delete through a secondary tree key and through a compose key;
//   - delete and update by time through the time index.
// Rows are changed in a shuffled order. The dirty-page threshold is set out
// of reach, so that what is measured is the page work, not commits. The
// database files are made in the working directory and removed again.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>

#include "DB/core/db.h"
#include "bench/benchmark_main.h"

namespace orvl::core {
namespace {

constexpr std::uint64_t kRows = 100000;

std::uint64_t CodeOf(std::uint64_t i) { return i * 0x9E3779B97F4A7C15ull; }

enum class Kind { kPrimary, kTime };

struct Db {
  explicit Db(Kind kind) : path("row_change_bench.db"), key(kind == Kind::kTime ? "_ts" : "_id") {
    std::remove(path.c_str());
    db = std::move(*DB::Open(path));
    db->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    db->SetDirtyThreshold(std::int64_t{1} << 40);
    t = *db->CreateTable("t", {{types::kInt64, key},
                               {types::kInt64, "Code"},
                               {types::kInt64, "Ref"},
                               {types::kBytes32, "Pad"}});
    const page::IndexType row_index = kind == Kind::kTime ? page::IndexType::kTime : page::IndexType::kPrimary;
    if (!t->CreateIndex("key", row_index, {0}).ok() || !t->CreateIndex("code", page::IndexType::kBTree, {1}).ok() ||
        !t->CreateIndex("ref", page::IndexType::kCompose, {2}).ok()) {
      std::abort();
    }
  }
  ~Db() {
    (void)db->Close();
    std::remove(path.c_str());
  }

  std::vector<types::FieldValue> Values(std::uint64_t i, std::uint8_t pad) const {
    return {{key, key == "_ts" ? i * 8 : std::uint64_t{0}},
            {"Code", CodeOf(i)},
            {"Ref", CodeOf(i) ^ 0x5555},
            {"Pad", util::Bytes(32, pad)}};
  }
  util::Bytes KeyOf(std::uint64_t i) const { return util::U64ToBE(key == "_ts" ? i * 8 : i); }

  void Fill() {
    for (std::uint64_t i = 1; i <= kRows; ++i) {
      if (!t->InsertRow(Values(i, 1)).ok()) std::abort();
    }
    if (!db->Commit().ok()) std::abort();
  }

  std::string path;
  std::string key;
  std::unique_ptr<DB> db;
  Table* t = nullptr;
};

std::vector<std::uint64_t> Shuffled() {
  std::vector<std::uint64_t> order(kRows);
  for (std::uint64_t i = 0; i < kRows; ++i) order[i] = i + 1;
  std::shuffle(order.begin(), order.end(), std::mt19937_64(3));
  return order;
}

enum class Op { kDeleteByKey, kUpdateByKey, kDeleteByCode, kDeleteByRef };

void RowChange(benchmark::State& state, Kind kind, Op op) {
  const std::vector<std::uint64_t> order = Shuffled();
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<Db>(kind);
    db->Fill();
    state.ResumeTiming();
    for (std::uint64_t i : order) {
      util::Status s;
      switch (op) {
        case Op::kDeleteByKey: s = db->t->DeleteRow("key", db->KeyOf(i)); break;
        case Op::kUpdateByKey: s = db->t->UpdateRow("key", db->KeyOf(i), db->Values(i, 2)); break;
        case Op::kDeleteByCode: s = db->t->DeleteRow("code", util::U64ToBE(CodeOf(i))); break;
        case Op::kDeleteByRef: s = db->t->DeleteRow("ref", util::U64ToBE(CodeOf(i) ^ 0x5555)); break;
      }
      if (!s.ok()) state.SkipWithError(std::string(s.message()).c_str());
    }
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kRows));
}

void BM_InsertBaseline(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<Db>(Kind::kPrimary);
    state.ResumeTiming();
    for (std::uint64_t i = 1; i <= kRows; ++i) {
      if (!db->t->InsertRow(db->Values(i, 1)).ok()) state.SkipWithError("insert");
    }
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kRows));
}

#define ORVL_CASE(name, kind, op) \
  void name(benchmark::State& state) { RowChange(state, kind, op); } \
  BENCHMARK(name)->Iterations(2)->Unit(benchmark::kMillisecond)

BENCHMARK(BM_InsertBaseline)->Iterations(2)->Unit(benchmark::kMillisecond);
ORVL_CASE(BM_PrimaryDeleteByKey, Kind::kPrimary, Op::kDeleteByKey);
ORVL_CASE(BM_PrimaryUpdateByKey, Kind::kPrimary, Op::kUpdateByKey);
ORVL_CASE(BM_PrimaryDeleteBySecondary, Kind::kPrimary, Op::kDeleteByCode);
ORVL_CASE(BM_PrimaryDeleteByCompose, Kind::kPrimary, Op::kDeleteByRef);
ORVL_CASE(BM_TimeDeleteByKey, Kind::kTime, Op::kDeleteByKey);
ORVL_CASE(BM_TimeUpdateByKey, Kind::kTime, Op::kUpdateByKey);

}  // namespace
}  // namespace orvl::core

int main(int argc, char** argv) { return orvl::bench::RunBenchmarks(argc, argv); }
