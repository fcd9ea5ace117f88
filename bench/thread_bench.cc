// thread_bench: how one database handle serves several threads.
//
//   1. Read scaling. A table of --rows rows with a BTree index on an integer
//      column is filled, committed, closed and opened again. Then N threads
//      (1, 2, 4, 8) do random point lookups through that index, all through
//      the one handle, for --seconds each; runs go 1,2,4,8,1,2,4,8,... for
//      --rounds rounds. Printed: the median lookups/s for each N and the
//      median (and spread) of each round's ratio to its own N=1 run.
//   2. Writers beside a reader. 4 threads insert rows through the handle for
//      --seconds, alone, and then beside one more thread that runs an indexed
//      query (a Query with Code = v, planned over the index) in a tight loop;
//      the two runs of a round swap places every round, because each run's
//      inserts grow the table. Printed: the median inserts/s both ways and
//      the median (and spread) of each round's ratio with / alone.
//
// With --sqlite, the read runs are made on SQLite as well (WAL mode, the
// same rows and index, one connection per thread), in the same rounds.
//
// Automatic commits are off and the dirty-page threshold is out of reach
// while anything is timed, so the runs measure page work and waiting for
// the handle, not the disk; the inserts of a run are committed after it.
// Files go into --dir (by default a new directory under the system's
// temporary directory) and are removed at the end.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "DB/core/condition.h"
#include "DB/core/db.h"
#include "DB/core/query.h"
#include "bench/flags.h"
#include "bench/median.h"
#include "bench/work_dir.h"

namespace orvl::threadbench {
namespace {

using bench::Median;

namespace fs = std::filesystem;

constexpr int kThreadCounts[] = {1, 2, 4, 8};
constexpr int kWriters = 4;

struct Options {
  std::uint64_t rows = 200000;
  double seconds = 1.5;
  int rounds = 5;
  std::string dir;
  bool sqlite = false;
};

void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: thread_bench [--rows N] [--seconds S] [--rounds R] [--dir DIR] [--sqlite]\n"
               "  --rows N     rows in the table before the runs (default 200000)\n"
               "  --seconds S  length of each timed run (default 1.5)\n"
               "  --rounds R   rounds of alternating runs; medians are printed (default 5)\n"
               "  --dir DIR    directory for the database files, made if missing (its parent\n"
               "               must exist; default: a new temporary directory); the files,\n"
               "               and the directory when made here, are removed at the end\n"
               "  --sqlite     also run the read scaling on SQLite (WAL, a connection per thread)\n");
}

Options Parse(int argc, char** argv) {
  Options o;
  bench::FlagReader flags(argc, argv, Usage);
  while (flags.Next()) {
    const std::string& flag = flags.flag();
    if (flag == "--sqlite") {
      o.sqlite = true;
    } else if (flag == "--rows") {
      o.rows = flags.Count();
    } else if (flag == "--seconds") {
      o.seconds = flags.Number();
    } else if (flag == "--rounds") {
      o.rounds = static_cast<int>(flags.Count(INT_MAX));
    } else if (flag == "--dir") {
      o.dir = flags.Text();
    } else {
      flags.Unknown();
    }
  }
  if (o.rows < 1 || o.seconds <= 0 || o.rounds < 1) flags.Refuse("--rows, --seconds and --rounds must be above 0");
  return o;
}

void Check(const util::Status& s, const char* what) {
  if (!s.ok()) {
    std::fprintf(stderr, "orvel %s: %s\n", what, s.message().c_str());
    std::exit(1);
  }
}

// Row i's Code: distinct for distinct i (an odd multiplier), scattered so
// that neighbouring lookups land on unrelated index pages.
std::uint64_t CodeOf(std::uint64_t i) { return i * 0x9E3779B97F4A7C15ull; }

std::vector<types::FieldValue> RowValues(std::uint64_t i) {
  return {{"_id", std::uint64_t{0}}, {"Code", CodeOf(i)}, {"Pad", util::Bytes(32, static_cast<std::uint8_t>(i))}};
}

