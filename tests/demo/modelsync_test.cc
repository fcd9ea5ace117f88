// The schema synchronisation demo, run as a user runs it: every line as
// printed, the schema lines compared as sets since their order is not
// fixed, in a fresh directory and over the file of an earlier run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testutil/program_runner.h"
#include "testutil/temp_dir.h"

namespace orvl {
namespace {

// Row ids run from 1 to 8 without a gap across the four stages. In stage 4 Alice shows Age 25
// again although stage 3 dropped the column, while Frank, inserted without an Age, shows 0.
constexpr const char* kExpected = R"(========== 阶段1: V1 struct (Name, Age) ==========
插入 3 条: Alice(25), Bob(30), Charlie(28)
DB Schema: [_id Name Age]
--- 查询 ---
  {BaseModel:{ID:1} Name:Alice Age:25}
  {BaseModel:{ID:2} Name:Bob Age:30}
  {BaseModel:{ID:3} Name:Charlie Age:28}

========== 阶段2: UseTable[V2] → 自动添加 City ==========
DB Schema: [_id Name Age City]
(City 自动添加, 无需手动 AddColumn)
V2 插入: Diana(22,Beijing), Eve(35,Shanghai)
--- 查询 (5条, v1+v2 共存) ---
  {BaseModel:{ID:1} Name:Alice Age:25 City:}
  {BaseModel:{ID:2} Name:Bob Age:30 City:}
  {BaseModel:{ID:3} Name:Charlie Age:28 City:}
  {BaseModel:{ID:4} Name:Diana Age:22 City:Beijing}
  {BaseModel:{ID:5} Name:Eve Age:35 City:Shanghai}

========== 阶段3: UseTable[V3] → 自动添加 Score + 删除 Age ==========
DB Schema: [_id Name City Score]
(Score 自动添加, Age 自动删除, 无需手动操作)
V3 插入: Frank(Guangzhou,95), Grace(Shenzhen,88)
--- 查询 (7条, 多版本共存) ---
  {BaseModel:{ID:1} Name:Alice City: Score:0}
  {BaseModel:{ID:2} Name:Bob City: Score:0}
  {BaseModel:{ID:3} Name:Charlie City: Score:0}
  {BaseModel:{ID:4} Name:Diana City:Beijing Score:0}
  {BaseModel:{ID:5} Name:Eve City:Shanghai Score:0}
  {BaseModel:{ID:6} Name:Frank City:Guangzhou Score:95}
  {BaseModel:{ID:7} Name:Grace City:Shenzhen Score:88}

--- WHERE Score>=90 ---
  {BaseModel:{ID:6} Name:Frank City:Guangzhou Score:95}

--- WHERE City=Beijing ---
  {BaseModel:{ID:4} Name:Diana City:Beijing Score:0}

========== 阶段4: UseTable[V1] → 自动删除 City, Score ==========
DB Schema: [_id Name Age]
(City, Score 自动删除, Age 自动添加回来)
V1 插入: Henry(50)
--- 查询 (8条) ---
  {BaseModel:{ID:1} Name:Alice Age:25}
  {BaseModel:{ID:2} Name:Bob Age:30}
  {BaseModel:{ID:3} Name:Charlie Age:28}
  {BaseModel:{ID:4} Name:Diana Age:22}
  {BaseModel:{ID:5} Name:Eve Age:35}
  {BaseModel:{ID:6} Name:Frank Age:0}
  {BaseModel:{ID:7} Name:Grace Age:0}
  {BaseModel:{ID:8} Name:Henry Age:50}

========== ORM 自动 Schema 同步测试完成 ==========
总结: UseTable 时 struct 多的字段自动添加, 少的字段自动删除
)";

// The output's lines, with the column names of each schema line sorted.
std::vector<std::string> Normalised(const std::string& out) {
  // The opening bracket belongs to the prefix, so the first column name starts right at
  // prefix.size().
  const std::string prefix = "DB Schema: [";
  std::vector<std::string> lines;
  std::istringstream in(out);
  // Blank lines are kept as empty strings, but a newline at the very end adds no element, so its
  // presence or absence makes no difference to the comparison.
  for (std::string line; std::getline(in, line);) {
    // The prefix test must come first: it fails on an empty line, for which back() would be
    // undefined.
    if (line.rfind(prefix, 0) == 0 && line.back() == ']') {
      // The extra 1 drops the closing bracket: "DB Schema: [_id Name Age]" has 25 characters and
      // the prefix 12, leaving the 12 of "_id Name Age".
      std::istringstream words(line.substr(prefix.size(), line.size() - prefix.size() - 1));
      std::vector<std::string> names;
      for (std::string w; words >> w;) names.push_back(w);
      // Byte order puts capitals before the underscore, giving Age, Name, _id. Duplicates stay, so
      // a column listed twice still fails the comparison.
      std::sort(names.begin(), names.end());
      line = prefix;
      for (const std::string& n : names) line += n + " ";
      line += "]";
    }
    lines.push_back(line);
  }
  return lines;
}

TEST(ModelsyncProgram, ShowsColumnsAddedAndDroppedByBindingAlone) {
  testutil::TempDir dir;
  // The directory outlives the loop, so run 2 finds the database of run 1 and must still print ids
  // from 1; rows carried over would show as a difference.
  for (int run = 1; run <= 2; ++run) {  // the second over the first's file
    const testutil::ProgramRun r = testutil::RunProgram(PROGRAM_BIN, dir.Path(""));
    EXPECT_EQ(r.exit_code, 0) << "run " << run;
    // The expected text goes through the same function, so both sides get the same sorted names
    // and trailing space before the bracket.
    EXPECT_EQ(Normalised(r.out), Normalised(kExpected)) << "run " << run;
    EXPECT_TRUE(std::filesystem::exists(dir.Path("modelsync.db")));
  }
}

}  // namespace
}  // namespace orvl
