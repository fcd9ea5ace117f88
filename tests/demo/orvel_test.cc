// The engine demonstration program, run as a user runs it: its exact output
// in a fresh directory and over leftovers of an earlier run, and what its
// file holds after the close that committed it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "DB/core/db.h"
#include "DB/core/util/bytes.h"
#include "testutil/program_runner.h"
#include "testutil/temp_dir.h"

namespace orvl {
namespace {

// The printed form of a found row: a 32-byte name column as its bytes.
std::string Found(int ts, const std::string& name, int age) {
  // The column is padded with zeros to 32 numbers, so "Alice" prints as 65 108 105 99 101 and then
  // 27 zeros. The cast to unsigned char keeps a byte above 127 from printing as a negative number.
  // The space before the line end belongs to the expected text, since the output is compared byte
  // for byte.
  std::string s = "Search(ts=" + std::to_string(ts) + ") => TS=" + std::to_string(ts) + " Name=[";
  for (int i = 0; i < 32; ++i) {
    if (i > 0) s += ' ';
    s += std::to_string(i < static_cast<int>(name.size()) ? static_cast<unsigned char>(name[i]) : 0);
  }
  return s + "] Age=" + std::to_string(age) + " \n";
}

// The whole transcript in the order of the program's steps. It is built by hand and not from the
// database, so a row that is wrong both when stored and when printed still shows up as a
// difference.
std::string Expected() {
  std::string s =
      "=== 表创建成功 ===\n"
      "=== 索引创建成功 ===\n"
      "\n=== 插入数据 ===\n"
      "InsertRow(1000, Alice, 25) OK\n"
      "InsertRow(2000, Bob, 30) OK\n"
      "InsertRow(3000, Charlie, 28) OK\n"
      "InsertRow(4000, Diana, 22) OK\n"
      "InsertRow(5000, Eve, 35) OK\n"
      "\n=== 查询数据 ===\n";
  s += Found(1000, "Alice", 25) + Found(2000, "Bob", 30) + Found(3000, "Charlie", 28) +
       Found(4000, "Diana", 22) + Found(5000, "Eve", 35);
  s += "\n=== 使用 Inserter API ===\nInserter.Exec OK\n" + Found(6000, "Frank", 40);
  s += "\n=== 删除数据 ===\nDelete(ts=2000) OK\nDelete(ts=4000) OK\n";
  s += "\n=== 删除后查询 ===\n" + Found(1000, "Alice", 25) + "Search(ts=2000) => 已删除或不存在\n" +
       Found(3000, "Charlie", 28) + "Search(ts=4000) => 已删除或不存在\n" + Found(5000, "Eve", 35);
  s += "\n=== 更新数据 ===\nUpdate(ts=1000) OK\n";
  s += "\n=== 更新后查询 ===\n" + Found(1000, "Alice_Update", 26);
  s += "\n=== 测试完成 ===\n";
  return s;
}

// Eight bytes, most significant first, so that comparing keys as bytes gives the same order as
// comparing the numbers.
util::Bytes TimeKey(std::uint64_t ts) {
  util::Bytes k(8);
  util::StoreU64BE(k, 0, ts);
  return k;
}

TEST(OrvelProgram, PrintsEveryStepAndLeavesTheCommittedFile) {
  testutil::TempDir dir;
  const testutil::ProgramRun run = testutil::RunProgram(PROGRAM_BIN, dir.Path(""));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, Expected());

  // Nothing was committed by hand: the close did it all.
  auto db = core::DB::Open(dir.Path("demo.db"));
  ASSERT_TRUE(db.ok()) << db.status().message();
  core::Table* t = (*db)->FindTable("Ts");
  ASSERT_NE(t, nullptr);
  // Six rows went in, 1000 to 5000 and 6000, and two were deleted, which leaves four. The update
  // of 1000 must not add a fifth.
  EXPECT_EQ(t->TotalRows(), 4u);
  struct Case {
    std::uint64_t ts;
    bool present;
  };
  for (const Case& c :
       {Case{1000, true}, Case{2000, false}, Case{3000, true}, Case{4000, false}, Case{6000, true}}) {
    EXPECT_EQ(t->SearchByIndex("idx_Ts", TimeKey(c.ts)).ok(), c.present) << c.ts;
  }
  EXPECT_TRUE((*db)->Close().ok());
}

// Each case first runs the program to get its file, then lets `leave` change what stands at that
// path, and runs the program again in the same directory.
TEST(OrvelProgram, StartsAfreshOverLeftovers) {
  struct Case {
    const char* why;
    void (*leave)(const std::string& path);
  };
  const Case cases[] = {
      {"the file of an earlier run", [](const std::string&) {}},
      {"a directory of that name",
       [](const std::string& p) {
         // The file has to go first: no directory can be created at a path where a regular file
         // stands. The inner directory with a file in it makes the leftover one that a plain,
         // non-recursive remove cannot clear.
         std::filesystem::remove(p);
         std::filesystem::create_directories(p + "/inner");
         std::ofstream(p + "/inner/x") << "x";
       }},
      {"a file that is no database",
       [](const std::string& p) { std::ofstream(p) << std::string(5000, 'x'); }},
  };
  for (const Case& c : cases) {
    testutil::TempDir dir;
    ASSERT_EQ(testutil::RunProgram(PROGRAM_BIN, dir.Path("")).exit_code, 0);
    c.leave(dir.Path("demo.db"));
    const testutil::ProgramRun run = testutil::RunProgram(PROGRAM_BIN, dir.Path(""));
    EXPECT_EQ(run.exit_code, 0) << c.why;
    EXPECT_EQ(run.out, Expected()) << c.why;
  }
}

}  // namespace
}  // namespace orvl
