/*
 * Runs the benchmark's workload through the model layer, behind the Side interface. Opening
 * removes any old file at the path, opens a database there and binds a table of Record to it; the
 * inserts and queries then use that table, so one of the opens must come first, and Close ends the
 * pair. A call that fails prints its status and ends the process, so no failed phase gets a time.
 */
#include "bench/peer/orvel_side.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "DB/db.h"
#include "DB/table.h"
#include "demo/common/test_record.h"

namespace orvl::peer {
namespace {

namespace model = ::orvl::DB;
using common::Record;

template <typename T>
T OrDie(util::Result<T> r, const char* what) {
  if (!r.ok()) {
    std::fprintf(stderr, "orvel %s: %s\n", what, r.status().message().c_str());
    std::exit(1);
  }
  return std::move(*r);
}

void OrDie(const util::Status& s, const char* what) {
  if (!s.ok()) {
    std::fprintf(stderr, "orvel %s: %s\n", what, s.message().c_str());
    std::exit(1);
  }
}

class OrvelSide : public Side {
 public:
  const char* Name() const override { return "orvel"; }

  void OpenScale(const std::string& path) override { Open(path, "test"); }

  void OpenTour(const std::string& path) override {
    Open(path, "employee");
    core::Table* t = db_->CoreDB()->FindTable("employee");
    // Columns go by position, 2 for Age and 4 for Dept. Both indexes exist before the first row,
    // so the timed insert pays for their upkeep.
    OrDie(t->CreateIndex("idx_age", page::IndexType::kBTree, {2}), "index Age");
    OrDie(t->CreateIndex("idx_dept", page::IndexType::kBTree, {4}), "index Dept");
  }

  void Close() override {
    // The table is bound to the database, so it goes before the database closes.
    table_.reset();
    OrDie(db_->Close(), "close");
    db_.reset();
  }

  int InsertAll(std::uint64_t n, Row (*row)(std::uint64_t), int) override {
    // The result is how far the transaction id moves, read after the final commit: 5 before and 8
    // after give 3.
    const std::uint64_t txn_before = db_->CoreDB()->GetDebugState().next_txn_id;
    for (std::uint64_t i = 1; i <= n; ++i) {
      Row r = row(i);
      Record rec;
      rec.Name = std::move(r.name);
      rec.Age = r.age;
      rec.Score = r.score;
      rec.Dept = std::move(r.dept);
      OrDie(table_->Insert(rec), "insert");
    }
    OrDie(db_->Commit(), "commit");
    return static_cast<int>(db_->CoreDB()->GetDebugState().next_txn_id - txn_before);
  }

  std::int64_t Count() override { return OrDie(table_->Count(), "count"); }

  std::int64_t ScanCheck() override {
    // Name and age are worked out again from the ID: ID 75 must have age 75 % 50 + 20 = 45.
    std::int64_t bad = 0;
    OrDie(table_->Select([&](Record& r) {
      if (r.Name != EmpName(r.base.ID) || r.Age != static_cast<std::int64_t>(r.base.ID % 50 + 20)) ++bad;
      return true;
    }),
          "scan");
    return bad;
  }

  std::int64_t FindAge(std::int64_t age) override {
    return static_cast<std::int64_t>(OrDie(table_->Where("Age", "=", age).Find(), "find").size());
  }

  std::int64_t FirstByAge(std::int64_t n) override {
    return static_cast<std::int64_t>(OrDie(table_->OrderBy("Age").Limit(n).Find(), "order").size());
  }

 private:
  void Open(const std::string& path, const char* table) {
    std::remove(path.c_str());
    db_ = OrDie(model::Open(path), "open");
    db_->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    table_ = OrDie(model::UseTable<Record>(*db_, table), "bind");
  }

  std::unique_ptr<model::DB> db_;
  std::optional<model::Table<Record>> table_;
};

}  // namespace

std::unique_ptr<Side> MakeOrvelSide() { return std::make_unique<OrvelSide>(); }

}  // namespace orvl::peer
