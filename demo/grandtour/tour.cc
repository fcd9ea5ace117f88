/*
 * Walks one database file through its life, from creation and bulk load to queries, changes,
 * reopens and a dropped table, and checks the outcome of the steps. Tour keeps the open database,
 * the two table bindings and the tally as members, and its sections run in a fixed order because
 * each builds on the rows and the open or closed state left by the one before. Expected counts are
 * derived from the constants at the top, so a change to the data of one section must be carried
 * into them. Failed checks are tallied and the walk goes on; failures that leave nothing to work
 * with end the program.
 */
#include "demo/grandtour/tour.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "DB/db.h"
#include "DB/table.h"
#include "demo/common/run_support.h"

namespace orvl::grandtour {
namespace {

namespace model = ::orvl::DB;
using common::ErrText;
using common::Fatal;
using common::Sprintf;
using common::Stopwatch;
using common::ValueOrDie;
using util::Status;

constexpr const char* kPath = "grandtour.db";

// The heading of the bulk insert announces a million rows, and the key
// lookups ask for employees 500000 and 1000000, so a million are inserted;
// every later expectation follows from this number.
constexpr std::int64_t kEmployees = 1000000;
// Far below kEmployees, so each order made by SecondTable points at an employee number that was
// inserted.
constexpr std::int64_t kOrders = 10000;
constexpr std::int64_t kDebounceRows = 100;
constexpr std::int64_t kDeleted = 11;  // id 2, then ids 3 to 12

// Indexed by i % 5 in BulkInsert, so the array needs five entries: employee 1 gets Sales, employee
// 5 gets Eng.
const char* const kDepts[] = {"Eng", "Sales", "HR", "Fin", "Ops"};

// The order of the fields matters beyond this struct: OpenAndCreate names index columns by
// position. Counted from 0 with ID first, Age is 2 and Dept is 4.
struct Employee {
  model::BaseModel base;
  std::string Name;
  std::int64_t Age = 0;
  std::int64_t Score = 0;
  std::string Dept;

  static model::Fields<Employee> OrvlModel() {
    return std::move(model::Fields<Employee>("Employee")
                         .Embed(&Employee::base)
                         .Field("Name", &Employee::Name, "32byte")
                         .Field("Age", &Employee::Age, "8byte")
                         .Field("Score", &Employee::Score, "8byte")
                         .Field("Dept", &Employee::Dept, "16byte"));
  }
};

// The position of Status (3, with ID as 0) is what idx_status is built on. Within this struct the
// name Status means the member and hides util::Status; the functions outside still get the type.
struct Order {
  model::BaseModel base;
  std::int64_t EmployeeID = 0;
  std::int64_t Amount = 0;
  std::int64_t Status = 0;

  static model::Fields<Order> OrvlModel() {
    return std::move(model::Fields<Order>("Order")
                         .Embed(&Order::base)
                         .Field("EmployeeID", &Order::EmployeeID, "8byte")
                         .Field("Amount", &Order::Amount, "8byte")
                         .Field("Status", &Order::Status, "8byte"));
  }
};

// Shared by the bulk insert and the key lookups, so the expected name is recomputed from the id
// instead of stored: 1 gives Emp0000001, 1000000 gives Emp1000000.
std::string EmpName(std::int64_t i) { return Sprintf("Emp%07" PRId64, i); }

// Counts and prints the checks as they happen. Nothing is kept but the two counters, so a
// failure's detail appears only on its own line.
class Tally {
 public:
  // The detail is printed on failure only, but callers build it in advance, so its expression must
  // also be valid when the check passes.
  void Check(const std::string& name, bool ok, const std::string& detail) {
    if (ok) {
      ++passed_;
      std::printf("  ✅ %s\n", name.c_str());
    } else {
      ++failed_;
      std::printf("  ❌ %s — %s\n", name.c_str(), detail.c_str());
    }
  }

  void Print() const {
    std::printf("\n============================================\n");
    std::printf("测试结果: %d 通过, %d 失败\n", passed_, failed_);
    if (failed_ > 0) {
      std::printf("⚠️  有 %d 项失败\n", failed_);
    } else {
      std::printf("🎉 全部通过!\n");
    }
  }

