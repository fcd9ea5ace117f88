// The integrity test at full size, run as a user runs it in an empty
// directory: its verdict and every figure that shows it checked a million
// records, then the file it wrote, read back through the engine. The
// program removes its file when it ends, so the test keeps a second name
// for it while the program runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "DB/core/db.h"
#include "program_output.h"
#include "stored_table.h"
#include "testutil/program_runner.h"
#include "testutil/temp_dir.h"

namespace orvl {
namespace {

using demotest::ExpectRow;

TEST(SoundcheckProgram, PassesItsVerdictAndLeavesEveryRecordInItsFile) {
  testutil::TempDir dir;
  const testutil::KeepFile keep{"soundcheck.db", "kept.db"};
  const testutil::ProgramRun run = testutil::RunProgram(PROGRAM_BIN, dir.Path(""), &keep);
  const std::vector<std::string> lines = testutil::Lines(run.out);
  demotest::ExpectCleanRun(run, lines);
  demotest::ExpectLines(lines, {
                                   "  ✅ 完整性测试全部通过!",
                                   "  扫描行数: 1000000",
                                   "  Name 错误: 0",
                                   "  Age 错误: 0",
                                   "  Update id=500: OK (Dept=UPDATED)",
                                   "  Delete id=999: OK (已找不到)",
                                   "  删除后 Count: 999999 (应为 999999)",
                                   "  重开后 Count: 999999",
                                   "  重开后 Find(1): OK (Name=Emp0000001)",
                                   "  重开后 Find(1000000): OK (Name=Emp1000000)",
                               });
  demotest::ExpectLinesStarting(lines, {
                                           "  [插入 1000000 行] 磁盘: ",
                                           "  插入 1000000 行耗时: ",
                                           "  查找 8 个样本: 8 成功, 0 失败, 耗时 ",
                                           "  WHERE Age=25: 20000 行, 耗时 ",
                                           "  WHERE Score=500: 1000 行, 耗时 ",
                                       });
  if (HasFailure()) std::fputs(run.out.c_str(), stdout);  // the whole output, once

  EXPECT_FALSE(std::filesystem::exists(dir.Path("soundcheck.db"))) << "the program removes its file";
  ASSERT_TRUE(run.kept) << "soundcheck.db never appeared";
  auto db = core::DB::Open(dir.Path("kept.db"));
  ASSERT_TRUE(db.ok()) << db.status().message();
  core::Table* t = (*db)->FindTable("test");
  ASSERT_NE(t, nullptr);
  demotest::ExpectRowCount(*t, 1000000 - 1);
  ExpectRow(*t, 1, {{"Name", "Emp0000001"}, {"Age", "21"}, {"Dept", "dept_1"}});
  ExpectRow(*t, 500, {{"Name", ""}, {"Age", "0"}, {"Dept", "UPDATED"}});  // every other field empty
  demotest::ExpectNoRow(*t, 999);
  ExpectRow(*t, 1000, {{"Name", "Emp0001000"}, {"Age", "20"}, {"Dept", "dept_0"}});
  ExpectRow(*t, 1000000, {{"Name", "Emp1000000"}, {"Score", "0"}, {"Dept", "dept_0"}});
  EXPECT_TRUE((*db)->Close().ok());
}

}  // namespace
}  // namespace orvl
