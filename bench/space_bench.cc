// space_bench: whether the file holds what it stores, across deletes and
// reopens, beside SQLite doing the same work.
//
// Every workload runs on Orvel (through core::DB, automatic commits off) and
// on SQLite (its default settings: a rollback journal, journal_mode=DELETE,
// so the file measured is the whole database) with the same rows:
// table t with a primary key, a 32-byte Name, integers Age and Score, a
// 16-byte Dept, and a secondary index on Age. Printed for each: the file's
// size, and for Orvel the header's FreePageCount and NextFreePage and the
// live pages (NextFreePage - 1 - FreePageCount), read from the file after
// Close; a figure taken while the file is open says "(open)" and comes from
// the handle's header, whose free count leaves out the log's pages. Each
// workload ends with its bound, PASS or FAIL:
//
//   queue   insert one row and delete the oldest (one operation), commit
//           every 1,000 operations, 1,000 live rows, --queue-ops operations.
//           Bound: the file at most 2 MiB (set for 1,000,000 operations).
//           An unindexed query (Score = 500) is timed at the start and the
//           end, alternating the two engines.
//   rounds  insert --round-rows rows, delete them, commit; --rounds times.
//           Bound: the file after the last round no larger than after
//           round 10.
//   reopen  --reopens times "open, insert 100 rows, commit, close", and on
//           another file --big-reopens times the same with --big-rows rows.
//           Bound: free pages at most live pages / 10 + 64.
//   mix     random inserts, updates and deletes around 5,000 live rows, in
//           commits of 1 to 1,000 operations, for --mix-seconds on Orvel;
//           SQLite then does the same operations. The rows left are loaded
//           into a new file. Bound: the file at most 3 times the new one,
//           and a full scan (median of alternating scans) at most 2 times
//           as slow as on the new one.
//
// Files go into --dir (by default a new temporary directory) and are
// removed at the end. The exit status is 1 when a bound fails.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "DB/core/condition.h"
#include "DB/core/db.h"
#include "DB/core/file.h"
#include "DB/core/query.h"
#include "bench/flags.h"
#include "bench/median.h"
#include "bench/work_dir.h"

namespace orvl::spacebench {
namespace {

using bench::Median;

namespace fs = std::filesystem;

constexpr int kTimedRuns = 7;  // per engine or file, alternating
constexpr double kMiB = 1024.0 * 1024.0;

struct Options {
  std::uint64_t queue_ops = 1000000;
  int rounds = 200;
  std::uint64_t round_rows = 100;
  int reopens = 300;
  int big_reopens = 25;
  std::uint64_t big_rows = 20000;
  double mix_seconds = 600;
  std::string only;
  std::string dir;
};

void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: space_bench [--only queue|rounds|reopen|mix] [--dir DIR] [size flags]\n"
               "  --queue-ops N    queue operations (one insert, one delete each; default 1000000)\n"
               "  --rounds R       insert-and-delete rounds, more than 10 (default 200)\n"
               "  --round-rows N   rows inserted and deleted per round (default 100)\n"
               "  --reopens N      opens that insert 100 rows each (default 300)\n"
               "  --big-reopens N  opens that insert --big-rows rows each (default 25)\n"
               "  --big-rows N     rows of each of those (default 20000)\n"
               "  --mix-seconds S  length of the random mix on Orvel (default 600)\n"
               "  --dir DIR        directory for the files, made if missing (its parent must\n"
               "                   exist; default: a new temporary directory); everything\n"
               "                   made there is removed at the end\n"
               "A quick run: --queue-ops 20000 --rounds 20 --reopens 30 --big-reopens 5\n"
               "  --big-rows 2000 --mix-seconds 5\n"
               "Exit status 1 when a bound fails.\n");
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "space_bench: %s\n", what.c_str());
  std::exit(2);
}