// Runs `work(thread_index, stop)` on `threads` threads, started together
// and stopped after `seconds`; each returns how many operations it did.
// Returns each thread's count divided by the run's wall time.
std::vector<double> Timed(int threads, double seconds,
                          const std::function<std::uint64_t(int, const std::atomic<bool>&)>& work) {
  std::atomic<bool> stop{false};
  std::latch start(1);
  std::vector<std::uint64_t> done(static_cast<std::size_t>(threads));
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      start.wait();
      done[static_cast<std::size_t>(t)] = work(t, stop);
    });
  }
  const auto t0 = std::chrono::steady_clock::now();
  start.count_down();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop.store(true);
  for (std::thread& th : pool) th.join();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::vector<double> rates;
  for (std::uint64_t n : done) rates.push_back(static_cast<double>(n) / elapsed);
  return rates;
}

double Sum(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return s;
}

// The Orvel database under test: table "t" (_id, Code, Pad) kept in its
// Primary index, with the BTree index "code" on Code.
class Orvel {
 public:
  Orvel(std::string path, std::uint64_t rows) : path_(std::move(path)), rows_(rows) {
    Open();
    util::Result<core::Table*> t =
        db_->CreateTable("t", {{types::kInt64, "_id"}, {types::kInt64, "Code"}, {types::kBytes32, "Pad"}});
    Check(t.status(), "create table");
    Check((*t)->CreateIndex("pk", page::IndexType::kPrimary, {0}).status(), "primary index");
    Check((*t)->CreateIndex("code", page::IndexType::kBTree, {1}).status(), "code index");
    for (std::uint64_t i = 1; i <= rows_; ++i) Check((*t)->InsertRow(RowValues(i)).status(), "insert");
    Check(db_->Close(), "close");
    db_.reset();
    Open();
    table_ = db_->FindTable("t");
    if (table_ == nullptr) {
      std::fprintf(stderr, "orvel: table t missing after reopen\n");
      std::exit(1);
    }
    // Every row answers by its Code, and the pages are read once before
    // any run, so the first run does not pay for the cold file.
    for (std::uint64_t i = 1; i <= rows_; ++i) {
      if (Lookup(i) != i) {
        std::fprintf(stderr, "orvel: row %llu not found by its Code after reopen\n", static_cast<unsigned long long>(i));
        std::exit(1);
      }
    }
  }

  ~Orvel() {
    Check(db_->Close(), "close");
    std::remove(path_.c_str());
  }

  // The _id of the row whose Code is CodeOf(i).
  std::uint64_t Lookup(std::uint64_t i) {
    util::Result<std::vector<types::FieldValue>> row = table_->SearchByIndex("code", util::U64ToBE(CodeOf(i)));
    Check(row.status(), "lookup");
    for (const types::FieldValue& f : *row) {
      if (f.field_name == "_id") return std::get<std::uint64_t>(f.value);
    }
    return 0;
  }

  // lookups/s of each of `threads` threads.
  std::vector<double> ReadRun(int threads, double seconds, int round) {
    return Timed(threads, seconds, [&](int t, const std::atomic<bool>& stop) {
      std::mt19937_64 rng(static_cast<std::uint64_t>(round * 100 + t));
      std::uniform_int_distribution<std::uint64_t> pick(1, rows_);
      std::uint64_t n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        Lookup(pick(rng));
        ++n;
      }
      return n;
    });
  }

  struct WriteResult {
    double inserts = 0;  // per second, all writers together
    double queries = 0;  // per second, the reader's
  };

  // kWriters threads inserting new rows for `seconds`, and beside them,
  // when `with_reader`, one thread running the indexed query; the inserts
  // are committed after the run.
  WriteResult WriteRun(bool with_reader, double seconds, int round) {
    const int threads = kWriters + (with_reader ? 1 : 0);
    std::vector<double> rates = Timed(threads, seconds, [&](int t, const std::atomic<bool>& stop) {
      std::uint64_t n = 0;
      if (t < kWriters) {
        while (!stop.load(std::memory_order_relaxed)) {
          Check(table_->InsertRow(RowValues(next_.fetch_add(1, std::memory_order_relaxed))).status(), "insert");
          ++n;
        }
        return n;
      }
      std::mt19937_64 rng(static_cast<std::uint64_t>(round * 100 + t));
      std::uniform_int_distribution<std::uint64_t> pick(1, rows_);
      while (!stop.load(std::memory_order_relaxed)) {
        core::Query q(*table_);
        q.Where(core::Eq("Code", CodeOf(pick(rng)), types::kInt64));
        util::Result<std::vector<core::Row>> rows = q.Find();
        Check(rows.status(), "query");
        if (rows->size() != 1) {
          std::fprintf(stderr, "orvel: query found %zu rows, not 1\n", rows->size());
          std::exit(1);
        }
        ++n;
      }
      return n;
    });
    Check(db_->Commit(), "commit");
    WriteResult r;
    for (int t = 0; t < kWriters; ++t) r.inserts += rates[static_cast<std::size_t>(t)];
    if (with_reader) r.queries = rates.back();
    return r;
  }

 private:
  void Open() {
    util::Result<std::unique_ptr<core::DB>> db = core::DB::Open(path_);
    Check(db.status(), "open");
    db_ = std::move(*db);
    db_->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    db_->SetDirtyThreshold(std::int64_t{1} << 40);
  }

  std::string path_;
  std::uint64_t rows_;
  std::unique_ptr<core::DB> db_;
  core::Table* table_ = nullptr;
  // The next i whose row a writer inserts; past the loaded rows' Codes.
  std::atomic<std::uint64_t> next_{std::uint64_t{1} << 40};
};

