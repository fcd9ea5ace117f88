// read_cost_probe: what the machine charges for the reads a cold point
// lookup cannot avoid, apart from any search. It writes a file of 16 KiB
// pages as large as lookup_bench's (so that the kernel holds it in its page
// cache), then reads the same random pages in four ways, alternating round
// by round, and prints the microseconds per page of each, medians of the
// rounds:
//   - one buffer:    pread into one buffer, used again for every page;
//   - touched:       pread into buffers of their own whose memory the
//                    process touched before (a cache that reuses buffers);
//   - fresh:         pread into buffers of their own never touched before
//                    (a cache growing into new memory);
//   - mapped:        reading one byte of every 4 KiB of each page through a
//                    read-only mapping of the file, copying nothing.
//
// Usage: read_cost_probe [--pages N] [--reads N] [--rounds N] [--dir PATH]
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/flags.h"
#include "bench/median.h"
#include "bench/work_dir.h"

namespace orvl::bench {
namespace {

constexpr std::size_t kPage = 16384;

struct Options {
  std::uint64_t pages = 8000;  // about lookup_bench's file at its defaults
  std::uint64_t reads = 5829;  // the pages its lookups read
  int rounds = 7;
  std::string dir;
};

[[noreturn]] void Die(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

using Clock = std::chrono::steady_clock;

// An anonymous mapping of `bytes`, touched or not.
std::uint8_t* Map(std::size_t bytes, bool touch) {
  void* m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) Die("mmap");
  if (touch) std::memset(m, 1, bytes);
  return static_cast<std::uint8_t*>(m);
}

enum class Way { kOneBuffer, kTouched, kFresh, kMapped };
constexpr Way kWays[] = {Way::kOneBuffer, Way::kTouched, Way::kFresh, Way::kMapped};
constexpr const char* kNames[] = {"one buffer", "touched", "fresh", "mapped"};

// Microseconds per page of one way over `ids`; what each way needs before
// the clock starts (its buffers, its mapping) is made first.
double TimeWay(Way way, int fd, const std::vector<std::uint64_t>& ids, std::size_t file_bytes) {
  const std::size_t n = ids.size();
  std::uint8_t* bufs = nullptr;
  std::size_t buf_bytes = kPage;
  if (way == Way::kOneBuffer) bufs = Map(kPage, true);
  if (way == Way::kTouched || way == Way::kFresh) {
    buf_bytes = n * kPage;
    bufs = Map(buf_bytes, way == Way::kTouched);
  }
  const std::uint8_t* file = nullptr;
  if (way == Way::kMapped) {
    void* m = mmap(nullptr, file_bytes, PROT_READ, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) Die("mmap of the file");
    file = static_cast<const std::uint8_t*>(m);
  }
  unsigned sum = 0;
  const auto start = Clock::now();
  for (std::size_t i = 0; i < n; ++i) {
    if (way == Way::kMapped) {
      for (std::size_t at = 0; at < kPage; at += 4096) sum += file[ids[i] * kPage + at];
      continue;
    }
    std::uint8_t* to = way == Way::kOneBuffer ? bufs : bufs + i * kPage;
    if (pread(fd, to, kPage, static_cast<off_t>(ids[i] * kPage)) != static_cast<ssize_t>(kPage)) Die("pread");
    sum += to[kPage - 1];
  }
  const double us =
      std::chrono::duration<double, std::micro>(Clock::now() - start).count() / static_cast<double>(n);
  if (bufs != nullptr) munmap(bufs, buf_bytes);
  if (file != nullptr) munmap(const_cast<std::uint8_t*>(file), file_bytes);
  // Kept alive so that the reads of the mapping are not optimized away.
  if (sum == UINT_MAX) std::printf(" ");
  return us;
}

void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: read_cost_probe [--pages N] [--reads N] [--rounds N] [--dir PATH]\n"
               "  --pages N   16 KiB pages in the file (default 8000)\n"
               "  --reads N   random pages read in each way and round (default 5829)\n"
               "  --rounds N  rounds of the four ways, alternating (default 7)\n"
               "  --dir PATH  where the file is made (default a new temporary directory)\n");
}

int Main(int argc, char** argv) {
  Options o;
  FlagReader flags(argc, argv, Usage);
  while (flags.Next()) {
    const std::string& flag = flags.flag();
    if (flag == "--pages") {
      o.pages = flags.Count(UINT32_MAX);
    } else if (flag == "--reads") {
      o.reads = flags.Count(UINT32_MAX);
    } else if (flag == "--rounds") {
      o.rounds = static_cast<int>(flags.Count(INT_MAX));
    } else if (flag == "--dir") {
      o.dir = flags.Text();
    } else {
      flags.Unknown();
    }
  }
  if (o.pages < 1 || o.reads < 1 || o.rounds < 1)
    flags.Refuse("--pages, --reads and --rounds take at least 1");
  std::optional<WorkDir> dir = WorkDir::Make(o.dir, "read_cost_probe");
  if (!dir) return 1;
  const std::string path = (dir->path() / "pages.bin").string();
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) Die(path);
  {
    std::vector<std::uint8_t> page(kPage);
    std::mt19937_64 fill(7);
    for (std::uint64_t p = 0; p < o.pages; ++p) {
      for (auto& b : page) b = static_cast<std::uint8_t>(fill());
      if (pwrite(fd, page.data(), kPage, static_cast<off_t>(p * kPage)) != static_cast<ssize_t>(kPage))
        Die("pwrite");
    }
  }
  std::mt19937_64 rng(20240611);
  std::vector<std::uint64_t> ids(o.reads);
  for (auto& id : ids) id = rng() % o.pages;

  std::printf("%" PRIu64 " random reads of 16 KiB pages from a file of %" PRIu64 " pages in the page cache\n",
              o.reads, o.pages);
  std::vector<double> us[4];
  for (int round = 0; round < o.rounds; ++round) {
    for (int k = 0; k < 4; ++k) {
      // The order turns each round, so that no way always runs first.
      const int w = (k + round) % 4;
      us[w].push_back(TimeWay(kWays[w], fd, ids, o.pages * kPage));
    }
  }
  for (int w = 0; w < 4; ++w) {
    std::printf("  %-10s %7.3f us a page  (%.2f ms for all)\n", kNames[w], Median(us[w]),
                Median(us[w]) * static_cast<double>(o.reads) / 1000);
  }
  close(fd);
  std::filesystem::remove(path);
  dir->RemoveIfMade();
  return 0;
}

}  // namespace
}  // namespace orvl::bench

int main(int argc, char** argv) { return orvl::bench::Main(argc, argv); }