Options Parse(int argc, char** argv) {
  Options o;
  bench::FlagReader flags(argc, argv, Usage);
  while (flags.Next()) {
    const std::string& flag = flags.flag();
    if (flag == "--queue-ops") {
      o.queue_ops = flags.Count();
    } else if (flag == "--rounds") {
      o.rounds = static_cast<int>(flags.Count(INT_MAX));
    } else if (flag == "--round-rows") {
      o.round_rows = flags.Count();
    } else if (flag == "--reopens") {
      o.reopens = static_cast<int>(flags.Count(INT_MAX));
    } else if (flag == "--big-reopens") {
      o.big_reopens = static_cast<int>(flags.Count(INT_MAX));
    } else if (flag == "--big-rows") {
      o.big_rows = flags.Count();
    } else if (flag == "--mix-seconds") {
      o.mix_seconds = flags.Number();
    } else if (flag == "--only") {
      o.only = flags.Text();
    } else if (flag == "--dir") {
      o.dir = flags.Text();
    } else {
      flags.Unknown();
    }
  }
  if (o.queue_ops < 1 || o.round_rows < 1 || o.reopens < 1 || o.big_reopens < 1 || o.big_rows < 1 ||
      o.mix_seconds <= 0) {
    flags.Refuse("sizes must be above 0");
  }
  if (o.rounds <= 10) flags.Refuse("--rounds must be above 10: the bound compares the last round with round 10");
  if (!o.only.empty() && o.only != "queue" && o.only != "rounds" && o.only != "reopen" && o.only != "mix") {
    flags.Refuse("--only takes queue, rounds, reopen or mix");
  }
  return o;
}

// One row of t. Name and Dept are texts shorter than their columns, as an
// application's would be; SQLite keeps them at their length.
struct Row {
  std::uint64_t id = 0;
  std::string name;
  std::uint64_t age = 0;
  std::uint64_t score = 0;
  std::string dept;
};

// Row `id` as revision `rev` writes it. Revision 0 has Score = id % 1000,
// so 1,000 consecutive ids hold each Score once.
Row MakeRow(std::uint64_t id, std::uint64_t rev) {
  static const char* const kDepts[] = {"Engineering", "Sales", "Human resources", "Finance", "Operations"};
  char name[40];
  std::snprintf(name, sizeof name, "Employee %07llu rev %03llu", static_cast<unsigned long long>(id % 10000000),
                static_cast<unsigned long long>(rev % 1000));
  return {id, name, 20 + (id * 7 + rev * 13) % 50, (id + rev) % 1000, kDepts[(id + rev) % 5]};
}

// What a file holds. The header figures are Orvel's only.
struct Figures {
  std::uint64_t file_bytes = 0;
  bool open = false;
  std::optional<std::uint32_t> free_pages;
  std::optional<std::uint32_t> next_free_page;

  std::int64_t LivePages() const {
    return static_cast<std::int64_t>(*next_free_page) - 1 - static_cast<std::int64_t>(*free_pages);
  }
};

std::uint64_t FileBytes(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t n = fs::file_size(path, ec);
  if (ec) Die(path + ": " + ec.message());
  return n;
}

// One database under test, open on one file; every call ends the program on
// an error.
class Store {
 public:
  virtual ~Store() = default;
  virtual const char* Name() const = 0;
  // Inserts `r` under r.id, which must be the next id the table gives out.
  virtual void Insert(const Row& r) = 0;
  // Replaces every column of the row r.id.
  virtual void Update(const Row& r) = 0;
  virtual void Delete(std::uint64_t id) = 0;
  virtual void Commit() = 0;
  // The number of rows whose Score is `score`, by a query no index serves.
  virtual std::size_t FindScore(std::uint64_t score) = 0;
  // The number of rows, by reading every one.
  virtual std::size_t ScanAll() = 0;
  // The file while it is open.
  virtual Figures Peek() = 0;
  // Commits, closes and returns what the closed file holds.
  virtual Figures Close() = 0;
};

void OrvelCheck(const util::Status& s, const char* what) {
  if (!s.ok()) Die(std::string("orvel ") + what + ": " + s.message());
}

util::Bytes ToBytes(const std::string& s) { return util::Bytes(s.begin(), s.end()); }

