// The benchmark programs refuse a command line they cannot follow before
// they start any work: a flag they do not know, a flag without its value
// and a value that is not what the flag takes end them with status 2 and
// their usage on standard error, and nothing is made in the working or the
// temporary directory. --help prints the usage and ends with status 0.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testutil/temp_dir.h"

namespace orvl {
namespace {

namespace fs = std::filesystem;

struct ProgramRun {
  int status = -1;  // -1 when the program did not end by itself
  std::string out;
  std::string err;
};

std::vector<std::string> Programs() {
  std::vector<std::string> names;
  std::stringstream list(BENCH_PROGRAMS);
  for (std::string name; std::getline(list, name, ',');) names.push_back(name);
  return names;
}

bool IsEmpty(const std::string& dir) { return fs::is_empty(dir); }

// Runs `program` with `args` in the empty directory `work`, which is also its
// temporary directory, and ends it after 30 seconds: a refusal takes none.
ProgramRun RunIn(const std::string& work, const std::string& program, const std::string& args) {
  testutil::TempDir logs;
  const std::string err_path = logs.Path("err");
  const std::string cmd = "cd '" + work + "' && TMPDIR='" + work + "' timeout 30 '" + BENCH_BIN_DIR + "/" + program +
                          "' " + args + " 2>'" + err_path + "'";
  ProgramRun run;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return run;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) run.out.append(buf, n);
  const int status = ::pclose(p);
  if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) != 124) run.status = WEXITSTATUS(status);
  std::ifstream err(err_path);
  run.err.assign(std::istreambuf_iterator<char>(err), {});
  return run;
}

bool UsesGoogleBenchmark(const std::string& program) {
  return program != "peer_bench" && program != "thread_bench" && program != "space_bench" &&
         program != "lookup_bench" && program != "late_keys_bench" && program != "file_hash_probe" &&
         program != "read_cost_probe";
}

TEST(BenchFlags, EveryProgramIsTried) {
  const std::vector<std::string> listed = Programs();
  const std::set<std::string> known(listed.begin(), listed.end());
  for (const auto& entry : fs::directory_iterator(BENCH_BIN_DIR)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with("_bench") || name.ends_with("_probe")) {
      EXPECT_TRUE(known.count(name)) << name << " is built but not tried here";
    }
  }
}

TEST(BenchFlags, RefusedLinesEndBeforeAnyWork) {
  struct Case {
    const char* args;
    const char* why;
  };
  // Lines every program refuses.
  const Case every[] = {
      {"--bogus", "an unknown flag"},
      {"stray", "an argument that is no flag"},
      {"--dir", "a flag none of them takes without a value"},
  };
  const Case google[] = {
      {"--benchmark_filter", "the library's flag without its value"},
      {"--benchmark_repetitions=x", "the library's flag with a value it cannot read"},
  };
  const std::vector<std::pair<std::string, std::vector<Case>>> own = {
      {"peer_bench",
       {{"--rows", "a value missing at the end"},
        {"--runs --rows 5", "a value missing before the next flag"},
        {"--rows 12abc", "a count that is not a number"},
        {"--tour 1,,2", "a tour size missing"},
        {"--peak nobody", "a side that does not exist"}}},
      {"thread_bench",
       {{"--seconds x", "a number that is not one"}, {"--rounds 0", "no rounds"}, {"--sqlite --rows", "a value missing"}}},
      {"space_bench",
       {{"--rounds 5", "too few rounds"}, {"--only nothing", "a part that does not exist"}, {"--big-rows -1", "a negative count"}}},
      {"lookup_bench", {{"--side nobody", "a side that does not exist"}, {"--lookups 0", "no lookups"}}},
      {"late_keys_bench", {{"--rows 10,,20", "a row count missing"}, {"--threshold -3", "a negative threshold"}}},
      {"read_cost_probe", {{"--reads 0", "no reads"}, {"--pages 8k", "a count that is not a number"}}},
  };
  for (const std::string& program : Programs()) {
    std::vector<Case> cases(std::begin(every), std::end(every));
    if (UsesGoogleBenchmark(program)) cases.insert(cases.end(), std::begin(google), std::end(google));
    for (const auto& [name, more] : own) {
      if (name == program) cases.insert(cases.end(), more.begin(), more.end());
    }
    for (const Case& c : cases) {
      testutil::TempDir work;
      const ProgramRun run = RunIn(work.Root(), program, c.args);
      const std::string what = program + " " + c.args + " (" + c.why + ")";
      EXPECT_EQ(run.status, 2) << what << "\n" << run.err;
      EXPECT_NE(run.err.find("usage: " + program), std::string::npos) << what << ": no usage\n" << run.err;
      EXPECT_EQ(run.out, "") << what;
      EXPECT_TRUE(IsEmpty(work.Root())) << what << ": it began its work";
    }
  }
}

TEST(BenchFlags, HelpPrintsTheUsageAndEndsWell) {
  for (const std::string& program : Programs()) {
    for (const char* flag : {"--help", "-h"}) {
      if (UsesGoogleBenchmark(program) && std::string(flag) == "-h") continue;  // the library knows --help alone
      testutil::TempDir work;
      const ProgramRun run = RunIn(work.Root(), program, flag);
      EXPECT_EQ(run.status, 0) << program << " " << flag << "\n" << run.err;
      EXPECT_NE(run.out.find(UsesGoogleBenchmark(program) ? "--benchmark_filter" : "usage: " + program),
                std::string::npos)
          << program << " " << flag << "\n" << run.out;
      EXPECT_TRUE(IsEmpty(work.Root())) << program << " " << flag;
    }
  }
}

}  // namespace
}  // namespace orvl
