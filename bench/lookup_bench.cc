// lookup_bench: random point lookups by primary key after a bulk load, in
// Orvel, SQLite (the key as INTEGER PRIMARY KEY) and LMDB (the key as an
// 8-byte big-endian key), on the same records: the scale test's rows of
// peer_bench (a key, a 32-byte name, two integers and a 16-byte
// department). Each side loads the rows and commits once, reopens its
// database (so that nothing the load left in memory serves the lookups),
// then times the lookups, each of which reads every column of its row.
//
// Every run of a side is a child process of its own, so that its peak
// resident memory (from wait4) is its own; the sides alternate round by
// round, and the driver prints each run, then the medians and their ratios
// to SQLite and LMDB.
//
// Usage: lookup_bench [--rows N] [--lookups N] [--rounds N] [--dir PATH]
//                     [--cache-mib N]  (Orvel's clean-page budget)
//                     [--side orvel|sqlite|lmdb]  (that side alone)
//                     [--warm]  (time a second pass over the same keys)
#include <lmdb.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "DB/core/db.h"
#include "bench/flags.h"
#include "bench/median.h"
#include "bench/peer/workload.h"
#include "bench/work_dir.h"

namespace orvl::bench {
namespace {

struct Options {
  std::uint64_t rows = 1000000;
  std::uint64_t lookups = 10000;
  int rounds = 3;
  std::string dir;
  std::size_t cache_mib = pool::PageCache::kDefaultBudget >> 20;
  std::string only;  // one side alone, or all three
  bool warm = false;  // look every key up once before the timed pass
};

[[noreturn]] void Die(const char* side, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", side, what.c_str());
  std::_Exit(1);
}

// The keys looked up: the same for every side and run.
std::vector<std::uint64_t> Keys(const Options& o) {
  std::mt19937_64 rng(20240611);
  std::vector<std::uint64_t> keys(o.lookups);
  for (auto& k : keys) k = 1 + rng() % o.rows;
  return keys;
}

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

// The milliseconds of `lookup` over every key; with --warm, after a first
// pass untimed, so that what is timed is the search alone, with nothing left
// to read and no memory touched for the first time.
template <typename Lookup>
double TimeLookups(const Options& o, Lookup lookup) {
  const std::vector<std::uint64_t> keys = Keys(o);
  if (o.warm) {
    for (std::uint64_t k : keys) lookup(k);
  }
  const auto start = Clock::now();
  for (std::uint64_t k : keys) lookup(k);
  return Ms(start);
}

// Each side: load, reopen, then time the lookups; returns the milliseconds
// of the lookups. A row that does not read back ends the run.
double RunOrvel(const Options& o, const std::string& path) {
  using namespace core;
  std::filesystem::remove(path);
  {
    auto db = DB::Open(path);
    if (!db.ok()) Die("orvel", db.status().message());
    (*db)->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    auto t = (*db)->CreateTable("test", {{types::kInt64, "_id"},
                                         {types::kBytes32, "Name"},
                                         {types::kInt64, "Age"},
                                         {types::kInt64, "Score"},
                                         {types::kBytes16, "Dept"}});
    if (!t.ok()) Die("orvel", t.status().message());
    if (!(*t)->CreateIndex("pk", page::IndexType::kPrimary, {0}).ok()) Die("orvel", "index");
    for (std::uint64_t i = 1; i <= o.rows; ++i) {
      const peer::Row r = peer::ScaleRow(i);
      const types::FieldValue v[] = {{"Name", util::ToBytes(r.name)},
                                     {"Age", static_cast<std::uint64_t>(r.age)},
                                     {"Score", static_cast<std::uint64_t>(r.score)},
                                     {"Dept", util::ToBytes(r.dept)}};
      if (!(*t)->InsertRow(v).ok()) Die("orvel", "insert");
    }
    if (!(*db)->Close().ok()) Die("orvel", "close");
  }
  OpenOptions opt;
  opt.page_cache_bytes = o.cache_mib << 20;
  auto db = DB::Open(path, opt);
  if (!db.ok()) Die("orvel", db.status().message());
  Table* t = (*db)->FindTable("test");
  const double ms = TimeLookups(o, [&](std::uint64_t k) {
    auto row = t->SearchByIndex("pk", util::U64ToBE(k));
    if (!row.ok() || row->size() != 5 || std::get<std::uint64_t>((*row)[2].value) != k % 50 + 20) {
      Die("orvel", "lookup of " + std::to_string(k));
    }
  });
  (void)(*db)->Close();
  return ms;
}

void SqliteOk(sqlite3* db, int rc, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) Die("sqlite", std::string(what) + ": " + sqlite3_errmsg(db));
}

double RunSqlite(const Options& o, const std::string& path) {
  std::filesystem::remove(path);
  std::filesystem::remove(path + "-wal");
  std::filesystem::remove(path + "-shm");
  sqlite3* db = nullptr;
  SqliteOk(db, sqlite3_open(path.c_str(), &db), "open");
  // As peer_bench runs it.
  SqliteOk(db, sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), "wal");
  SqliteOk(db, sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr), "sync");
  SqliteOk(db, sqlite3_exec(db,
                            "CREATE TABLE test (id INTEGER PRIMARY KEY, name BLOB, age INTEGER, score INTEGER, "
                            "dept BLOB)",
                            nullptr, nullptr, nullptr),
           "create");
  sqlite3_stmt* ins = nullptr;
  SqliteOk(db, sqlite3_prepare_v2(db, "INSERT INTO test VALUES (?,?,?,?,?)", -1, &ins, nullptr), "prepare");
  SqliteOk(db, sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), "begin");
  for (std::uint64_t i = 1; i <= o.rows; ++i) {
    const peer::Row r = peer::ScaleRow(i);
    sqlite3_bind_int64(ins, 1, static_cast<sqlite3_int64>(i));
    sqlite3_bind_blob(ins, 2, r.name.data(), static_cast<int>(r.name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(ins, 3, r.age);
    sqlite3_bind_int64(ins, 4, r.score);
    sqlite3_bind_blob(ins, 5, r.dept.data(), static_cast<int>(r.dept.size()), SQLITE_TRANSIENT);
    SqliteOk(db, sqlite3_step(ins), "insert");
    sqlite3_reset(ins);
  }
  SqliteOk(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), "commit");
  sqlite3_finalize(ins);
  sqlite3_close(db);

  SqliteOk(nullptr, sqlite3_open(path.c_str(), &db), "reopen");
  sqlite3_stmt* sel = nullptr;
  SqliteOk(db, sqlite3_prepare_v2(db, "SELECT id, name, age, score, dept FROM test WHERE id = ?", -1, &sel, nullptr),
           "prepare");
  const double ms = TimeLookups(o, [&](std::uint64_t k) {
    sqlite3_bind_int64(sel, 1, static_cast<sqlite3_int64>(k));
    if (sqlite3_step(sel) != SQLITE_ROW) Die("sqlite", "lookup of " + std::to_string(k));
    std::string name(static_cast<const char*>(sqlite3_column_blob(sel, 1)), sqlite3_column_bytes(sel, 1));
    std::string dept(static_cast<const char*>(sqlite3_column_blob(sel, 4)), sqlite3_column_bytes(sel, 4));
    if (static_cast<std::uint64_t>(sqlite3_column_int64(sel, 2)) != k % 50 + 20 || name.empty() || dept.empty()) {
      Die("sqlite", "row " + std::to_string(k));
    }
    sqlite3_reset(sel);
  });
  sqlite3_finalize(sel);
  sqlite3_close(db);
  return ms;
}

