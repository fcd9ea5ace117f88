/*
 * Times the same bulk insert under five dirty-page thresholds and prints one result line for each.
 * Run walks the thresholds in ascending order, and RunOnce builds everything anew for each: file,
 * database, table binding and clock. No state but the file path is shared between runs, and any
 * failed step before the result line ends the whole program through Fatal.
 */
#include "demo/flushgate/threshold_compare.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "DB/db.h"
#include "DB/table.h"
#include "demo/common/run_support.h"

namespace orvl::flushgate {
namespace {

namespace model = ::orvl::DB;
using common::MiB;
using common::Sprintf;
using common::Stopwatch;
using common::ValueOrDie;

constexpr const char* kPath = "flushgate.db";
constexpr std::int64_t kRows = 50000;
constexpr std::int64_t kThresholds[] = {20, 100, 500, 2000, 5000};

struct Record {
  model::BaseModel base;
  std::string Name;
  std::int64_t Age = 0;
  std::int64_t Score = 0;

  static model::Fields<Record> OrvlModel() {
    return std::move(model::Fields<Record>("Record")
                         .Embed(&Record::base)
                         .Field("Name", &Record::Name, "32byte")
                         .Field("Age", &Record::Age, "8byte")
                         .Field("Score", &Record::Score, "8byte"));
  }
};

// One run: a fresh file, threshold `pages`, `rows` inserts and no commit
// but the threshold's until the close.
void RunOnce(std::int64_t pages, std::int64_t rows) {
  common::RemovePath(kPath);
  std::unique_ptr<model::DB> db = ValueOrDie(model::Open(kPath));
  // A zero delay turns the debounced commit off; it is set before the first insert so that no
  // timer commit enters the timing.
  db->SetAutoCommitDelay(std::chrono::nanoseconds(0));
  db->SetDirtyThreshold(pages);
  std::optional<model::Table<Record>> table = ValueOrDie(model::UseTable<Record>(*db, "test"));
  const Stopwatch clock;
  for (std::int64_t i = 1; i <= rows; ++i) {
    Record r;
    r.Name = Sprintf("Emp%07" PRId64, i);
    // Ages cycle through 20 to 59: i = 39 gives 59, i = 40 gives 20 again.
    r.Age = i % 40 + 20;
    r.Score = i * 10;
    const util::Status s = table->Insert(r);
    if (!s.ok()) common::Fatal(s);
  }
  // Read before the file size and the close, so the time covers the inserts and the commits made
  // during them, not the final write-out.
  const double secs = clock.Seconds();
  // Before the close: pages still in the buffer pool are not counted.
  const std::uint64_t size = common::FileSize(kPath);
  // The megabytes are worked out from 16 KiB a page: 2000 pages * 16 / 1024 = 31.25, printed as
  // 31.2 or so.
  std::printf("  DirtyThreshold=%4" PRId64 "页 (%5.1fMB) | 插入 %6" PRId64
              "行 | 耗时: %6.2fs | 文件: %5.1fMB\n",
              pages, static_cast<double>(pages) * 16 / 1024, rows, secs, MiB(size));
  // The table is bound to the database, so it is destroyed before the close.
  table.reset();
  (void)db->Close();
}

}  // namespace

int Run() {
  std::printf("==============================================\n");
  std::printf("  DirtyThreshold 脏页阈值性能对比测试\n");
  std::printf("==============================================\n\n");
  std::printf("测试场景: 插入 %" PRId64 " 行数据（禁用防抖，仅靠脏页阈值）\n\n", kRows);
  for (std::int64_t pages : kThresholds) RunOnce(pages, kRows);
  std::printf("\n说明:\n");
  std::printf("  - 阈值越小 → Commit 越频繁 → 磁盘 I/O 越多 → 性能越差\n");
  std::printf("  - 阈值越大 → 内存占用越高 → Commit 次数越少 → 性能越好\n");
  std::printf("  - 2000 页 (32MB) 是性能和内存的平衡点\n");
  return 0;
}

}  // namespace orvl::flushgate