class OrvelStore : public Store {
 public:
  explicit OrvelStore(std::string path) : path_(std::move(path)) {
    util::Result<std::unique_ptr<core::DB>> db = core::DB::Open(path_);
    OrvelCheck(db.status(), "open");
    db_ = std::move(*db);
    db_->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    table_ = db_->FindTable("t");
    if (table_ != nullptr) return;
    util::Result<core::Table*> t = db_->CreateTable("t", {{types::kInt64, "_id"},
                                                          {types::kBytes32, "Name"},
                                                          {types::kInt64, "Age"},
                                                          {types::kInt64, "Score"},
                                                          {types::kBytes16, "Dept"}});
    OrvelCheck(t.status(), "create table");
    table_ = *t;
    OrvelCheck(table_->CreateIndex("pk", page::IndexType::kPrimary, {0}).status(), "primary index");
    OrvelCheck(table_->CreateIndex("age", page::IndexType::kBTree, {2}).status(), "age index");
    OrvelCheck(db_->Commit(), "commit");
  }

  const char* Name() const override { return "orvel"; }

  void Insert(const Row& r) override {
    util::Result<std::uint64_t> id = table_->InsertRow(Values(r));
    OrvelCheck(id.status(), "insert");
    if (*id != r.id) Die("orvel gave row id " + std::to_string(*id) + ", expected " + std::to_string(r.id));
  }

  void Update(const Row& r) override { OrvelCheck(table_->UpdateRow("pk", util::U64ToBE(r.id), Values(r)), "update"); }

  void Delete(std::uint64_t id) override { OrvelCheck(table_->DeleteRow("pk", util::U64ToBE(id)), "delete"); }

  void Commit() override { OrvelCheck(db_->Commit(), "commit"); }

  std::size_t FindScore(std::uint64_t score) override {
    core::Query q(*table_);
    q.Where(core::Eq("Score", score, types::kInt64));
    util::Result<std::vector<core::Row>> rows = q.Find();
    OrvelCheck(rows.status(), "query");
    return rows->size();
  }

  std::size_t ScanAll() override {
    std::size_t n = 0;
    OrvelCheck(core::Query(*table_).ScanEncoded([&](util::ByteView) {
      ++n;
      return true;
    }),
               "scan");
    return n;
  }

  Figures Peek() override {
    const core::DebugState s = db_->GetDebugState();
    return {FileBytes(path_), true, s.free_page_count, s.next_free_page};
  }

  Figures Close() override {
    OrvelCheck(db_->Close(), "close");
    db_.reset();
    util::Result<std::unique_ptr<core::File>> f = core::File::OpenFile(path_);
    OrvelCheck(f.status(), "open to read the header");
    util::Result<core::HeaderPage> h = (*f)->ReadHeader();
    OrvelCheck(h.status(), "read header");
    OrvelCheck((*f)->Close(), "close after reading the header");
    return {FileBytes(path_), false, h->free_page_count, h->next_free_page};
  }

 private:
  static std::vector<types::FieldValue> Values(const Row& r) {
    return {{"_id", r.id}, {"Name", ToBytes(r.name)}, {"Age", r.age}, {"Score", r.score}, {"Dept", ToBytes(r.dept)}};
  }

  std::string path_;
  std::unique_ptr<core::DB> db_;
  core::Table* table_ = nullptr;
};

class SqliteStore : public Store {
 public:
  explicit SqliteStore(std::string path) : path_(std::move(path)) {
    Check(sqlite3_open(path_.c_str(), &db_), "open");
    Exec("CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, Name TEXT, Age INTEGER, Score INTEGER, Dept TEXT)");
    Exec("CREATE INDEX IF NOT EXISTS age ON t(Age)");
    insert_ = Prepare("INSERT INTO t (id, Name, Age, Score, Dept) VALUES (?1, ?2, ?3, ?4, ?5)");
    update_ = Prepare("UPDATE t SET Name = ?2, Age = ?3, Score = ?4, Dept = ?5 WHERE id = ?1");
    delete_ = Prepare("DELETE FROM t WHERE id = ?");
    find_ = Prepare("SELECT id, Name, Age, Score, Dept FROM t WHERE Score = ?");
    scan_ = Prepare("SELECT id, Name, Age, Score, Dept FROM t");
    Exec("BEGIN");
  }

