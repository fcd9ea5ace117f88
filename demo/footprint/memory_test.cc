/*
 * Checks that a long insert run keeps the heap bounded and that the rows survive a commit and a
 * reopen. Run holds the whole sequence: it inserts generated records while sampling memory,
 * commits, counts, closes and opens again, counts once more, then reads two rows back and grades
 * the heap. Errors in the database steps up to the second count go to Fatal, while a wrong count
 * or a high heap only changes the printed verdict, not the exit status.
 */
#include "demo/footprint/memory_test.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "DB/db.h"
#include "DB/table.h"
#include "demo/common/mem_stats.h"
#include "demo/common/run_support.h"
#include "demo/common/test_record.h"

namespace orvl::footprint {
namespace {

namespace model = ::orvl::DB;
using common::Fatal;
using common::MiB;
using common::Record;
using common::Sprintf;
using common::Stopwatch;
using common::ValueOrDie;
using util::Status;

constexpr const char* kPath = "footprint.db";
constexpr const char* kTable = "test";
constexpr std::int64_t kRows = 200000;
constexpr std::int64_t kReportEvery = 20000;
// Used twice: as the limit for the warning at each sample and as the upper bound of the middle
// band in the final verdict.
constexpr double kWarnMiB = 500;
constexpr double kGoodMiB = 200;

// Every field follows from i, so a row read back can be checked by hand: i = 199999 gives
// user_199999, Age 69, Score 999 and dept_9.
Record MakeRecord(std::int64_t i) {
  Record r;
  r.Name = Sprintf("user_%" PRId64, i);
  r.Age = i % 50 + 20;
  r.Score = i % 1000;
  r.Dept = Sprintf("dept_%" PRId64, i % 10);
  return r;
}

std::int64_t CountOrDie(model::Table<Record>& t) { return ValueOrDie(t.Count()); }

// A failed lookup is printed and the program goes on, unlike a failed count, which ends it.
void PrintRow(model::Table<Record>& t, std::uint64_t key) {
  auto r = t.Find(key);
  if (!r.ok()) {
    std::printf("  Find(%" PRIu64 ") error: %s\n", key, r.status().message().c_str());
  } else {
    std::printf("  Row#%" PRIu64 ": Name=%s Age=%" PRId64 " Score=%" PRId64 " Dept=%s\n", key,
                r->Name.c_str(), r->Age, r->Score, r->Dept.c_str());
  }
}

}  // namespace

int Run() {
  common::RemovePath(kPath);
  std::printf("========== 1. 打开数据库 ==========\n");
  std::unique_ptr<model::DB> db = ValueOrDie(model::Open(kPath));
  db->SetAutoCommitDelay(std::chrono::nanoseconds(0));
  std::optional<model::Table<Record>> table = ValueOrDie(model::UseTable<Record>(*db, kTable));
  std::printf("  表创建/打开成功\n");

  std::printf("\n========== 2. 插入 %" PRId64 " 行 (禁用防抖, 仅脏页阈值触发) ==========\n", kRows);
  // Done before the clock starts, so handing memory back is not part of the insert time.
  common::ReclaimMemory();
  const Stopwatch clock;
  for (std::int64_t i = 0; i < kRows; ++i) {
    Record r = MakeRecord(i);
    const Status s = table->Insert(r);
    if (!s.ok()) Fatal(s);
    const std::int64_t n = i + 1;
    // Samples fall on n = 20000, 40000 and so on up to 200000, ten in all; other rows skip the
    // reporting.
    if (n % kReportEvery != 0) continue;
    // Memory and time are both read before the debug dump, so the dump's own work does not show in
    // this sample. Its time does count in the later ones, as the clock keeps running.
    const common::MemStats m = common::ReadMemStats();
    const double secs = clock.Seconds();
    db->DebugDBState();
    std::printf("  [%6" PRId64 "行] Alloc=%.1fMB Total=%.1fMB 耗时=%.1fs\n", n, MiB(m.heap_in_use),
                MiB(m.total_alloc), secs);
    if (MiB(m.heap_in_use) > kWarnMiB)
      std::printf("  ⚠️ 内存Alloc超过500MB! 脏页阈值可能未生效!\n");
  }
  const double insert_secs = clock.Seconds();
  std::printf("\n  插入完成: 耗时=%.1fs, Alloc=%.1fMB\n", insert_secs,
              MiB(common::ReadMemStats().heap_in_use));

  std::printf("\n========== 3. 手动 Commit ==========\n");
  const Stopwatch commit_clock;
  // With the debounce off, rows inserted since the last threshold commit are still uncommitted
  // here; this commit covers them before the count.
  const Status committed = db->Commit();
  if (!committed.ok()) Fatal(committed);
  std::printf("  Commit 耗时: %.1fs\n", commit_clock.Seconds());

  std::printf("\n========== 4. 验证行数 ==========\n");
  const std::int64_t count = CountOrDie(*table);
  std::printf("  当前行数: %" PRId64 " (期望 %" PRId64 ")\n", count, kRows);
  std::printf(count == kRows ? "  ✅ 行数正确\n" : "  ❌ 行数不匹配!\n");

  std::printf("\n========== 5. 关闭 → 重开验证 ==========\n");
  // The binding goes first, then an explicit close. The assignment to db below opens the file
  // before it destroys the old object, so relying on the destructor would leave two databases open
  // on one file.
  table.reset();
  const Status closed = db->Close();
  if (!closed.ok()) Fatal(closed);
  db = ValueOrDie(model::Open(kPath));
  table = ValueOrDie(model::UseTable<Record>(*db, kTable));
  const std::int64_t reopened = CountOrDie(*table);
  std::printf("  重开后行数: %" PRId64 " (期望 %" PRId64 ")\n", reopened, kRows);
  std::printf(reopened == kRows ? "  ✅ 数据完整持久化\n" : "  ❌ 数据丢失!\n");

  std::printf("\n========== 6. 抽查数据 ==========\n");
  // With keys handed out from 1 in insertion order, key 1 is the record made from i = 0 (user_0)
  // and key 200000 the one from i = 199999.
  PrintRow(*table, 1);
  PrintRow(*table, static_cast<std::uint64_t>(kRows));

  std::printf("\n========== 总结 ==========\n");
  // Read while the reopened database is still open, so its live memory counts towards the verdict.
  const common::MemStats m = common::ReadMemStats();
  std::printf("  最终 Alloc=%.1fMB, TotalAlloc=%.1fMB\n", MiB(m.heap_in_use), MiB(m.total_alloc));
  std::printf("  插入耗时: %.1fs\n", insert_secs);
  // The threshold in effect: the program leaves the engine's default.
  const std::int64_t threshold = core::DB::kDefaultDirtyThreshold;
  std::printf("  脏页阈值: %" PRId64 " 页 (≈%.0fMB)\n", threshold,
              MiB(static_cast<std::uint64_t>(threshold) * page::kPageSize));
  // The bands are tested from the lowest up: 150 is good, 300 falls to the middle one, and exactly
  // 200 also counts as middle because the comparison is strict.
  if (MiB(m.heap_in_use) < kGoodMiB) {
    std::printf("  ✅ 内存控制良好 (< 200MB), 脏页阈值生效!\n");
  } else if (MiB(m.heap_in_use) < kWarnMiB) {
    std::printf("  ⚠️ 内存偏高 (200-500MB), 可能需要调低阈值\n");
  } else {
    std::printf("  ❌ 内存泄漏! (> 500MB)\n");
  }

  // Closed before the file is removed, so that the removal does not race
  // the close's own writes.
  table.reset();
  (void)db->Close();
  common::RemovePath(kPath);
  return 0;
}

}  // namespace orvl::footprint