void CheckSqlite(sqlite3* db, int rc, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

// The same table in SQLite: t(id, code, pad) with an index on code.
class Sqlite {
 public:
  Sqlite(std::string path, std::uint64_t rows) : path_(std::move(path)), rows_(rows) {
    // Memory statistics take one process-wide mutex on every allocation,
    // which alone would keep SQLite's readers from scaling.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    Remove();
    sqlite3* db = Connect();
    Exec(db, "PRAGMA journal_mode=WAL");
    Exec(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, code INTEGER, pad BLOB)");
    Exec(db, "CREATE INDEX code ON t(code)");
    Exec(db, "BEGIN");
    sqlite3_stmt* st = nullptr;
    CheckSqlite(db, sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?)", -1, &st, nullptr), "prepare");
    const util::Bytes pad(32, 0);
    for (std::uint64_t i = 1; i <= rows_; ++i) {
      sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(i));
      sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(CodeOf(i)));
      sqlite3_bind_blob(st, 3, pad.data(), static_cast<int>(pad.size()), SQLITE_STATIC);
      CheckSqlite(db, sqlite3_step(st), "insert");
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    Exec(db, "COMMIT");
    sqlite3_close(db);
  }

  ~Sqlite() { Remove(); }

  std::vector<double> ReadRun(int threads, double seconds, int round) {
    // Connections and statements are made before the clock starts.
    std::vector<sqlite3*> conns;
    std::vector<sqlite3_stmt*> stmts;
    for (int t = 0; t < threads; ++t) {
      conns.push_back(Connect());
      sqlite3_stmt* st = nullptr;
      CheckSqlite(conns.back(), sqlite3_prepare_v2(conns.back(), "SELECT id, code, pad FROM t WHERE code = ?", -1, &st, nullptr),
                  "prepare");
      stmts.push_back(st);
    }
    std::vector<double> rates = Timed(threads, seconds, [&](int t, const std::atomic<bool>& stop) {
      sqlite3* db = conns[static_cast<std::size_t>(t)];
      sqlite3_stmt* st = stmts[static_cast<std::size_t>(t)];
      std::mt19937_64 rng(static_cast<std::uint64_t>(round * 100 + t));
      std::uniform_int_distribution<std::uint64_t> pick(1, rows_);
      std::uint64_t n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        const std::uint64_t i = pick(rng);
        sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(CodeOf(i)));
        const int rc = sqlite3_step(st);
        CheckSqlite(db, rc, "lookup");
        if (rc != SQLITE_ROW || static_cast<std::uint64_t>(sqlite3_column_int64(st, 0)) != i) {
          std::fprintf(stderr, "sqlite: row %llu not found by its code\n", static_cast<unsigned long long>(i));
          std::exit(1);
        }
        sqlite3_reset(st);
        ++n;
      }
      return n;
    });
    for (sqlite3_stmt* st : stmts) sqlite3_finalize(st);
    for (sqlite3* db : conns) sqlite3_close(db);
    return rates;
  }

 private:
  // A connection for one thread alone, so it needs no mutex of its own.
  sqlite3* Connect() {
    sqlite3* db = nullptr;
    CheckSqlite(db,
                sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                nullptr),
                "open");
    return db;
  }

  static void Exec(sqlite3* db, const char* sql) {
    CheckSqlite(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr), sql);
  }

  void Remove() {
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path_ + suffix).c_str());
  }

  std::string path_;
  std::uint64_t rows_;
};