  ~SqliteStore() override {
    if (db_ != nullptr) Close();
  }

  const char* Name() const override { return "sqlite"; }

  void Insert(const Row& r) override { Write(insert_, r, "insert"); }
  void Update(const Row& r) override { Write(update_, r, "update"); }

  void Delete(std::uint64_t id) override {
    sqlite3_bind_int64(delete_, 1, static_cast<sqlite3_int64>(id));
    Check(sqlite3_step(delete_), "delete");
    sqlite3_reset(delete_);
  }

  void Commit() override {
    Exec("COMMIT");
    Exec("BEGIN");
  }

  std::size_t FindScore(std::uint64_t score) override {
    sqlite3_bind_int64(find_, 1, static_cast<sqlite3_int64>(score));
    return Count(find_);
  }

  std::size_t ScanAll() override { return Count(scan_); }

  Figures Peek() override { return {FileBytes(path_), true, std::nullopt, std::nullopt}; }

  Figures Close() override {
    Exec("COMMIT");
    for (sqlite3_stmt* st : {insert_, update_, delete_, find_, scan_}) sqlite3_finalize(st);
    Check(sqlite3_close(db_), "close");
    db_ = nullptr;
    return {FileBytes(path_), false, std::nullopt, std::nullopt};
  }

 private:
  void Check(int rc, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
      Die(std::string("sqlite ") + what + ": " + sqlite3_errmsg(db_));
    }
  }

  void Exec(const char* sql) { Check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), sql); }

  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    Check(sqlite3_prepare_v2(db_, sql, -1, &st, nullptr), sql);
    return st;
  }

  void Write(sqlite3_stmt* st, const Row& r, const char* what) {
    sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(r.id));
    sqlite3_bind_text(st, 2, r.name.data(), static_cast<int>(r.name.size()), SQLITE_STATIC);
    sqlite3_bind_int64(st, 3, static_cast<sqlite3_int64>(r.age));
    sqlite3_bind_int64(st, 4, static_cast<sqlite3_int64>(r.score));
    sqlite3_bind_text(st, 5, r.dept.data(), static_cast<int>(r.dept.size()), SQLITE_STATIC);
    Check(sqlite3_step(st), what);
    sqlite3_reset(st);
  }

  std::size_t Count(sqlite3_stmt* st) {
    std::size_t n = 0;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) ++n;
    Check(rc, "select");
    sqlite3_reset(st);
    return n;
  }

  std::string path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* update_ = nullptr;
  sqlite3_stmt* delete_ = nullptr;
  sqlite3_stmt* find_ = nullptr;
  sqlite3_stmt* scan_ = nullptr;
};

enum class Engine { kOrvel, kSqlite };
constexpr Engine kEngines[] = {Engine::kOrvel, Engine::kSqlite};

// The file of workload `name` on `engine`, in `dir`.
std::string PathOf(const fs::path& dir, const std::string& name, Engine engine) {
  return (dir / (name + (engine == Engine::kOrvel ? ".orvl" : ".sqlite"))).string();
}

std::unique_ptr<Store> OpenStore(Engine engine, const std::string& path) {
  if (engine == Engine::kOrvel) return std::make_unique<OrvelStore>(path);
  return std::make_unique<SqliteStore>(path);
}

void RemoveFiles(const std::string& path) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::remove((path + suffix).c_str());
}

// The median milliseconds of `work` on each store, run kTimedRuns times,
// the stores taking turns to go first; every run must give `expect`.
std::vector<double> TimeAlternating(const std::vector<Store*>& stores, const std::function<std::size_t(Store&)>& work,
                                    std::size_t expect) {
  std::vector<std::vector<double>> ms(stores.size());
  for (int run = 0; run < kTimedRuns; ++run) {
    for (std::size_t k = 0; k < stores.size(); ++k) {
      const std::size_t s = (k + static_cast<std::size_t>(run)) % stores.size();
      const auto t0 = std::chrono::steady_clock::now();
      const std::size_t got = work(*stores[s]);
      ms[s].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      if (got != expect) {
        Die(std::string(stores[s]->Name()) + " found " + std::to_string(got) + " rows, expected " +
            std::to_string(expect));
      }
    }
  }
  std::vector<double> medians;
  for (const std::vector<double>& m : ms) medians.push_back(Median(m));
  return medians;
}

