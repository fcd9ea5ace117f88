/*
 * Writes a million generated records to a fresh database file, reads them back in several ways,
 * updates one, deletes another, then opens the file again and measures it. Expected names and ages
 * are recomputed from each record's key, so no copy of the data is kept; that relies on the table
 * numbering rows 1, 2, 3 in insertion order. One object holds the database, the bound table and
 * the failure counters, and its phases run in a fixed order because later ones use what earlier
 * ones stored or counted.
 */
#include "demo/soundcheck/integrity.h"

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

namespace orvl::soundcheck {
namespace {

namespace model = ::orvl::DB;
using common::ErrText;
using common::Fatal;
using common::MiB;
using common::Record;
using common::Sprintf;
using common::Stopwatch;
using common::ValueOrDie;
using util::Status;

constexpr const char* kPath = "soundcheck.db";
constexpr const char* kTable = "test";
constexpr std::int64_t kRows = 1000000;
constexpr std::int64_t kProgressEvery = 100000;
// Both ends of the key range are here, 1 and 1000000, with steps between; a key above kRows would
// count as a failed lookup.
constexpr std::uint64_t kSamples[] = {1, 100, 1000, 10000, 100000, 500000, 999999, 1000000};
constexpr std::uint64_t kUpdatedKey = 500;
constexpr std::uint64_t kDeletedKey = 999;
// One record is deleted, so 999999 remain; a further delete in the run has to lower this figure
// too.
constexpr std::int64_t kFinalCount = kRows - 1;
constexpr double kMinRowSize = 72;  // 32 + 8 + 8 + 16 + the 8-byte key

// Seven padded digits give keys up to kRows names of equal length: 1 becomes Emp0000001 and
// 1000000 becomes Emp1000000.
std::string EmpName(std::uint64_t i) { return Sprintf("Emp%07" PRIu64, i); }

// The key is not set here; the later checks count on row i getting key i. Ages run from 20 to 69
// and scores from 0 to 999, so i = 1075 gives age 45, score 75 and dept_5. ScanAll repeats the age
// formula, so the two must change together.
Record MakeRecord(std::int64_t i) {
  Record r;
  r.Name = EmpName(static_cast<std::uint64_t>(i));
  r.Age = i % 50 + 20;
  r.Score = i % 1000;
  r.Dept = Sprintf("dept_%" PRId64, i % 10);
  return r;
}

void PrintMemDisk(const std::string& label) {
  const common::MemStats m = common::ReadMemStats();
  std::printf("  [%s] 磁盘: %8.2f MB | Alloc: %6.1f MB | Sys: %6.1f MB | Threads: %d\n", label.c_str(),
              MiB(common::FileSize(kPath)), MiB(m.heap_in_use), MiB(m.sys), m.threads);
}

class IntegrityTest {
 public:
  void Run() {
    // Rows left from an earlier run would shift the new keys and spoil the final count.
    common::RemovePath(kPath);
    std::printf("==============================================\n");
    std::printf("  Orvel 完整性测试 (100万行)\n");
    std::printf("==============================================\n\n");
    OpenAndBind();
    InsertAll();
    CommitAll();
    FindSamples();
    ScanAll();
    Queries();
    UpdateOne();
    DeleteOne();
    Reopen();
    FinalFigures();
    Verdict();
    common::RemovePath(kPath);
  }

 private:
  void Bind() { table_ = ValueOrDie(model::UseTable<Record>(*db_, kTable)); }

  void OpenAndBind() {
    std::printf("========== Phase 1: 打开数据库 ==========\n");
    db_ = ValueOrDie(model::Open(kPath));
    db_->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    Bind();
    PrintMemDisk("初始状态");
  }

  void InsertAll() {
    std::printf("\n========== Phase 2: 批量插入 ==========\n");
    const Stopwatch clock;
    for (std::int64_t i = 1; i <= kRows; ++i) {
      Record r = MakeRecord(i);
      const Status s = table_->Insert(r);
      if (!s.ok()) Fatal(Sprintf("insert row %" PRId64 ": %s", i, s.message().c_str()));
      if (i % kProgressEvery == 0) PrintMemDisk(Sprintf("插入 %" PRId64 " 行", i));
    }
    const double secs = clock.Seconds();
    std::printf("  插入 %" PRId64 " 行耗时: %.2fs (%.0f rows/s)\n", kRows, secs,
                static_cast<double>(kRows) / secs);
  }

