// Primary and secondary B+ trees over an in-memory page handle: one million
// inserts, one million random point lookups and one full scan, with the
// page reads each operation costs. The baseline is the same work on a
// std::map / std::multimap, measured in the same run, so the reported
// ratio shows what the page structure costs over a plain in-memory index.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <random>

#include "DB/core/index/btree/pk_tree.h"
#include "DB/core/index/btree/sbt_tree.h"
#include "DB/core/index/datapage/data_page.h"
#include "bench/benchmark_main.h"
#include "testutil/mem_handle.h"

namespace orvl {
namespace {

// Runs four benchmarks, each of which builds its container afresh and then times an insert phase,
// a lookup phase and a scan phase over the same kN entries. Tree roots are held by the caller:
// each insert returns the root that the next call must use. Each baseline draws the same random
// numbers in the same order as its tree, so both sides look up identical keys. Per-phase figures
// go through Report into named counters, and the trees restart the handle's read counter between
// phases.
constexpr std::uint64_t kN = 1'000'000;
constexpr std::uint64_t kDistinctKeys = kN / 10;  // secondary keys repeat ten times

using Clock = std::chrono::steady_clock;

double NsPerOp(Clock::time_point t0, std::uint64_t ops) {
  // The clock is read here, while the caller's arguments to Report are evaluated, so building the
  // counter names is not timed. Two seconds over 1,000,000 operations gives 2000 ns.
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / static_cast<double>(ops);
}

// A stored row of 32 bytes: row id, version 1, first field = row id, filler.
util::Bytes Row(std::uint64_t id) {
  // Layout: bytes 0-7 the id, byte 8 the version, bytes 9-16 the id again, then 15 filler bytes up
  // to 32.
  util::Bytes r = util::U64ToBE(id);
  r.push_back(1);
  util::Bytes f = util::U64ToBE(id);
  r.insert(r.end(), f.begin(), f.end());
  r.resize(32, 0x5A);
  return r;
}

// Inserts as the primary index does: onto the last leaf entry's data page
// when the row fits there, else onto a new one.
void PKInsertRow(testutil::MemHandle& h, page::PageId& root, std::uint64_t id) {
  const util::Bytes row = Row(id), key = util::U64ToBE(id);
  // The root may change with an insert, so the caller's variable is overwritten each time. The
  // callback stores the row and returns the page the new leaf entry points to.
  root = btree::BTreePKInsertStored(&h, root, key,
                                    [&](std::optional<page::PageId> last) -> util::Result<page::PageId> {
                                      std::optional<datapage::DataPage> dp;
                                      if (last) {
                                        // A 32-byte row asks for 36 bytes. A page that fails to
                                        // load is treated like a full one and leaves dp empty.
                                        auto loaded = datapage::DataPage::Load(&h, *last);
                                        if (loaded.ok() && !loaded->IsFull(row.size() + 4))
                                          dp.emplace(std::move(loaded).value());
                                      }
                                      if (!dp) dp.emplace(datapage::DataPage::New(&h));
                                      (void)dp->AppendRow(row);
                                      // The id is taken while the page is still held, before
                                      // Release.
                                      const page::PageId id = dp->PageID();
                                      (void)dp->Release();
                                      return id;
                                    })
             .value()
             .root;
}

void Report(benchmark::State& state, const char* phase, double ns, std::size_t reads, std::uint64_t ops) {
  state.counters[std::string(phase) + "_ns/op"] = ns;
  state.counters[std::string(phase) + "_reads/op"] = static_cast<double>(reads) / static_cast<double>(ops);
}

void BM_PrimaryTree(benchmark::State& state) {
  for (auto _ : state) {
    testutil::MemHandle h;
    page::PageId root = 0;
    auto t0 = Clock::now();
    // Ids ascend, so every insert lands at the right end of the tree and data pages fill one after
    // another.
    for (std::uint64_t id = 1; id <= kN; ++id) PKInsertRow(h, root, id);
    Report(state, "insert", NsPerOp(t0, kN), h.reads, kN);

    std::mt19937_64 rng(1);
    h.ResetCounters();
    t0 = Clock::now();
    std::size_t found = 0;
    for (std::uint64_t i = 0; i < kN; ++i) {
      // The key lies in 1..kN, and all of those ids were inserted, so every lookup has to hit;
      // keys may repeat.
      const util::Bytes key = util::U64ToBE(rng() % kN + 1);
      auto dp = btree::BTreePKSearch(&h, root, key);
      auto page = datapage::DataPage::Load(&h, *dp);
      // The tree yields only a data page; the row is then found inside it by comparing its first
      // field with the key.
      found += page->FindRowByIndexKey(key, datapage::kFirstFieldOffset).has_value();
    }
    Report(state, "lookup", NsPerOp(t0, kN), h.reads, kN);
    if (found != kN) state.SkipWithError("lookup missed a row");

    h.ResetCounters();
    t0 = Clock::now();
    std::size_t rows = 0;
    (void)btree::BTreePKRangeScan(&h, root, std::nullopt, std::nullopt, true, true, false, [&](util::Bytes r) {
      // Only rows of the full 32 bytes count, so a truncated row fails the check below just as a
      // missing one does.
      rows += r.size() == 32;
      return true;
    });
    Report(state, "scan", NsPerOp(t0, kN), h.reads, kN);
    if (rows != kN) state.SkipWithError("scan missed a row");
  }
}

void BM_PrimaryBaselineMap(benchmark::State& state) {
  for (auto _ : state) {
    std::map<std::uint64_t, util::Bytes> m;
    auto t0 = Clock::now();
    // Ascending ids make the end hint exact, so the map inserts in amortized constant time without
    // a search from the top.
    for (std::uint64_t id = 1; id <= kN; ++id) m.emplace_hint(m.end(), id, Row(id));
    Report(state, "insert", NsPerOp(t0, kN), 0, kN);
    std::mt19937_64 rng(1);
    t0 = Clock::now();
    std::size_t found = 0;
    for (std::uint64_t i = 0; i < kN; ++i) {
      auto it = m.find(rng() % kN + 1);
      // Every key drawn is present, so the iterator is never end(). The copy makes the baseline
      // pay for fetching the row, not just locating it.
      util::Bytes copy = it->second;
      found += copy.size() == 32;
    }
    Report(state, "lookup", NsPerOp(t0, kN), 0, kN);
    t0 = Clock::now();
    std::size_t rows = 0;
    for (const auto& [k, v] : m) {
      util::Bytes copy = v;
      rows += copy.size() == 32;
    }
    Report(state, "scan", NsPerOp(t0, kN), 0, kN);
    benchmark::DoNotOptimize(found + rows);
  }
}

// Key first, then primary key, 16 bytes in all: key 5 with pk 12 has 5 in byte 7 and 12 in byte
// 15. The pk keeps entries distinct when keys repeat.
util::Bytes SbtEntry(std::uint64_t key, std::uint64_t pk) {
  util::Bytes e = util::U64ToBE(key);
  util::Bytes p = util::U64ToBE(pk);
  e.insert(e.end(), p.begin(), p.end());
  return e;
}

void BM_SecondaryTree(benchmark::State& state) {
  for (auto _ : state) {
    testutil::MemHandle h;
    page::PageId root = 0;
    // One generator serves inserts and then lookups, so the baseline must make its draws in the
    // same order to see the same keys.
    std::mt19937_64 rng(2);
    auto t0 = Clock::now();
    for (std::uint64_t pk = 1; pk <= kN; ++pk) root = *btree::SBTInsert(&h, root, SbtEntry(rng() % kDistinctKeys, pk));
    Report(state, "insert", NsPerOp(t0, kN), h.reads, kN);

    h.ResetCounters();
    t0 = Clock::now();
    std::size_t found = 0;
    for (std::uint64_t i = 0; i < kN; ++i) {
      // Searches by the 8-byte key alone, without a pk. A miss is legitimate, since a key in
      // 0..99,999 may never have been drawn during the inserts; hence found is not compared with
      // kN.
      util::Result<std::optional<std::uint64_t>> r = btree::SBTSearch(&h, root, util::U64ToBE(rng() % kDistinctKeys));
      found += r.ok() && r->has_value();
    }
    Report(state, "lookup", NsPerOp(t0, kN), h.reads, kN);
    benchmark::DoNotOptimize(found);

    h.ResetCounters();
    t0 = Clock::now();
    std::size_t ids = 0;
    (void)btree::SBTRangeScan(&h, root, std::nullopt, std::nullopt, true, true, false, [&](util::ByteView id) {
      ids += id.size() == 8;
      return true;
    });
    Report(state, "scan", NsPerOp(t0, kN), h.reads, kN);
    // Repeated keys remain separate entries, so the scan must deliver one 8-byte id per insert.
    if (ids != kN) state.SkipWithError("scan missed an entry");
  }
}

void BM_SecondaryBaselineMultimap(benchmark::State& state) {
  for (auto _ : state) {
    std::multimap<std::uint64_t, std::uint64_t> m;
    std::mt19937_64 rng(2);
    auto t0 = Clock::now();
    for (std::uint64_t pk = 1; pk <= kN; ++pk) m.emplace(rng() % kDistinctKeys, pk);
    Report(state, "insert", NsPerOp(t0, kN), 0, kN);
    t0 = Clock::now();
    std::size_t found = 0;
    // find stops at one of the equal entries, so a key held ten times still counts as one hit.
    for (std::uint64_t i = 0; i < kN; ++i) found += m.find(rng() % kDistinctKeys) != m.end();
    Report(state, "lookup", NsPerOp(t0, kN), 0, kN);
    t0 = Clock::now();
    std::uint64_t sum = 0;
    for (const auto& [k, v] : m) sum += v;
    Report(state, "scan", NsPerOp(t0, kN), 0, kN);
    // Using both totals keeps the compiler from dropping the lookup and scan loops.
    benchmark::DoNotOptimize(found + sum);
  }
}

// One iteration runs all three phases once; the millisecond time covers them together, while the
// counters hold the cost of each phase.
BENCHMARK(BM_PrimaryBaselineMap)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrimaryTree)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecondaryBaselineMultimap)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecondaryTree)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvl

int main(int argc, char** argv) { return orvl::bench::RunBenchmarks(argc, argv); }