void PrintHead() {
  std::printf("  %-7s %-24s %10s %11s %13s %11s\n", "engine", "after", "file MiB", "free pages", "NextFreePage",
              "live pages");
}

void PrintFigures(const char* engine, const std::string& when, const Figures& f) {
  const std::string at = when + (f.open ? " (open)" : "");
  std::printf("  %-7s %-24s %10.3f", engine, at.c_str(), static_cast<double>(f.file_bytes) / kMiB);
  if (f.free_pages) {
    std::printf(" %11u %13u %11lld\n", *f.free_pages, *f.next_free_page, static_cast<long long>(f.LivePages()));
  } else {
    std::printf(" %11s %13s %11s\n", "-", "-", "-");
  }
}

// Prints one bound; true when it holds.
bool Bound(bool holds, const std::string& text) {
  std::printf("  %s  %s\n", holds ? "PASS" : "FAIL", text.c_str());
  return holds;
}

std::string Mib(std::uint64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f MiB", static_cast<double>(bytes) / kMiB);
  return buf;
}

// Both engines, open on the files of workload `name`; each is closed (and
// its figures printed by the caller) before the files are removed.
struct Pair {
  std::vector<std::string> paths;
  std::vector<std::unique_ptr<Store>> stores;

  Pair(const fs::path& dir, const std::string& name) {
    for (Engine e : kEngines) {
      paths.push_back(PathOf(dir, name, e));
      RemoveFiles(paths.back());
      stores.push_back(OpenStore(e, paths.back()));
    }
  }
  ~Pair() {
    stores.clear();
    for (const std::string& p : paths) RemoveFiles(p);
  }
  std::vector<Store*> Raw() const {
    std::vector<Store*> v;
    for (const auto& s : stores) v.push_back(s.get());
    return v;
  }
};

// `n` with its thousands set apart: 1,000,000.
std::string Grouped(std::uint64_t n) {
  std::string s = std::to_string(n);
  for (std::size_t i = s.size(); i > 3; i -= 3) s.insert(i - 3, ",");
  return s;
}

bool Queue(const Options& o, const fs::path& dir) {
  constexpr std::uint64_t kLive = 1000;
  constexpr std::uint64_t kCommitEvery = 1000;
  constexpr std::uint64_t kMidpoint = 300000;
  constexpr std::uint64_t kScore = 500;
  std::printf("\n1. queue: insert one row and delete the oldest (one operation), commit every %s operations,\n"
              "   %s live rows, %s operations\n",
              Grouped(kCommitEvery).c_str(), Grouped(kLive).c_str(), Grouped(o.queue_ops).c_str());
  Pair pair(dir, "queue");
  const std::vector<Store*> stores = pair.Raw();
  for (Store* s : stores) {
    for (std::uint64_t id = 1; id <= kLive; ++id) s->Insert(MakeRow(id, 0));
    s->Commit();
  }
  const auto find = [&](Store& s) { return s.FindScore(kScore); };
  const std::vector<double> start_ms = TimeAlternating(stores, find, 1);
  std::vector<std::vector<std::pair<std::string, Figures>>> shown(stores.size());
  for (std::uint64_t op = 1; op <= o.queue_ops; ++op) {
    for (Store* s : stores) {
      s->Insert(MakeRow(kLive + op, 0));
      s->Delete(op);
      if (op % kCommitEvery == 0 || op == o.queue_ops) s->Commit();
    }
    if (op == kMidpoint && op < o.queue_ops) {
      for (std::size_t k = 0; k < stores.size(); ++k) shown[k].emplace_back(Grouped(kMidpoint) + " ops", stores[k]->Peek());
    }
  }
  const std::vector<double> end_ms = TimeAlternating(stores, find, 1);
  const std::string last = Grouped(o.queue_ops) + " ops";
  for (std::size_t k = 0; k < stores.size(); ++k) shown[k].emplace_back(last, stores[k]->Close());

  PrintHead();
  for (std::size_t k = 0; k < stores.size(); ++k) {
    for (const auto& [when, f] : shown[k]) PrintFigures(stores[k]->Name(), when, f);
  }
  std::printf("  unindexed query (Score = %llu, 1 row), median ms of %d alternating runs:\n",
              static_cast<unsigned long long>(kScore), kTimedRuns);
  std::printf("  %-7s %10s %10s %10s\n", "engine", "start", "end", "end/start");
  for (std::size_t k = 0; k < stores.size(); ++k) {
    std::printf("  %-7s %10.3f %10.3f %10.2f\n", stores[k]->Name(), start_ms[k], end_ms[k], end_ms[k] / start_ms[k]);
  }
  std::printf("  orvel / sqlite: %.2f at the start, %.2f at the end\n", start_ms[0] / start_ms[1], end_ms[0] / end_ms[1]);
  const std::uint64_t size = shown[0].back().second.file_bytes;
  std::string text = "orvel file <= 2 MiB after the queue: " + Mib(size);
  if (o.queue_ops != 1000000) text += " (the bound is set for 1,000,000 operations; this run had " + last + ")";
  return Bound(static_cast<double>(size) <= 2 * kMiB, text);
}