  void CommitAll() {
    std::printf("\n========== Phase 3: Commit ==========\n");
    const Stopwatch clock;
    const Status s = db_->Commit();
    if (!s.ok()) Fatal(s);
    const double secs = clock.Seconds();
    PrintMemDisk("Commit 后");
    std::printf("  Commit 耗时: %.2fs\n", secs);
  }

  void FindSamples() {
    std::printf("\n========== Phase 4: 主键精确查找 ==========\n");
    const Stopwatch clock;
    // Successes matter only for the summary line and stay local; failures go to the member that
    // Verdict reads.
    int ok = 0;
    for (std::uint64_t k : kSamples) {
      auto r = table_->Find(k);
      if (!r.ok()) {
        std::printf("  Find(%" PRIu64 "): FAIL (%s)\n", k, r.status().message().c_str());
        ++find_failures_;
      } else if (r->Name != EmpName(k)) {
        std::printf("  Find(%" PRIu64 "): DATA ERROR (Name=%s, expected %s)\n", k, r->Name.c_str(),
                    EmpName(k).c_str());
        ++find_failures_;
      } else {
        ++ok;
      }
    }
    std::printf("  查找 %zu 个样本: %d 成功, %d 失败, 耗时 %.3fs\n", std::size(kSamples), ok, find_failures_,
                clock.Seconds());
  }

  void ScanAll() {
    std::printf("\n========== Phase 5: 全量扫描验证 ==========\n");
    const Stopwatch clock;
    const Status s = table_->Select([this](Record& r) {
      ++scanned_;
      // The expected values come from the record's own key, so the check does not depend on the
      // order of the scan.
      if (r.Name != EmpName(r.base.ID)) ++name_errors_;
      // ID is unsigned and Age signed, hence the cast; key 1000000 must have age 20.
      if (r.Age != static_cast<std::int64_t>(r.base.ID % 50 + 20)) ++age_errors_;
      return true;
    });
    if (!s.ok()) std::printf("  Select error: %s\n", s.message().c_str());
    const double secs = clock.Seconds();
    std::printf("  扫描行数: %" PRId64 "\n", scanned_);
    std::printf("  Name 错误: %" PRId64 "\n", name_errors_);
    std::printf("  Age 错误: %" PRId64 "\n", age_errors_);
    std::printf("  全量扫描耗时: %.2fs (%.0f rows/s)\n", secs, static_cast<double>(scanned_) / secs);
  }

  void Query(const char* label, const char* field, std::int64_t value) {
    const Stopwatch clock;
    auto rows = table_->Where(field, "=", value).Find();
    if (!rows.ok()) {
      std::printf("  %s: ERROR (%s)\n", label, rows.status().message().c_str());
    } else {
      std::printf("  %s: %zu 行, 耗时 %.3fs\n", label, rows->size(), clock.Seconds());
    }
  }

  void Queries() {
    std::printf("\n========== Phase 6: 条件查询 ==========\n");
    // Age is 25 where i % 50 is 5, which makes 20000 of the generated rows; Score is 500 once in
    // every thousand, which makes 1000.
    Query("WHERE Age=25", "Age", 25);
    Query("WHERE Score=500", "Score", 500);
  }

  void UpdateOne() {
    std::printf("\n========== Phase 7: 更新验证 ==========\n");
    const Stopwatch clock;
    // Only the key and Dept are given, and the read-back below compares Dept alone.
    Record u;
    u.base.ID = kUpdatedKey;
    u.Dept = "UPDATED";
    const Status s = table_->Update(u);
    if (!s.ok()) {
      std::printf("  Update id=500: FAIL (%s)\n", s.message().c_str());
    } else if (auto r = table_->Find(kUpdatedKey); !r.ok()) {
      std::printf("  Update 后 Find(500): FAIL (%s)\n", r.status().message().c_str());
    } else if (r->Dept == "UPDATED") {
      std::printf("  Update id=500: OK (Dept=UPDATED)\n");
    } else {
      std::printf("  Update id=500: DATA ERROR (Dept=%s)\n", r->Dept.c_str());
    }
    (void)db_->Commit();
    std::printf("  更新+Commit 耗时: %.3fs\n", clock.Seconds());
  }