void LmdbOk(int rc, const char* what) {
  if (rc != MDB_SUCCESS) Die("lmdb", std::string(what) + ": " + mdb_strerror(rc));
}

// A row as LMDB keeps it: name (32), age (8), score (8), dept (16).
constexpr std::size_t kLmdbRow = 64;

double RunLmdb(const Options& o, const std::string& dir) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directory(dir);
  auto open = [&](MDB_env** env) {
    LmdbOk(mdb_env_create(env), "env");
    LmdbOk(mdb_env_set_mapsize(*env, std::size_t{4} << 30), "mapsize");
    LmdbOk(mdb_env_open(*env, dir.c_str(), 0, 0644), "open");
  };
  MDB_env* env = nullptr;
  open(&env);
  MDB_txn* txn = nullptr;
  MDB_dbi dbi = 0;
  LmdbOk(mdb_txn_begin(env, nullptr, 0, &txn), "begin");
  LmdbOk(mdb_dbi_open(txn, nullptr, 0, &dbi), "dbi");
  for (std::uint64_t i = 1; i <= o.rows; ++i) {
    const peer::Row r = peer::ScaleRow(i);
    std::uint8_t key[8], val[kLmdbRow] = {};
    util::StoreU64BE(util::MutableByteView(key, 8), 0, i);
    std::memcpy(val, r.name.data(), std::min<std::size_t>(r.name.size(), 32));
    util::StoreU64BE(util::MutableByteView(val, kLmdbRow), 32, static_cast<std::uint64_t>(r.age));
    util::StoreU64BE(util::MutableByteView(val, kLmdbRow), 40, static_cast<std::uint64_t>(r.score));
    std::memcpy(val + 48, r.dept.data(), std::min<std::size_t>(r.dept.size(), 16));
    MDB_val k{8, key}, v{kLmdbRow, val};
    LmdbOk(mdb_put(txn, dbi, &k, &v, MDB_APPEND), "put");
  }
  LmdbOk(mdb_txn_commit(txn), "commit");
  mdb_env_close(env);

  open(&env);
  LmdbOk(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), "begin read");
  LmdbOk(mdb_dbi_open(txn, nullptr, 0, &dbi), "dbi");
  const double ms = TimeLookups(o, [&](std::uint64_t k) {
    std::uint8_t key[8];
    util::StoreU64BE(util::MutableByteView(key, 8), 0, k);
    MDB_val kv{8, key}, v{};
    LmdbOk(mdb_get(txn, dbi, &kv, &v), "get");
    if (v.mv_size != kLmdbRow) Die("lmdb", "row " + std::to_string(k));
    const util::ByteView row(static_cast<const std::uint8_t*>(v.mv_data), v.mv_size);
    std::string name(reinterpret_cast<const char*>(row.data()), 32);
    std::string dept(reinterpret_cast<const char*>(row.data()) + 48, 16);
    if (util::LoadU64BE(row, 32) != k % 50 + 20) Die("lmdb", "row " + std::to_string(k));
  });
  mdb_txn_abort(txn);
  mdb_env_close(env);
  return ms;
}