 private:
  int passed_ = 0;
  int failed_ = 0;
};

std::unique_ptr<model::DB> OpenDb() { return ValueOrDie(model::Open(kPath)); }

// The walk; each section is one member function, in order.
class Tour {
 public:
  // The old file is removed before the first open; without that, keys and counts would start from
  // the rows of an earlier run.
  void Run() {
    common::RemovePath(kPath);
    OpenAndCreate();
    BulkInsert();
    FindByKey();
    ConditionQueries();
    OrderAndPage();
    CountAll();
    SecondTable();
    UpdateOne();
    DeleteSome();
    Reopen();
    DebouncedCommit();
    DropAndReclaim();
    tally_.Print();
  }

 private:
  void OpenAndCreate() {
    std::printf("========== 1. 打开数据库 + 建表 ==========\n");
    db_ = OpenDb();
    // The debounced commit stays off until DebouncedCommit turns it on, so the earlier sections
    // time their own explicit commits.
    db_->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    // Binding comes before the index creation because the lookups by table name below need the
    // tables to exist.
    BindBoth();
    // The index creations are best effort: a missing index only makes the
    // queries on it scan.
    core::DB* core = db_->CoreDB();
    if (core::Table* t = core->FindTable("employee")) {
      (void)t->CreateIndex("idx_age", page::IndexType::kBTree, {2});
      (void)t->CreateIndex("idx_dept", page::IndexType::kBTree, {4});
    }
    if (core::Table* t = core->FindTable("order")) {
      (void)t->CreateIndex("idx_status", page::IndexType::kBTree, {3});
    }
    std::printf("  表 employee: ID + Name(32byte) + Age(8byte) + Score(8byte) + Dept(16byte)\n");
    std::printf("  索引: pk_employee, idx_age, idx_dept\n");
    std::printf("  表 order: ID + EmployeeID(8byte) + Amount(8byte) + Status(8byte)\n");
    std::printf("  索引: pk_order, idx_status\n");
  }

  // Needs db_ open. Assigning replaces any earlier binding, so the same call serves both the first
  // open and the reopen.
  void BindBoth() {
    employees_ = ValueOrDie(model::UseTable<Employee>(*db_, "employee"));
    orders_ = ValueOrDie(model::UseTable<Order>(*db_, "order"));
  }

  void BulkInsert() {
    std::printf("\n========== 2. 批量插入 100万行 ==========\n");
    const Stopwatch clock;
    for (std::int64_t i = 1; i <= kEmployees; ++i) {
      Employee e;
      e.Name = EmpName(i);
      // Ages run from 20 to 69 and scores from 0 to 999. A million is a multiple of both cycles,
      // so each age occurs 20000 times and each score 1000 times, which the queries later draw on.
      e.Age = i % 50 + 20;
      e.Score = i % 1000;
      e.Dept = kDepts[i % 5];
      const Status s = employees_->Insert(e);
      // The row number is put into the message, since one failure among a million inserts is
      // otherwise hard to place.
      if (!s.ok()) Fatal(Sprintf("insert row %" PRId64 ": %s", i, s.message().c_str()));
      if (i % 20000 == 0) std::printf("  已插入 %" PRId64 " 行 (%.1fs)\n", i, clock.Seconds());
    }
    std::printf("  插入完成, 开始 Commit...\n");
    // A second clock beside the first: the line below reports the total, commit included, and the
    // commit's share of it.
    const Stopwatch commit_clock;
    const Status s = db_->Commit();
    if (!s.ok()) Fatal(s);
    std::printf("  ✅ 插入 %" PRId64 " 行 + Commit 完成, 耗时 %.1fs (Commit %.1fs)\n", kEmployees,
                clock.Seconds(), commit_clock.Seconds());
  }

  void FindByKey() {
    std::printf("\n========== 3. 主键查询 ==========\n");
    // The first, a middle and the last key. The check relies on keys being handed out from 1 in
    // insertion order, so that key and employee number agree.
    for (std::uint64_t id : {std::uint64_t{1}, std::uint64_t{500000}, std::uint64_t{1000000}}) {
      auto e = employees_->Find(id);
      const std::string name = e.ok() ? e->Name : "";
      tally_.Check(Sprintf("PK 精确查找 id=%" PRIu64, id),
                   e.ok() && name == EmpName(static_cast<std::int64_t>(id)),
                   Sprintf("err=%s name=%s", ErrText(e.status()).c_str(), name.c_str()));
    }
  }

