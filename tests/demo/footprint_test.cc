// The memory test at full size, run as a user runs it in an empty
// directory: its counts before and after the reopen, the rows it samples,
// one progress line and buffer pool dump per 20000 rows, and its verdict.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "program_output.h"
#include "testutil/program_runner.h"
#include "testutil/temp_dir.h"

namespace orvl {
namespace {

constexpr int kThreshold = 2000;  // the engine's default, which the program keeps

TEST(FootprintProgram, KeepsEveryRowAndReportsMemoryInBounds) {
  testutil::TempDir dir;
  const testutil::ProgramRun run = testutil::RunProgram(PROGRAM_BIN, dir.Path(""));
  const std::vector<std::string> lines = testutil::Lines(run.out);
  demotest::ExpectCleanRun(run, lines);
  demotest::ExpectLines(lines, {
                                   "  当前行数: 200000 (期望 200000)",
                                   "  ✅ 行数正确",
                                   "  重开后行数: 200000 (期望 200000)",
                                   "  ✅ 数据完整持久化",
                                   "  Row#1: Name=user_0 Age=20 Score=0 Dept=dept_0",
                                   "  Row#200000: Name=user_199999 Age=69 Score=999 Dept=dept_9",
                                   "  ✅ 内存控制良好 (< 200MB), 脏页阈值生效!",
                               });
  demotest::ExpectLinesStarting(lines, {"  [200000行] Alloc="});

  // No dump may show the pool at the threshold: the save that reaches it
  // commits before it returns.
  int progress = 0;
  int dumps = 0;
  for (const std::string& line : lines) {
    int total = 0;
    int dirty = 0;
    if (std::sscanf(line.c_str(), "[DEBUG] BufferPool: total=%d dirty=%d", &total, &dirty) == 2) {
      ++dumps;
      EXPECT_LT(total, kThreshold) << line;
      EXPECT_LT(dirty, kThreshold) << line;
    }
    if (line.rfind("  [", 0) == 0 && line.find("行] Alloc=") != std::string::npos) ++progress;
  }
  EXPECT_EQ(dumps, 10);
  EXPECT_EQ(progress, 10);
  if (HasFailure()) std::fputs(run.out.c_str(), stdout);  // the whole output, once
  EXPECT_FALSE(std::filesystem::exists(dir.Path("footprint.db"))) << "the program removes its file";
}

}  // namespace
}  // namespace orvl