struct Side {
  const char* name;
  std::function<double(const Options&, const std::string&)> run;
  std::string path;
};

struct Run {
  double ms = 0;
  double peak_mib = 0;
};

// One run of `side` in a child process.
Run RunChild(const Side& side, const Options& o) {
  int fds[2];
  if (pipe(fds) != 0) Die(side.name, "pipe");
  const pid_t pid = fork();
  if (pid < 0) Die(side.name, "fork");
  if (pid == 0) {
    close(fds[0]);
    const double ms = side.run(o, side.path);
    if (write(fds[1], &ms, sizeof ms) != sizeof ms) std::_Exit(1);
    std::_Exit(0);
  }
  close(fds[1]);
  Run r;
  if (read(fds[0], &r.ms, sizeof r.ms) != sizeof r.ms) Die(side.name, "the run failed");
  close(fds[0]);
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Die(side.name, "the run failed");
  }
  r.peak_mib = static_cast<double>(ru.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
  return r;
}

void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: lookup_bench [--rows N] [--lookups N] [--rounds N] [--dir PATH] [--cache-mib N]\n"
               "                    [--side orvel|sqlite|lmdb] [--warm]\n"
               "  --rows N       rows loaded before the lookups (default 1000000)\n"
               "  --lookups N    random lookups timed (default 10000)\n"
               "  --rounds N     runs of each side, alternating (default 3)\n"
               "  --dir PATH     where the databases are made (default a new temporary directory)\n"
               "  --cache-mib N  Orvel's clean-page budget (default %zu)\n"
               "  --side S       run that side alone\n"
               "  --warm         look every key up once untimed, then time the same lookups again\n",
               static_cast<std::size_t>(pool::PageCache::kDefaultBudget >> 20));
}