  void DeleteOne() {
    std::printf("\n========== Phase 8: 删除验证 ==========\n");
    const Stopwatch clock;
    const Status s = table_->Delete(kDeletedKey);
    if (!s.ok()) {
      std::printf("  Delete id=999: FAIL (%s)\n", s.message().c_str());
    } else if (!table_->Find(kDeletedKey).ok()) {
      // Reached when Find gives no record, which is the wanted result here.
      std::printf("  Delete id=999: OK (已找不到)\n");
    } else {
      std::printf("  Delete id=999: FAIL (仍然能找到)\n");
    }
    (void)db_->Commit();
    std::printf("  删除+Commit 耗时: %.3fs\n", clock.Seconds());
    auto n = table_->Count();
    std::printf("  删除后 Count: %" PRId64 " (应为 %" PRId64 ")\n", n.ok() ? *n : 0, kFinalCount);
  }

  void CloseDb() {
    // The table was bound to *db_, so it goes first and no handle is left on a closed database.
    table_.reset();
    (void)db_->Close();
    db_.reset();
  }

  void PrintFound(std::uint64_t key) {
    auto r = table_->Find(key);
    if (!r.ok()) {
      std::printf("  重开后 Find(%" PRIu64 "): FAIL (%s)\n", key, r.status().message().c_str());
    } else {
      std::printf("  重开后 Find(%" PRIu64 "): OK (Name=%s)\n", key, r->Name.c_str());
    }
  }

  // A new database object has to take the count and the records from the file. Keys 1 and 1000000
  // are the ends of the range and are touched by neither the update of 500 nor the delete of 999.
  // Closing again at the end lets the file be measured and removed with no database open on it.
  void Reopen() {
    std::printf("\n========== Phase 9: 关闭重开验证 ==========\n");
    CloseDb();
    PrintMemDisk("Close 后");
    db_ = ValueOrDie(model::Open(kPath));
    Bind();
    auto n = table_->Count();
    // A failed Count is stored as 0, so Verdict reports a shortfall of 999999 instead of a pass.
    reopened_count_ = n.ok() ? *n : 0;
    std::printf("  重开后 Count: %" PRId64 "\n", reopened_count_);
    PrintFound(1);
    PrintFound(static_cast<std::uint64_t>(kRows));
    CloseDb();
  }

  void FinalFigures() {
    std::printf("\n========== Phase 10: 最终统计 ==========\n");
    const double size = static_cast<double>(common::FileSize(kPath));
    std::printf("  数据库文件大小: %.2f MB\n", size / (1024.0 * 1024.0));
    // The divisor is the number of rows inserted, not the 999999 left. A file of 144000000 bytes
    // gives 144 bytes a row and, over 72, a factor of 2.0.
    std::printf("  每行平均占用: %.0f bytes\n", size / static_cast<double>(kRows));
    std::printf("  理论最小行大小: ~72 bytes (32+8+8+16+8)\n");
    std::printf("  空间放大系数: %.1fx\n", size / static_cast<double>(kRows) / kMinRowSize);
    const common::MemStats m = common::ReadMemStats();
    std::printf("  Alloc: %.1f MB\n", MiB(m.heap_in_use));
    std::printf("  总分配内存: %.1f MB\n", MiB(m.total_alloc));
    std::printf("\n==============================================\n");
  }

  // Uses the counters of FindSamples and ScanAll and the count from Reopen, so it must follow
  // them. The Count it prints is a difference: 999990 rows after the reopening show as 9.
  void Verdict() const {
    if (find_failures_ > 0 || name_errors_ > 0 || age_errors_ > 0 || reopened_count_ != kFinalCount) {
      std::printf("  ❌ 有失败项: Find=%d, Name=%" PRId64 ", Age=%" PRId64 ", Count=%" PRId64 "\n",
                  find_failures_, name_errors_, age_errors_, kFinalCount - reopened_count_);
    } else {
      std::printf("  ✅ 完整性测试全部通过!\n");
    }
    std::printf("==============================================\n");
  }

  std::unique_ptr<model::DB> db_;
  // Declared after db_ and so destroyed before it. It is empty before Bind and after CloseDb, and
  // must not be dereferenced then.
  std::optional<model::Table<Record>> table_;
  int find_failures_ = 0;
  std::int64_t scanned_ = 0;
  std::int64_t name_errors_ = 0;
  std::int64_t age_errors_ = 0;
  std::int64_t reopened_count_ = 0;
};

}  // namespace

int Run() {
  IntegrityTest().Run();
  return 0;
}

}  // namespace orvl::soundcheck
