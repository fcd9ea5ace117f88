// The feature walk at full size, run as a user runs it in an empty
// directory: every check passes, the sections show their work, and the file
// it leaves holds what the walk says it wrote, read back through the engine.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "DB/core/db.h"
#include "program_output.h"
#include "stored_table.h"
#include "testutil/program_runner.h"
#include "testutil/temp_dir.h"

namespace orvl {
namespace {

using demotest::ExpectNoRow;
using demotest::ExpectRow;

TEST(GrandtourProgram, PassesEveryCheckAndLeavesTheWalkInItsFile) {
  testutil::TempDir dir;
  const testutil::ProgramRun run = testutil::RunProgram(PROGRAM_BIN, dir.Path(""));
  const std::vector<std::string> lines = testutil::Lines(run.out);
  demotest::ExpectCleanRun(run, lines);
  demotest::ExpectLines(lines,
                        {"测试结果: 28 通过, 0 失败", "🎉 全部通过!", "  Order WHERE Status=0: 2500 行"});
  demotest::ExpectLinesStarting(lines, {
                                           "  已插入 1000000 行 ",  // the bulk insert reached its end
                                           "  ✅ 插入 1000000 行 + Commit 完成, 耗时 ",
                                           "    返回 20000 行, 耗时 ",  // WHERE Age=25
                                           "    返回 1000 行, 耗时 ",   // WHERE Score=999, the full scan
                                           "    COUNT=1000000, 耗时 ",
                                       });
  if (HasFailure()) std::fputs(run.out.c_str(), stdout);  // the whole output, once

  auto db = core::DB::Open(dir.Path("grandtour.db"));
  ASSERT_TRUE(db.ok()) << db.status().message();
  EXPECT_EQ((*db)->FindTable("order"), nullptr) << "the walk dropped it";
  core::Table* employees = (*db)->FindTable("employee");
  ASSERT_NE(employees, nullptr);
  // A million, 11 deleted, then 100 through the debounced auto-commit under
  // the ids that follow the highest ever given.
  demotest::ExpectRowCount(*employees, 1000000 - 11 + 100);
  ExpectRow(*employees, 1, {{"Name", "Updated_Emp0000001"}, {"Age", "99"}, {"Dept", "VIP"}});
  ExpectNoRow(*employees, 2);   // deleted first
  ExpectNoRow(*employees, 12);  // the last of the ten deleted after it
  ExpectRow(*employees, 13, {{"Name", "Emp0000013"}, {"Age", "33"}, {"Dept", "Fin"}});
  ExpectRow(*employees, 1000000, {{"Name", "Emp1000000"}, {"Age", "20"}, {"Dept", "Eng"}});
  ExpectRow(*employees, 1000001, {{"Name", "Auto0001"}, {"Dept", "Auto"}});
  ExpectRow(*employees, 1000100, {{"Name", "Auto0100"}, {"Dept", "Auto"}});
  EXPECT_TRUE((*db)->Close().ok());
}

}  // namespace
}  // namespace orvl