// One row of the read table: the median lookups/s and the rounds' ratios
// to their own N=1 run.
void PrintReads(const char* engine, const std::vector<std::vector<double>>& by_n) {
  for (std::size_t k = 0; k < by_n.size(); ++k) {
    std::vector<double> ratios;
    for (std::size_t r = 0; r < by_n[k].size(); ++r) ratios.push_back(by_n[k][r] / by_n[0][r]);
    const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("%-7s %7d %14.0f %10.2f %7.2f..%-7.2f\n", engine, kThreadCounts[k], Median(by_n[k]), Median(ratios),
                *lo, *hi);
  }
}

int Run(const Options& o, const fs::path& dir) {
  std::printf("thread_bench: %llu rows, %.2f s a run, %d rounds, files in %s\n",
              static_cast<unsigned long long>(o.rows), o.seconds, o.rounds, dir.c_str());
  std::fflush(stdout);
  Orvel orvel((dir / "thread_bench.orvl").string(), o.rows);
  std::unique_ptr<Sqlite> sqlite;
  if (o.sqlite) sqlite = std::make_unique<Sqlite>((dir / "thread_bench.sqlite").string(), o.rows);

  // lookups/s per thread count, per round.
  std::vector<std::vector<double>> orvel_reads(std::size(kThreadCounts)), sqlite_reads(std::size(kThreadCounts));
  for (int round = 0; round < o.rounds; ++round) {
    for (std::size_t k = 0; k < std::size(kThreadCounts); ++k) {
      orvel_reads[k].push_back(Sum(orvel.ReadRun(kThreadCounts[k], o.seconds, round)));
      if (sqlite) sqlite_reads[k].push_back(Sum(sqlite->ReadRun(kThreadCounts[k], o.seconds, round)));
    }
    std::printf("read round %d of %d done\n", round + 1, o.rounds);
    std::fflush(stdout);
  }

  std::vector<double> alone, beside, queries, ratios;
  for (int round = 0; round < o.rounds; ++round) {
    Orvel::WriteResult a, b;
    if (round % 2 == 0) {
      a = orvel.WriteRun(false, o.seconds, round);
      b = orvel.WriteRun(true, o.seconds, round);
    } else {
      b = orvel.WriteRun(true, o.seconds, round);
      a = orvel.WriteRun(false, o.seconds, round);
    }
    alone.push_back(a.inserts);
    beside.push_back(b.inserts);
    queries.push_back(b.queries);
    ratios.push_back(b.inserts / a.inserts);
    std::printf("write round %d of %d done\n", round + 1, o.rounds);
    std::fflush(stdout);
  }

  std::printf("\n1. Read scaling: random point lookups through the Code index, one shared handle\n");
  std::printf("%-7s %7s %14s %10s %16s\n", "engine", "threads", "lookups/s", "x N=1", "per-round x N=1");
  PrintReads("orvel", orvel_reads);
  if (sqlite) PrintReads("sqlite", sqlite_reads);

  const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
  std::printf("\n2. %d writer threads inserting through one handle, alone and beside 1 query thread\n", kWriters);
  std::printf("%-28s %14.0f\n", "inserts/s alone", Median(alone));
  std::printf("%-28s %14.0f  (the query thread: %.0f queries/s)\n", "inserts/s beside the query", Median(beside),
              Median(queries));
  std::printf("%-28s %14.2f  (per round %.2f..%.2f)\n", "ratio beside / alone", Median(ratios), *lo, *hi);
  return 0;
}

}  // namespace
}  // namespace orvl::threadbench

int main(int argc, char** argv) {
  using namespace orvl::threadbench;
  const Options o = Parse(argc, argv);
  const std::optional<orvl::bench::WorkDir> dir = orvl::bench::WorkDir::Make(o.dir, "thread_bench");
  if (!dir) return 1;
  const int rc = Run(o, dir->path());
  dir->RemoveIfMade();
  return rc;
}