bool Rounds(const Options& o, const fs::path& dir) {
  std::printf("\n2. rounds: insert %llu rows, delete the same rows, commit; %d rounds\n",
              static_cast<unsigned long long>(o.round_rows), o.rounds);
  Pair pair(dir, "rounds");
  const std::vector<Store*> stores = pair.Raw();
  std::vector<std::vector<std::pair<int, Figures>>> shown(stores.size());
  std::uint64_t next_id = 1;
  for (int round = 1; round <= o.rounds; ++round) {
    for (Store* s : stores) {
      for (std::uint64_t i = 0; i < o.round_rows; ++i) s->Insert(MakeRow(next_id + i, 0));
      for (std::uint64_t i = 0; i < o.round_rows; ++i) s->Delete(next_id + i);
      s->Commit();
    }
    next_id += o.round_rows;
    if (round == 1 || round == 2 || round == 5 || round == 10 || round == 50 || round == o.rounds) {
      for (std::size_t k = 0; k < stores.size(); ++k) shown[k].emplace_back(round, stores[k]->Peek());
    }
  }
  std::vector<Figures> closed;
  for (Store* s : stores) closed.push_back(s->Close());

  PrintHead();
  std::uint64_t at10 = 0;
  for (std::size_t k = 0; k < stores.size(); ++k) {
    for (const auto& [round, f] : shown[k]) {
      PrintFigures(stores[k]->Name(), "round " + std::to_string(round), f);
      if (k == 0 && round == 10) at10 = f.file_bytes;
    }
    PrintFigures(stores[k]->Name(), "round " + std::to_string(o.rounds), closed[k]);
  }
  const std::uint64_t at_last = shown[0].back().second.file_bytes;
  return Bound(at_last <= at10, "orvel file after round " + std::to_string(o.rounds) + " (" + Mib(at_last) +
                                    ") <= after round 10 (" + Mib(at10) + "), both open");
}

// `opens` times on both engines: open, insert `rows` rows, commit, close.
bool Reopens(const fs::path& dir, const std::string& name, int opens, std::uint64_t rows) {
  std::printf("  %d opens of %llu rows each:\n", opens, static_cast<unsigned long long>(rows));
  std::vector<Figures> last;
  for (Engine e : kEngines) {
    const std::string path = PathOf(dir, name, e);
    RemoveFiles(path);
    std::uint64_t next_id = 1;
    Figures f;
    const char* engine = "";
    for (int open = 0; open < opens; ++open) {
      std::unique_ptr<Store> s = OpenStore(e, path);
      engine = s->Name();
      for (std::uint64_t i = 0; i < rows; ++i) s->Insert(MakeRow(next_id++, 0));
      s->Commit();
      f = s->Close();
    }
    RemoveFiles(path);
    PrintFigures(engine, std::to_string(opens) + " opens", f);
    last.push_back(f);
  }
  const Figures& f = last[0];
  const std::int64_t allowed = f.LivePages() / 10 + 64;
  return Bound(static_cast<std::int64_t>(*f.free_pages) <= allowed,
               "orvel free pages " + std::to_string(*f.free_pages) + " <= live pages / 10 + 64 = " +
                   std::to_string(allowed));
}