  // Each case needs only a successful, non-empty result. From the data, Age=25 should match 20000
  // rows, Age>60 nine ages or 180000, the range 20 to 25 six ages or 120000, and Score=999 1000
  // rows; the counts are printed for comparison.
  void ConditionQueries() {
    std::printf("\n========== 4. 条件查询 ==========\n");
    struct Case {
      const char* name;
      // Conditions as field, operator and value; a case with two entries asks for rows that meet
      // both.
      std::vector<std::tuple<const char*, const char*, std::int64_t>> wheres;
    };
    const Case cases[] = {
        {"WHERE Age=25", {{"Age", "=", 25}}},
        {"WHERE Age>60", {{"Age", ">", 60}}},
        {"WHERE Age>=20 AND Age<=25", {{"Age", ">=", 20}, {"Age", "<=", 25}}},
        {"WHERE Score=999 (全表扫描)", {{"Score", "=", 999}}},
    };
    for (const Case& c : cases) {
      const Stopwatch clock;
      auto q = employees_->Query();
      // The conditions are added to the same query object one by one before Find runs it.
      for (const auto& [field, op, value] : c.wheres) q.Where(field, op, value);
      auto rows = q.Find();
      const std::size_t n = rows.ok() ? rows->size() : 0;
      tally_.Check(c.name, rows.ok() && n > 0,
                   Sprintf("err=%s count=%zu", ErrText(rows.status()).c_str(), n));
      std::printf("    返回 %zu 行, 耗时 %.3fs\n", n, clock.Seconds());
    }
  }

  // Checks that a query returned exactly `want` rows; gives the rows.
  std::vector<Employee> CheckCount(const char* name, util::Result<std::vector<Employee>> rows,
                                   std::size_t want) {
    // Moving the vector out leaves the result's status as it was, so rows.ok() and rows.status()
    // can still be read below. A failed query gives an empty vector, which CheckOrder then passes
    // over.
    std::vector<Employee> got = rows.ok() ? std::move(*rows) : std::vector<Employee>{};
    tally_.Check(name, rows.ok() && got.size() == want,
                 Sprintf("err=%s count=%zu", ErrText(rows.status()).c_str(), got.size()));
    return got;
  }

  // Compares the first two rows only, and equal ages satisfy either direction. With fewer than two
  // rows no check is recorded, so the tally's total can be smaller after a failed query.
  void CheckOrder(const char* name, const std::vector<Employee>& rows, bool ascending) {
    if (rows.size() <= 1) return;
    const std::int64_t a0 = rows[0].Age;
    const std::int64_t a1 = rows[1].Age;
    tally_.Check(name, ascending ? a1 >= a0 : a0 >= a1,
                 Sprintf("age[0]=%" PRId64 " age[1]=%" PRId64, a0, a1));
  }

  void OrderAndPage() {
    std::printf("\n========== 5. 排序 + 分页 ==========\n");
    const Stopwatch clock;
    // With 20000 employees aged 20, all ten rows should have that age; the descending query below
    // should likewise give only 69.
    auto asc = CheckCount("ORDER BY Age ASC LIMIT 10", employees_->OrderBy("Age").Limit(10).Find(), 10);
    CheckOrder("  排序正确 (前2行 Age 递增)", asc, /*ascending=*/true);
    std::printf("    耗时 %.3fs\n", clock.Seconds());
    auto desc = CheckCount("ORDER BY Age DESC LIMIT 5", employees_->OrderBy("Age", true).Limit(5).Find(), 5);
    CheckOrder("  排序正确 (前2行 Age 递减)", desc, /*ascending=*/false);
    // Skipping 100 rows still leaves far more than five, so a full page is expected.
    CheckCount("ORDER BY Age OFFSET 100 LIMIT 5", employees_->OrderBy("Age").Offset(100).Limit(5).Find(), 5);
  }

  // Checks a table's count against `want`, with the detail the sections use.
  template <typename T>
  void CheckRows(const std::string& name, model::Table<T>& t, std::int64_t want) {
    auto n = t.Count();
    // A failed count is shown as 0 but cannot pass, because the check also asks for ok.
    const std::int64_t got = n.ok() ? *n : 0;
    tally_.Check(name, n.ok() && got == want, Sprintf("expected %" PRId64 ", got %" PRId64, want, got));
  }

