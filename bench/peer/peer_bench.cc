// peer_bench: the scale test's and the feature walk's work through Orvel's
// model layer and through SQLite, in one process, the two sides taking
// turns at going first run by run. Prints each phase's median time on
// each side, the ratio of the medians (Orvel / SQLite) and the spread of
// the per-run ratios, which shows the machine's noise.
//
//   peer_bench [--runs R] [--rows N] [--tour M[,M...]]
//   peer_bench --peak orvel|sqlite [--rows N]
//
// The second form runs the scale test's insert on one side alone and
// prints the process's peak resident memory. Files are made in the working
// directory and removed afterwards.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/flags.h"
#include "bench/median.h"
#include "bench/peer/orvel_side.h"
#include "bench/peer/sqlite_side.h"

namespace orvl::peer {
namespace {

using bench::Median;

struct Options {
  int runs = 5;
  std::uint64_t rows = 1000000;
  std::vector<std::uint64_t> tour = {100000};
  std::string peak;
};

void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: peer_bench [--runs R] [--rows N] [--tour M[,M...]]\n"
               "       peer_bench --peak orvel|sqlite [--rows N]\n"
               "  --runs R    runs, each side going first in turn (default 5)\n"
               "  --rows N    rows of the scale test (default 1000000)\n"
               "  --tour M,.. sizes of the feature walk, one phase set each (default 100000)\n"
               "  --peak SIDE the scale test's insert on one side alone, with the process's\n"
               "              peak resident memory\n"
               "Files are made in the working directory and removed afterwards.\n");
}

Options Parse(int argc, char** argv) {
  Options o;
  bench::FlagReader flags(argc, argv, Usage);
  while (flags.Next()) {
    const std::string& flag = flags.flag();
    if (flag == "--runs") {
      o.runs = std::max(1, static_cast<int>(flags.Count(INT_MAX)));
    } else if (flag == "--rows") {
      o.rows = flags.Count();
    } else if (flag == "--tour") {
      o.tour = flags.Counts();
    } else if (flag == "--peak") {
      o.peak = flags.Text();
      if (o.peak != "orvel" && o.peak != "sqlite") flags.Refuse("--peak takes orvel or sqlite");
    } else {
      flags.Unknown();
    }
  }
  return o;
}

