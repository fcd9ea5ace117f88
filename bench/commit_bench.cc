// Commit of 2000 dirty pages against the floor of this design measured in
// the same run: 2n positioned page writes (the log and the pages home) and
// three fdatasync calls (after the log, after the header that commits it,
// after the pages home), done by hand. Every write and sync of the commit
// is its own; nothing is left for a later call. Prints the median time of
// each commit over the floor's median. Run with repetitions interleaved,
// for the machine's drift:
//   commit_bench --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
// Files are made in the working directory and removed afterwards.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "DB/core/file.h"
#include "DB/core/page_handle.h"
#include "DB/core/wal_writer.h"
#include "bench/benchmark_main.h"

namespace {

using namespace orvl;

constexpr int kPages = 2000;

page::PageBuf DataPage(page::PageId id, std::uint32_t use) {
  page::PageBuf b{};
  for (std::size_t i = 20; i < (use == 0 ? page::kPageSize : use); ++i) b[i] = static_cast<std::uint8_t>(i * 13 + id);
  page::PageHdr h;
  h.type = 2;
  h.page_id = id;
  h.use_size = use;
  h.Encode(b);
  return b;
}

// Commits kPages dirty pages with the given UseSize (0 = whole pages, which
// take two log pages each) per iteration; the saves are not timed.
void BM_Commit(benchmark::State& state, std::uint32_t use) {
  const std::string path = "commit_bench.db";
  std::remove(path.c_str());
  auto file = core::File::OpenFile(path);
  if (!file.ok()) return state.SkipWithError(file.status().message().c_str());
  core::File& f = **file;
  f.InitBufferPool();
  core::HeaderPage header = *core::HeaderPage::NewHeader("orvl");
  (void)f.WriteHeader(header);
  core::PageHandle handle(&f, &header);
  core::LogArea area;
  std::vector<page::PageId> ids;
  for (int i = 0; i < kPages; ++i) ids.push_back(handle.NewPage());
  std::vector<page::PageBuf> images;
  for (page::PageId id : ids) images.push_back(DataPage(id, use));

  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kPages; ++i) {
      page::PageRef ref = handle.PinNew(ids[i]);
      const page::PageView bytes = ref.MarkDirty();
      std::copy(images[i].begin(), images[i].end(), bytes.begin());
    }
    state.ResumeTiming();
    if (util::Status s = core::CommitDirtyPages(f, header, area); !s.ok()) state.SkipWithError(s.message().c_str());
  }
  (void)f.Close();
  std::remove(path.c_str());
}

// The floor: n page writes to a log area, a sync, a sync for the mark, n
// page writes home, a sync.
void BM_Floor(benchmark::State& state) {
  const std::string path = "commit_floor.db";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return state.SkipWithError("open");
  std::vector<page::PageBuf> images;
  for (int i = 0; i < kPages; ++i) images.push_back(DataPage(i + 2, 16000));
  auto write_at = [&](int slot, const page::PageBuf& b) {
    if (::pwrite(fd, b.data(), b.size(), static_cast<off_t>(page::PageOffset(slot + 2))) !=
        static_cast<ssize_t>(b.size())) {
      state.SkipWithError("pwrite");
    }
  };
  for (auto _ : state) {
    for (int i = 0; i < kPages; ++i) write_at(kPages + i, images[i]);
    ::fdatasync(fd);
    ::fdatasync(fd);
    for (int i = 0; i < kPages; ++i) write_at(i, images[i]);
    ::fdatasync(fd);
  }
  ::close(fd);
  std::remove(path.c_str());
}

BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Commit, sparse_pages_4000B, 4000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Commit, full_pages_16000B, 16000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Commit, whole_pages_16384B, 0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the usual table, then each commit's median time over the floor's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration) continue;
      const std::string& args = r.run_name.args;
      times_[r.run_name.function_name + (args.empty() ? "" : "/" + args)].push_back(r.GetAdjustedRealTime());
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const auto floor = times_.find("BM_Floor");
    if (floor == times_.end()) return;
    const double f = median(floor->second);
    if (f <= 0) return;
    std::printf("\nfloor (2n pwrite + 3 fdatasync, n = %d): median %.2f ms of %zu runs\n", kPages, f,
                floor->second.size());
    for (const auto& [name, t] : times_) {
      if (name == floor->first) continue;
      std::printf("%-40s median %.2f ms  ratio %.2fx\n", name.c_str(), median(t), median(t) / f);
    }
  }

 private:
  std::map<std::string, std::vector<double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return orvl::bench::RunBenchmarks(argc, argv, &reporter);
}