  void CountAll() {
    std::printf("\n========== 6. 聚合查询 ==========\n");
    const Stopwatch clock;
    // Written out instead of calling CheckRows because the count is printed again below and the
    // detail carries the error text.
    auto n = employees_->Count();
    const std::int64_t got = n.ok() ? *n : 0;
    tally_.Check("COUNT(*)", n.ok() && got == kEmployees,
                 Sprintf("err=%s count=%" PRId64, ErrText(n.status()).c_str(), got));
    std::printf("    COUNT=%" PRId64 ", 耗时 %.3fs\n", got, clock.Seconds());
  }

  void SecondTable() {
    std::printf("\n========== 7. 第二张表: 插入 + 关联查询 ==========\n");
    const Stopwatch clock;
    for (std::int64_t i = 1; i <= kOrders; ++i) {
      Order o;
      // The remainder keeps the number between 1 and kEmployees; with these constants it is i + 1,
      // so order 1 belongs to employee 2 and order 10000 to employee 10001.
      o.EmployeeID = i % kEmployees + 1;
      o.Amount = i % 500 + 100;
      // Statuses cycle through 0 to 3, so a quarter of the orders, 2500, have status 0 and should
      // be found by the query below.
      o.Status = i % 4;
      const Status s = orders_->Insert(o);
      if (!s.ok()) Fatal(s);
      if (i % 5000 == 0) std::printf("  已插入 %" PRId64 " 行 (%.1fs)\n", i, clock.Seconds());
    }
    (void)db_->Commit();
    std::printf("  ✅ 插入 %" PRId64 " 行 Order + Commit, 耗时 %.1fs\n", kOrders, clock.Seconds());
    auto rows = orders_->Where("Status", "=", std::int64_t{0}).Find();
    const std::size_t n = rows.ok() ? rows->size() : 0;
    std::printf("  Order WHERE Status=0: %zu 行\n", n);
    tally_.Check("Order WHERE Status=0", n > 0, "should have results");
  }

  void UpdateOne() {
    std::printf("\n========== 8. 更新操作 ==========\n");
    const Stopwatch clock;
    Employee u;
    // The key selects the row to change. The new name, age and department are values the bulk
    // insert never produces, so the check afterwards cannot pass on the old row.
    u.base.ID = 1;
    u.Name = "Updated_Emp0000001";
    u.Age = 99;
    u.Score = 0;
    u.Dept = "VIP";
    const Status s = employees_->Update(u);
    tally_.Check("UPDATE id=1", s.ok(), Sprintf("err=%s", ErrText(s).c_str()));
    (void)db_->Commit();
    auto e = employees_->Find(1);
    // A blank record stands in after a failed lookup, so the detail can be formatted either way.
    const Employee got = e.ok() ? *e : Employee{};
    tally_.Check(
        "UPDATE 后验证", e.ok() && got.Name == "Updated_Emp0000001" && got.Age == 99,
        Sprintf("err=%s name=%s age=%" PRId64, ErrText(e.status()).c_str(), got.Name.c_str(), got.Age));
    std::printf("    更新+Commit 耗时 %.3fs\n", clock.Seconds());
  }

  void DeleteSome() {
    std::printf("\n========== 9. 删除操作 ==========\n");
    const Stopwatch clock;
    const Status s = employees_->Delete(2);
    tally_.Check("DELETE id=2", s.ok(), Sprintf("err=%s", ErrText(s).c_str()));
    (void)db_->Commit();
    tally_.Check("DELETE 后验证 (应找不到)", !employees_->Find(2).ok(), "should not find id=2");
    // Single results are dropped here; a delete that failed shows in the count below, which
    // expects 1000000 - 11 = 999989.
    for (std::uint64_t id = 3; id <= 12; ++id) (void)employees_->Delete(id);
    (void)db_->Commit();
    CheckRows("DELETE 11行后 COUNT", *employees_, kEmployees - kDeleted);
    std::printf("    删除+Commit 耗时 %.3fs\n", clock.Seconds());
  }