int Main(int argc, char** argv) {
  Options o;
  FlagReader flags(argc, argv, Usage);
  while (flags.Next()) {
    const std::string& flag = flags.flag();
    if (flag == "--rows") {
      o.rows = flags.Count();
    } else if (flag == "--lookups") {
      o.lookups = flags.Count();
    } else if (flag == "--rounds") {
      o.rounds = static_cast<int>(flags.Count(INT_MAX));
    } else if (flag == "--dir") {
      o.dir = flags.Text();
    } else if (flag == "--cache-mib") {
      o.cache_mib = flags.Count(SIZE_MAX >> 20);
    } else if (flag == "--side") {
      o.only = flags.Text();
      if (o.only != "orvel" && o.only != "sqlite" && o.only != "lmdb") flags.Refuse("--side takes orvel, sqlite or lmdb");
    } else if (flag == "--warm") {
      o.warm = true;
    } else {
      flags.Unknown();
    }
  }
  if (o.rows < 1 || o.lookups < 1 || o.rounds < 1) flags.Refuse("--rows, --lookups and --rounds take at least 1");
  std::optional<WorkDir> dir = WorkDir::Make(o.dir, "lookup_bench");
  if (!dir) return 1;
  Side sides[] = {{"orvel", RunOrvel, (dir->path() / "orvel.db").string()},
                  {"sqlite", RunSqlite, (dir->path() / "sqlite.db").string()},
                  {"lmdb", RunLmdb, (dir->path() / "lmdb").string()}};
  std::printf("%" PRIu64 " lookups after %" PRIu64 " rows; Orvel's clean-page budget %zu MiB\n", o.lookups, o.rows,
              o.cache_mib);
  std::vector<double> ms[3], peak[3];
  for (int round = 0; round < o.rounds; ++round) {
    for (int k = 0; k < 3; ++k) {
      // The order turns each round, so that no side always runs first.
      const int s = (k + round) % 3;
      if (!o.only.empty() && o.only != sides[s].name) continue;
      const Run r = RunChild(sides[s], o);
      ms[s].push_back(r.ms);
      peak[s].push_back(r.peak_mib);
      std::printf("  round %d %-6s %8.2f ms  peak %7.1f MiB\n", round + 1, sides[s].name, r.ms, r.peak_mib);
      std::fflush(stdout);
    }
  }
  if (!o.only.empty()) return 0;
  const double orvel = Median(ms[0]), sqlite = Median(ms[1]), lmdb = Median(ms[2]);
  std::printf("medians: orvel %.2f ms (peak %.1f MiB), sqlite %.2f ms, lmdb %.2f ms\n", orvel, Median(peak[0]), sqlite,
              lmdb);
  std::printf("orvel/sqlite %.2f  orvel/lmdb %.2f\n", orvel / sqlite, orvel / lmdb);
  for (const Side& s : sides) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove_all(s.path + suffix);
  }
  dir->RemoveIfMade();
  return 0;
}

}  // namespace
}  // namespace orvl::bench

int main(int argc, char** argv) { return orvl::bench::Main(argc, argv); }
