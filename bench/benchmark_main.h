// RunBenchmarks: the main of the programs built on Google Benchmark.
//
// The library takes the flags it knows (--benchmark_filter=REGEX and the
// others, --help); whatever it leaves on the line is a flag nobody knows,
// one without its value (--benchmark_filter alone) or one whose value it
// cannot read. Such a line is refused before any benchmark runs: what is
// wrong and the usage go to standard error, and the status is 2.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace orvl::bench {

// Runs the benchmarks the command line selects and reports them to
// `display` (the library's console reporter when null); 0 once they ran,
// 2 for a refused line.
inline int RunBenchmarks(int argc, char** argv, benchmark::BenchmarkReporter* display = nullptr) {
  benchmark::Initialize(&argc, argv);
  if (argc > 1) {
    const std::string path = argv[0];
    const std::string name = path.substr(path.find_last_of('/') + 1);
    std::fprintf(stderr, "%s: unknown flag, or a flag without its value: %s\n", name.c_str(), argv[1]);
    std::fprintf(stderr,
                 "usage: %s [--benchmark_filter=REGEX] [--benchmark_repetitions=N]\n"
                 "       [--benchmark_min_time=SECONDS] [--benchmark_format=console|json|csv] ...\n"
                 "  --help lists every flag\n",
                 name.c_str());
    return 2;
  }
  if (display != nullptr) {
    benchmark::RunSpecifiedBenchmarks(display);
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace orvl::bench
