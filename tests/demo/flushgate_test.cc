// The threshold comparison, run as a user runs it in an empty directory:
// one row per threshold in order, its notes, and the file of the last run
// holding all its records, read back through the engine.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "DB/core/db.h"
#include "program_output.h"
#include "stored_table.h"
#include "testutil/program_runner.h"
#include "testutil/temp_dir.h"

namespace orvl {
namespace {

TEST(FlushgateProgram, PrintsOneRowPerThresholdAndKeepsTheLastRun) {
  testutil::TempDir dir;
  const testutil::ProgramRun run = testutil::RunProgram(PROGRAM_BIN, dir.Path(""));
  const std::vector<std::string> lines = testutil::Lines(run.out);
  demotest::ExpectCleanRun(run, lines);

  // The threshold in pages and in MB, the rows, the time and the file size.
  const std::vector<std::string> thresholds = {
      R"(  20页 \(  0\.3MB\))", R"( 100页 \(  1\.6MB\))", R"( 500页 \(  7\.8MB\))",
      R"(2000页 \( 31\.2MB\))", R"(5000页 \( 78\.1MB\))",
  };
  std::vector<std::string> rows;
  for (const std::string& line : lines) {
    if (line.rfind("  DirtyThreshold=", 0) == 0) rows.push_back(line);
  }
  ASSERT_EQ(rows.size(), thresholds.size()) << run.out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::regex want("  DirtyThreshold=" + thresholds[i] +
                          R"( \| 插入  50000行 \| 耗时: +[0-9]+\.[0-9]{2}s \| 文件: +[0-9]+\.[0-9]MB)");
    EXPECT_TRUE(std::regex_match(rows[i], want)) << rows[i];
  }
  demotest::ExpectLines(lines, {
                                   "测试场景: 插入 50000 行数据（禁用防抖，仅靠脏页阈值）",
                                   "说明:",
                                   "  - 2000 页 (32MB) 是性能和内存的平衡点",
                               });
  if (HasFailure()) std::fputs(run.out.c_str(), stdout);  // the whole output, once

  auto db = core::DB::Open(dir.Path("flushgate.db"));
  ASSERT_TRUE(db.ok()) << db.status().message();
  core::Table* t = (*db)->FindTable("test");
  ASSERT_NE(t, nullptr);
  demotest::ExpectRowCount(*t, 50000);
  demotest::ExpectRow(*t, 1, {{"Name", "Emp0000001"}, {"Age", "21"}, {"Score", "10"}});
  demotest::ExpectRow(*t, 50000, {{"Name", "Emp0050000"}, {"Age", "20"}, {"Score", "500000"}});
  EXPECT_TRUE((*db)->Close().ok());
}

}  // namespace
}  // namespace orvl