bool Reopen(const Options& o, const fs::path& dir) {
  std::printf("\n3. reopen: open, insert, commit, close; over and over\n");
  PrintHead();
  const bool small = Reopens(dir, "reopen_small", o.reopens, 100);
  const bool big = Reopens(dir, "reopen_big", o.big_reopens, o.big_rows);
  return small && big;
}

// The random mix: its operations, drawn the same way for every engine from
// the same seed, and the rows they leave.
class Mix {
 public:
  static constexpr std::size_t kTarget = 5000;
  enum class Kind { kInsert, kUpdate, kDelete };
  struct Op {
    Kind kind;
    Row row;
    bool commit_after;
  };

  Mix() {
    for (std::uint64_t id = 1; id <= kTarget; ++id) live_.push_back(MakeRow(id, 0));
    next_id_ = kTarget + 1;
  }

  const std::vector<Row>& live() const { return live_; }

  // 40 in 100 operations update a random row; the others insert a row or
  // delete a random one, inserting more often below kTarget rows and less
  // often above, so the table stays within a few hundred rows of it.
  Op Next() {
    Op op{Kind::kUpdate, {}, false};
    if (live_.empty() || unit_(rng_) >= 0.4) {
      const double gap = static_cast<double>(kTarget) - static_cast<double>(live_.size());
      op.kind = unit_(rng_) < std::clamp(0.5 + gap / 1000.0, 0.0, 1.0) ? Kind::kInsert : Kind::kDelete;
    }
    if (live_.empty()) op.kind = Kind::kInsert;
    if (op.kind == Kind::kInsert) {
      live_.push_back(MakeRow(next_id_++, rev_++));
      op.row = live_.back();
    } else {
      const std::size_t i = std::uniform_int_distribution<std::size_t>(0, live_.size() - 1)(rng_);
      if (op.kind == Kind::kUpdate) {
        live_[i] = MakeRow(live_[i].id, rev_++);
        op.row = live_[i];
      } else {
        op.row = live_[i];
        live_[i] = std::move(live_.back());
        live_.pop_back();
      }
    }
    if (--until_commit_ == 0) {
      op.commit_after = true;
      until_commit_ = std::uniform_int_distribution<int>(1, 1000)(rng_);
    }
    return op;
  }

  static void Apply(Store& s, const Op& op) {
    switch (op.kind) {
      case Kind::kInsert: s.Insert(op.row); break;
      case Kind::kUpdate: s.Update(op.row); break;
      case Kind::kDelete: s.Delete(op.row.id); break;
    }
    if (op.commit_after) s.Commit();
  }

 private:
  std::mt19937_64 rng_{21};
  std::uniform_real_distribution<double> unit_{0.0, 1.0};
  std::vector<Row> live_;
  std::uint64_t next_id_ = 1;
  std::uint64_t rev_ = 1;
  int until_commit_ = 1000;
};