  void Reopen() {
    std::printf("\n========== 10. 关闭 + 重开验证持久化 ==========\n");
    CloseDb();
    db_ = OpenDb();
    // The delay was set on the database object that CloseDb destroyed, so it is set again on the
    // new one.
    db_->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    BindBoth();
    // These checks read through a new database object, so they test what reached the file, not
    // what the earlier object held in memory.
    CheckRows("重开后 employee COUNT", *employees_, kEmployees - kDeleted);
    CheckRows("重开后 order COUNT", *orders_, kOrders);
    auto e = employees_->Find(1);
    const Employee got = e.ok() ? *e : Employee{};
    tally_.Check("重开后 UPDATE 持久化", got.Name == "Updated_Emp0000001" && got.Age == 99,
                 Sprintf("name=%s age=%" PRId64, got.Name.c_str(), got.Age));
    tally_.Check("重开后 DELETE 持久化", !employees_->Find(2).ok(), "id=2 should be deleted");
  }

  void DebouncedCommit() {
    std::printf("\n========== 11. 防抖自动提交测试 ==========\n");
    db_->SetAutoCommitDelay(std::chrono::milliseconds(500));
    for (std::int64_t i = 1; i <= kDebounceRows; ++i) {
      Employee e;
      e.Name = Sprintf("Auto%04" PRId64, i);
      e.Age = 30;
      e.Score = 50;
      e.Dept = "Auto";
      (void)employees_->Insert(e);
    }
    std::printf("  插入 100 行, 等待防抖自动提交 (500ms)...\n");
    // Twice the 500 ms delay, which leaves the timer room to fire after the last insert.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    CloseDb();
    db_ = OpenDb();
    // Only employees are needed for the count, so orders_ stays empty from here on; DropAndReclaim
    // counts on that when it drops the table.
    employees_ = ValueOrDie(model::UseTable<Employee>(*db_, "employee"));
    // 999989 rows from before plus the 100 inserted here: 1000089.
    CheckRows("防抖自动提交后重开 COUNT", *employees_, kEmployees - kDeleted + kDebounceRows);
    CloseDb();
  }

  void DropAndReclaim() {
    std::printf("\n========== 12. 删除表 + 空闲页回收 ==========\n");
    // The section before left the database closed, so this one starts with its own open.
    db_ = OpenDb();
    db_->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    // Belongs to db_ and is used for the page counts and the table lookup; it must not be used
    // after CloseDb.
    core::DB* core = db_->CoreDB();
    // Taken before the drop, as the check below compares the free list on both sides of the drop
    // and its commit.
    const std::uint32_t before = core->DebugFreePageCount();
    std::printf("  删除表前 FreePageCount=%u\n", before);
    const Status s = db_->DropTable("order");
    tally_.Check("DropTable order", s.ok(), Sprintf("err=%s", ErrText(s).c_str()));
    (void)db_->Commit();
    const std::uint32_t after = core->DebugFreePageCount();
    // Both counts are widened to signed 64 bits before the subtraction, so a shrinking free list
    // would print as a negative number and not wrap around.
    std::printf("  删除表后 FreePageCount=%u (回收 %" PRId64 " 页)\n", after,
                static_cast<std::int64_t>(after) - static_cast<std::int64_t>(before));
    tally_.Check("删除表后空闲页增加", before < after, Sprintf("before=%u after=%u", before, after));
    tally_.Check("order 表已不存在", core->FindTable("order") == nullptr, "order table should not exist");
    employees_ = ValueOrDie(model::UseTable<Employee>(*db_, "employee"));
    CheckRows("employee 表不受影响", *employees_, kEmployees - kDeleted + kDebounceRows);
    CloseDb();
  }

  // Tables bound to a database go before it.
  void CloseDb() {
    // Needs db_ set, so each call must follow an OpenDb. Resetting a binding that is already empty
    // does nothing, which the sections that bind only employees rely on.
    employees_.reset();
    orders_.reset();
    (void)db_->Close();
    db_.reset();
  }

  Tally tally_;
  // Declared before the bindings on purpose of order: members are destroyed in reverse, so the
  // tables go before the database here too.
  std::unique_ptr<model::DB> db_;
  std::optional<model::Table<Employee>> employees_;
  std::optional<model::Table<Order>> orders_;
};

}  // namespace

int Run() {
  // The tally is printed inside the walk and does not reach the exit status.
  Tour().Run();
  return 0;
}

}  // namespace orvl::grandtour