double Seconds(const std::function<void()>& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The times of each phase on each side, in the order phases were first
// seen, and the answers each side gave, which must agree.
class Results {
 public:
  void Add(const std::string& phase, const std::string& side, double secs) {
    if (std::find(order_.begin(), order_.end(), phase) == order_.end()) order_.push_back(phase);
    times_[phase][side].push_back(secs);
  }

  void Answer(const std::string& phase, const std::string& side, std::int64_t value) {
    auto [it, fresh] = answers_.try_emplace(phase, value);
    if (!fresh && it->second != value) {
      std::fprintf(stderr, "%s: %s answered %lld, the other side %lld\n", phase.c_str(), side.c_str(),
                   static_cast<long long>(value), static_cast<long long>(it->second));
      std::exit(1);
    }
  }

  void Print() const {
    std::printf("\n%-40s %12s %12s %8s %17s\n", "phase", "orvel s", "sqlite s", "ratio", "per-run ratios");
    for (const std::string& phase : order_) {
      const auto& t = times_.at(phase);
      const std::vector<double>& o = t.at("orvel");
      const std::vector<double>& s = t.at("sqlite");
      std::vector<double> ratios;
      for (std::size_t i = 0; i < std::min(o.size(), s.size()); ++i) ratios.push_back(o[i] / s[i]);
      const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
      std::printf("%-40s %12.6f %12.6f %8.3f %8.3f..%-8.3f\n", phase.c_str(), Median(o), Median(s),
                  Median(o) / Median(s), *lo, *hi);
    }
  }

 private:
  std::vector<std::string> order_;
  std::map<std::string, std::map<std::string, std::vector<double>>> times_;
  std::map<std::string, std::int64_t> answers_;
};

std::string Rows(std::uint64_t n) {
  if (n % 1000000 == 0) return std::to_string(n / 1000000) + "M";
  if (n % 1000 == 0) return std::to_string(n / 1000) + "k";
  return std::to_string(n);
}

// Times `fn` on `side` as `phase` and records the answer it gives.
void Phase(Results& res, Side& side, const std::string& phase, const std::function<std::int64_t()>& fn) {
  std::int64_t answer = 0;
  res.Add(phase, side.Name(), Seconds([&] { answer = fn(); }));
  res.Answer(phase, side.Name(), answer);
}

void RunScale(Results& res, Side& side, std::uint64_t rows, int& commits) {
  const std::string path = std::string("peer_") + side.Name() + "_scale.db";
  const std::string n = Rows(rows);
  side.OpenScale(path);
  Phase(res, side, "insert " + n + " + commit (scale)", [&] {
    const int made = side.InsertAll(rows, ScaleRow, commits);
    commits = made;
    return 0;
  });
  Phase(res, side, "Count " + n, [&] { return side.Count(); });
  Phase(res, side, "scan checking every row " + n, [&] { return side.ScanCheck(); });
  Phase(res, side, "Age=25 unindexed " + n, [&] { return side.FindAge(25); });
  side.Close();
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
}

void RunTour(Results& res, Side& side, std::uint64_t rows, int& commits) {
  const std::string path = std::string("peer_") + side.Name() + "_tour.db";
  const std::string n = Rows(rows);
  side.OpenTour(path);
  Phase(res, side, "insert " + n + " 2 indexes + commit (tour)", [&] {
    commits = side.InsertAll(rows, TourRow, commits);
    return 0;
  });
  Phase(res, side, "Count " + n + " (tour)", [&] { return side.Count(); });
  Phase(res, side, "OrderBy(Age).Limit(10) " + n, [&] { return side.FirstByAge(10); });
  side.Close();
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
}

long PeakRssKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

int Peak(const Options& o) {
  std::unique_ptr<Side> side = o.peak == "sqlite" ? MakeSqliteSide() : MakeOrvelSide();
  Results res;
  int commits = 3;
  RunScale(res, *side, o.rows, commits);
  std::printf("%s peak resident memory over the scale test: %.1f MiB\n", side->Name(),
              static_cast<double>(PeakRssKiB()) / 1024.0);
  return 0;
}

}  // namespace
}  // namespace orvl::peer

int main(int argc, char** argv) {
  using namespace orvl::peer;
  const Options o = Parse(argc, argv);
  if (!o.peak.empty()) return Peak(o);
  // glibc allocates faster in a process that has never started a thread.
  // Orvel starts threads of its own (the commit timer, a long scan's
  // read-ahead) at the first moment it needs them, so without this the
  // phases before that moment, on either side, would run on the faster
  // allocator and those after it on the slower one.
  std::thread([] {}).join();

  std::unique_ptr<Side> orvel = MakeOrvelSide();
  std::unique_ptr<Side> sqlite = MakeSqliteSide();
  Results res;
  // SQLite commits where Orvel did in the last run (the dirty-page
  // threshold decides Orvel's), so the first run lets Orvel go first.
  int scale_commits = 0;
  std::vector<int> tour_commits(o.tour.size(), 0);
  for (int run = 0; run < o.runs; ++run) {
    Side* order[2] = {orvel.get(), sqlite.get()};
    if (run % 2 == 1) std::swap(order[0], order[1]);
    for (Side* side : order) {
      int commits = scale_commits;
      RunScale(res, *side, o.rows, commits);
      if (side == orvel.get()) scale_commits = commits;
      for (std::size_t i = 0; i < o.tour.size(); ++i) {
        int c = tour_commits[i];
        RunTour(res, *side, o.tour[i], c);
        if (side == orvel.get()) tour_commits[i] = c;
      }
    }
    std::printf("run %d of %d done (orvel commits: scale %d)\n", run + 1, o.runs, scale_commits);
    std::fflush(stdout);
  }
  res.Print();
  return 0;
}