bool MixWorkload(const Options& o, const fs::path& dir) {
  std::printf("\n4. mix: 40%% updates, inserts and deletes around %s live rows, commits of 1 to 1,000\n"
              "   operations, %.0f s on orvel; sqlite does the same operations\n",
              Grouped(Mix::kTarget).c_str(), o.mix_seconds);
  const std::string aged_path = PathOf(dir, "mix", Engine::kOrvel);
  const std::string sqlite_path = PathOf(dir, "mix", Engine::kSqlite);
  const std::string new_path = PathOf(dir, "mix_new", Engine::kOrvel);
  for (const std::string& p : {aged_path, sqlite_path, new_path}) RemoveFiles(p);

  Mix mix;
  std::uint64_t ops = 0;
  Figures aged;
  double seconds = 0;
  {
    OrvelStore s(aged_path);
    for (const Row& r : mix.live()) s.Insert(r);
    s.Commit();
    const auto t0 = std::chrono::steady_clock::now();
    const auto until = t0 + std::chrono::duration<double>(o.mix_seconds);
    while (ops % 256 != 0 || std::chrono::steady_clock::now() < until) {
      Mix::Apply(s, mix.Next());
      ++ops;
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    aged = s.Close();
  }
  Figures sqlite;
  {
    Mix replay;
    SqliteStore s(sqlite_path);
    for (const Row& r : replay.live()) s.Insert(r);
    s.Commit();
    for (std::uint64_t i = 0; i < ops; ++i) Mix::Apply(s, replay.Next());
    sqlite = s.Close();
  }
  // The rows the mix left, in id order, loaded into a new file under new ids.
  std::vector<Row> rows = mix.live();
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
  Figures fresh;
  {
    OrvelStore s(new_path);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      Row r = rows[i];
      r.id = i + 1;
      s.Insert(r);
    }
    fresh = s.Close();
  }
  std::vector<double> scan_ms;
  {
    OrvelStore a(aged_path), n(new_path);
    scan_ms = TimeAlternating({&a, &n}, [](Store& s) { return s.ScanAll(); }, rows.size());
    a.Close();
    n.Close();
  }
  for (const std::string& p : {aged_path, sqlite_path, new_path}) RemoveFiles(p);

  std::printf("  %s operations in %.1f s on orvel (%.0f/s), %zu live rows at the end\n", Grouped(ops).c_str(), seconds, static_cast<double>(ops) / seconds, rows.size());
  PrintHead();
  PrintFigures("orvel", "the mix", aged);
  PrintFigures("orvel", "a new file, same rows", fresh);
  PrintFigures("sqlite", "the mix", sqlite);
  std::printf("  full scan (every row read, none decoded), median ms of %d alternating scans: after the mix %.3f,\n"
              "  new file %.3f\n",
              kTimedRuns,
              scan_ms[0], scan_ms[1]);
  const double size_ratio = static_cast<double>(aged.file_bytes) / static_cast<double>(fresh.file_bytes);
  const double scan_ratio = scan_ms[0] / scan_ms[1];
  char text[160];
  std::snprintf(text, sizeof text, "orvel file <= 3 x the new file's: %.2f x", size_ratio);
  const bool size_ok = Bound(size_ratio <= 3, text);
  std::snprintf(text, sizeof text, "orvel full scan <= 2 x as slow as on the new file: %.2f x", scan_ratio);
  const bool scan_ok = Bound(scan_ratio <= 2, text);
  return size_ok && scan_ok;
}

int Run(const Options& o, const fs::path& dir) {
  std::printf("space_bench: files in %s; sqlite %s, rollback journal (journal_mode=DELETE)\n", dir.c_str(),
              sqlite3_libversion());
  std::printf("rows: id, a 32-byte Name, Age, Score, a 16-byte Dept; an index on Age; orvel pages of %zu bytes\n",
              page::kPageSize);
  std::fflush(stdout);
  struct Workload {
    const char* name;
    bool (*run)(const Options&, const fs::path&);
  };
  const Workload workloads[] = {{"queue", Queue}, {"rounds", Rounds}, {"reopen", Reopen}, {"mix", MixWorkload}};
  int failed = 0;
  for (const Workload& w : workloads) {
    if (!o.only.empty() && o.only != w.name) continue;
    if (!w.run(o, dir)) ++failed;
    std::fflush(stdout);
  }
  std::printf("\n%d workload(s) with a failed bound\n", failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace orvl::spacebench

int main(int argc, char** argv) {
  using namespace orvl::spacebench;
  const Options o = Parse(argc, argv);
  const std::optional<orvl::bench::WorkDir> dir = orvl::bench::WorkDir::Make(o.dir, "space_bench");
  if (!dir) return 2;
  const int rc = Run(o, dir->path());
  dir->RemoveIfMade();
  return rc;
}
