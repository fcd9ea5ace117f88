/*
 * Runs the same workload through SQLite's C interface. Opening makes an empty WAL database with
 * one table, whose name goes into the SQL text of the later calls, while row values are bound as
 * parameters. Each of those calls prepares its statement, steps it and finalizes it, because
 * sqlite3_close refuses to close a connection that still has statements. An error code from any
 * checked call ends the process.
 */
#include "bench/peer/sqlite_side.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace orvl::peer {
namespace {

void Check(sqlite3* db, int rc, const char* what) {
  // sqlite3_step reports success as SQLITE_ROW or SQLITE_DONE, the other checked calls as
  // SQLITE_OK, so all three pass.
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

std::string Text(sqlite3_stmt* st, int col) {
  // The text is fetched before its byte count, which then refers to the UTF-8 form, and copied,
  // since the pointer does not outlast the next step. A NULL column gives an empty string.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, col))) : std::string();
}

// Reads by position, so a SELECT must list id, Name, Age, Score, Dept in this order.
Row ReadRow(sqlite3_stmt* st) {
  return {static_cast<std::uint64_t>(sqlite3_column_int64(st, 0)), Text(st, 1), sqlite3_column_int64(st, 2),
          sqlite3_column_int64(st, 3), Text(st, 4)};
}

class SqliteSide : public Side {
 public:
  ~SqliteSide() override {
    if (db_ != nullptr) Close();
  }
  const char* Name() const override { return "sqlite"; }

  void OpenScale(const std::string& path) override { Open(path, "test"); }

  void OpenTour(const std::string& path) override {
    Open(path, "employee");
    Exec("CREATE INDEX idx_age ON employee(Age)");
    Exec("CREATE INDEX idx_dept ON employee(Dept)");
  }

  void Close() override {
    sqlite3_close(db_);
    db_ = nullptr;
  }

  int InsertAll(std::uint64_t n, Row (*row)(std::uint64_t), int commits) override {
    if (commits < 1) commits = 1;
    sqlite3_stmt* st = Prepare("INSERT INTO " + table_ + " (id, Name, Age, Score, Dept) VALUES (?, ?, ?, ?, ?)");
    int made = 0;
    Exec("BEGIN");
    for (std::uint64_t i = 1; i <= n; ++i) {
      const Row r = row(i);
      sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(r.id));
      // SQLITE_STATIC makes no copy; r outlives the step below, and the next row binds anew before
      // stepping again.
      sqlite3_bind_text(st, 2, r.name.data(), static_cast<int>(r.name.size()), SQLITE_STATIC);
      sqlite3_bind_int64(st, 3, r.age);
      sqlite3_bind_int64(st, 4, r.score);
      sqlite3_bind_text(st, 5, r.dept.data(), static_cast<int>(r.dept.size()), SQLITE_STATIC);
      Check(db_, sqlite3_step(st), "insert");
      sqlite3_reset(st);
      // Commits fall after rows n/commits, 2n/commits, ... and the last.
      if (made + 1 < commits && i * static_cast<std::uint64_t>(commits) >= n * static_cast<std::uint64_t>(made + 1)) {
        // With n = 10 and commits = 3, row 4 (12 >= 10) and row 7 (21 >= 20) commit here, and the
        // COMMIT after the loop makes the third.
        Exec("COMMIT");
        Exec("BEGIN");
        ++made;
      }
    }
    Exec("COMMIT");
    sqlite3_finalize(st);
    return made + 1;
  }

  std::int64_t Count() override {
    sqlite3_stmt* st = Prepare("SELECT COUNT(*) FROM " + table_);
    Check(db_, sqlite3_step(st), "count");
    const std::int64_t n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return n;
  }

  std::int64_t ScanCheck() override {
    sqlite3_stmt* st = Prepare("SELECT id, Name, Age, Score, Dept FROM " + table_);
    std::int64_t bad = 0;
    while (Step(st)) {
      const Row r = ReadRow(st);
      if (r.name != EmpName(r.id) || r.age != static_cast<std::int64_t>(r.id % 50 + 20)) ++bad;
    }
    sqlite3_finalize(st);
    return bad;
  }

  std::int64_t FindAge(std::int64_t age) override {
    sqlite3_stmt* st = Prepare("SELECT id, Name, Age, Score, Dept FROM " + table_ + " WHERE Age = ?");
    sqlite3_bind_int64(st, 1, age);
    return Collect(st);
  }

  std::int64_t FirstByAge(std::int64_t n) override {
    sqlite3_stmt* st = Prepare("SELECT id, Name, Age, Score, Dept FROM " + table_ + " ORDER BY Age LIMIT ?");
    sqlite3_bind_int64(st, 1, n);
    return Collect(st);
  }

 private:
  void Open(const std::string& path, const char* table) {
    // A leftover -wal file belongs to the old database, so it is removed along with it.
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
    Check(db_, sqlite3_open(path.c_str(), &db_), "open");
    Exec("PRAGMA journal_mode=WAL");
    // In WAL mode FULL syncs the log at each commit, which NORMAL does not.
    Exec("PRAGMA synchronous=FULL");
    table_ = table;
    // The engine's columns; SQLite keeps each text at its own length.
    Exec("CREATE TABLE " + table_ + " (id INTEGER PRIMARY KEY, Name TEXT, Age INTEGER, Score INTEGER, Dept TEXT)");
  }

  void Exec(const std::string& sql) { Check(db_, sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), "exec"); }

  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    Check(db_, sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), "prepare");
    return st;
  }

  bool Step(sqlite3_stmt* st) {
    const int rc = sqlite3_step(st);
    // An error ends the process here, so a false result means that the rows ran out.
    Check(db_, rc, "step");
    return rc == SQLITE_ROW;
  }

  // Every row of `st` built as a record, then finalizes it.
  std::int64_t Collect(sqlite3_stmt* st) {
    // Keeping the rows makes the timed query pay for building each one, not just for stepping over
    // it.
    std::vector<Row> rows;
    while (Step(st)) rows.push_back(ReadRow(st));
    sqlite3_finalize(st);
    return static_cast<std::int64_t>(rows.size());
  }

  sqlite3* db_ = nullptr;
  std::string table_;
};

}  // namespace

std::unique_ptr<Side> MakeSqliteSide() { return std::make_unique<SqliteSide>(); }

}  // namespace orvl::peer
