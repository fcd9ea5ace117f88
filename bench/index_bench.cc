// Index handlers over the in-memory page handle: inserts and range scans of
// the time and compose indexes, each beside the tree index that does the
// same job (primary for rows kept by time, secondary for keys), measured in
// the same run. The time and compose indexes take their inserts through
// the directory that a table keeps beside them, built once the index has a
// page, as a table's row inserts do.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "DB/core/index/btree_handler.h"
#include "DB/core/index/compose_chain_handler.h"
#include "DB/core/index/primary_handler.h"
#include "DB/core/index/time_index_handler.h"
#include "bench/benchmark_main.h"
#include "testutil/mem_handle.h"

namespace orvl::index {
namespace {

// An index as a table's row inserts drive it.
template <typename Handler>
struct Writer {
  util::Status Insert(page::HandleDb* h, util::ByteView key, std::uint64_t id, util::ByteView row) {
    return handler.Insert(h, &root, key, id, row, 8).status();
  }
  Handler handler;
  page::PageId root = 0;
};

template <>
struct Writer<ComposeChainHandler> {
  util::Status Insert(page::HandleDb* h, util::ByteView key, std::uint64_t id, util::ByteView) {
    ORVL_RETURN_IF_ERROR(handler.Insert(h, &root, key, id, 8, dir.get()).status());
    if (dir != nullptr || root == 0) return util::Status();
    util::Result<std::unique_ptr<ComposeDirectory>> built = handler.BuildDirectory(h, root);
    if (!built.ok()) return built.status();
    dir = std::move(*built);
    return util::Status();
  }
  ComposeChainHandler handler;
  page::PageId root = 0;
  std::unique_ptr<ComposeDirectory> dir;
};

template <>
struct Writer<TimeIndexHandler> {
  util::Status Insert(page::HandleDb* h, util::ByteView key, std::uint64_t id, util::ByteView row) {
    ORVL_RETURN_IF_ERROR(handler.Insert(h, &root, key, id, row, 8, dir.get()).status());
    if (dir != nullptr || root == 0) return util::Status();
    util::Result<std::unique_ptr<TimeDirectory>> built = handler.BuildDirectory(h, root, false);
    if (!built.ok()) return built.status();
    dir = std::move(*built);
    return util::Status();
  }
  TimeIndexHandler handler;
  page::PageId root = 0;
  std::unique_ptr<TimeDirectory> dir;
};

util::Bytes Row(std::uint64_t key) {
  util::Bytes r(64, 0);
  r[0] = 1;
  util::StoreU64BE(r, 1, key);
  return r;
}

// Rows inserted in key order: the time index against the primary tree.
template <typename Handler>
void BM_RowInsertInOrder(benchmark::State& state) {
  const std::uint64_t n = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    testutil::MemHandle h;
    Writer<Handler> w;
    for (std::uint64_t i = 1; i <= n; ++i) {
      if (!w.Insert(&h, util::U64ToBE(i), i, Row(i)).ok()) state.SkipWithError("insert");
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_RowInsertInOrder<PrimaryHandler>)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowInsertInOrder<TimeIndexHandler>)->Arg(200000)->Unit(benchmark::kMillisecond);

// Random keys: the compose chain against the secondary tree.
template <typename Handler>
void BM_KeyInsertRandom(benchmark::State& state) {
  const std::uint64_t n = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    testutil::MemHandle h;
    Writer<Handler> w;
    std::mt19937_64 rng(1);
    for (std::uint64_t i = 1; i <= n; ++i) {
      if (!w.Insert(&h, util::U64ToBE(rng()), i, {}).ok()) state.SkipWithError("insert");
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_KeyInsertRandom<BTreeHandler>)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyInsertRandom<ComposeChainHandler>)->Arg(200000)->Unit(benchmark::kMillisecond);

// A scan of 1 % of the keys, in order, from an index of `n` entries.
template <typename Handler, bool kRows>
void BM_RangeScan(benchmark::State& state) {
  const std::uint64_t n = static_cast<std::uint64_t>(state.range(0));
  testutil::MemHandle h;
  Writer<Handler> w;
  std::mt19937_64 rng(2);
  for (std::uint64_t i = 1; i <= n; ++i) {
    const std::uint64_t key = kRows ? i : rng() % n;
    (void)w.Insert(&h, util::U64ToBE(key), i, Row(key));
  }
  Handler handler;
  const page::PageId root = w.root;
  const util::Bytes lo = util::U64ToBE(n / 2), hi = util::U64ToBE(n / 2 + n / 100);
  std::size_t got = 0;
  for (auto _ : state) {
    got = 0;
    (void)handler.RangeScan(&h, root, KeyBound(lo), KeyBound(hi), true, false, false, [&](util::ByteView) {
      ++got;
      return true;
    });
  }
  state.counters["rows"] = static_cast<double>(got);
}
BENCHMARK(BM_RangeScan<PrimaryHandler, true>)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeScan<TimeIndexHandler, true>)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeScan<BTreeHandler, false>)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeScan<ComposeChainHandler, false>)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvl::index

int main(int argc, char** argv) { return orvl::bench::RunBenchmarks(argc, argv); }
