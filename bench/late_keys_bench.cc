// late_keys_bench: records of a time series whose times arrive in shuffled
// order, through Orvel's model layer (the time index "pk_" and a secondary
// index on Sensor) and through SQLite (the time as INTEGER PRIMARY KEY and
// the same secondary index), in one process, the two sides taking turns at
// going first run by run. Each side, on one database, inserts every row
// and commits; looks up 10,000 rows by time; answers 1,000 range queries of
// 20 consecutive times; updates every row (a new Value) in another
// shuffled order and commits; deletes every row in a third and commits.
// For each phase and row count it prints each side's median time, the
// median cost per operation, the ratio of the medians (Orvel / SQLite),
// the spread of the per-run ratios, and Orvel's cost per operation against
// its cost at the smallest row count (1.0 is a flat cost).
//
//   late_keys_bench [--runs R] [--rows N[,N...]] [--phases P[,P...]] [--threshold P] [--dir D]
//
// SQLite commits as often in a phase as Orvel did in the run before
// (Orvel's commits follow its dirty-page threshold, the engine's default
// or P pages), so the first run lets Orvel go first. Once the rows' pages
// outgrow the threshold, commits come every few thousand rows on both
// sides and their writes dominate; a threshold above the pages of the
// largest run (--threshold 100000 for a million rows) leaves one commit
// at the end of each phase, and the cost of placing the rows alone.
// After each phase both sides answer the same checks (the row count and a
// sample of lookups by time); a disagreement ends the program. Files go
// into --dir (by default a new temporary directory) and are removed.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DB/db.h"
#include "DB/record_desc.h"
#include "DB/table.h"
#include "bench/flags.h"
#include "bench/median.h"
#include "bench/work_dir.h"

namespace orvl::latekeys {
namespace {

using bench::Median;

namespace model = ::orvl::DB;

struct Reading {
  model::TimeSeriesModel ts;
  std::int64_t Sensor = 0;
  std::int64_t Value = 0;
  std::string Label;

  static model::Fields<Reading> OrvlModel() {
    return std::move(model::Fields<Reading>("Reading")
                         .Embed(&Reading::ts)
                         .Field("Sensor", &Reading::Sensor, "8byte")
                         .Field("Value", &Reading::Value, "8byte")
                         .Field("Label", &Reading::Label, "32byte"));
  }
};

// Times one second apart from a fixed start, in nanoseconds.
constexpr std::uint64_t kStart = 1'600'000'000'000'000'000ull;
constexpr std::uint64_t kStep = 1'000'000'000ull;
constexpr std::uint64_t kSensors = 100;
constexpr std::size_t kLookups = 1000;

// The order the rows arrive in: row numbers 1..n shuffled, the same for
// both sides.
std::vector<std::uint64_t> Arrivals(std::uint64_t n) {
  std::vector<std::uint64_t> order(n);
  for (std::uint64_t i = 0; i < n; ++i) order[i] = i + 1;
  std::mt19937_64 rng(n);
  std::shuffle(order.begin(), order.end(), rng);
  return order;
}

std::uint64_t TimeOf(std::uint64_t row) { return kStart + row * kStep; }
std::int64_t SensorOf(std::uint64_t row) { return static_cast<std::int64_t>(row % kSensors); }
std::int64_t ValueOf(std::uint64_t row) { return static_cast<std::int64_t>(row * 7 % 1000); }
std::string LabelOf(std::uint64_t row) { return "reading-" + std::to_string(row); }

// What a phase does to the rows; each side runs them in this order on one
// database.
enum Phase { kInsert, kFind, kRange, kUpdate, kDelete, kPhases };
const char* const kPhaseNames[kPhases] = {"insert", "find", "range", "update", "delete"};

// Lookups and range queries after the insert; ranges of kRangeRows
// consecutive times.
constexpr std::size_t kFinds = 10000;
constexpr std::size_t kRanges = 1000;
constexpr std::uint64_t kRangeRows = 20;

// What each side answers after a phase; the two must agree.
struct Answers {
  std::int64_t count = 0;
  std::int64_t value_sum = 0;  // over the rows looked up or ranged over
  bool operator==(const Answers&) const = default;
};

// The work of one row count, the same for both sides.
struct Work {
  std::vector<std::uint64_t> arrivals;  // insert order
  std::vector<std::uint64_t> finds;     // rows looked up by time
  std::vector<std::uint64_t> ranges;    // first row of each range
  std::vector<std::uint64_t> updates;   // update order, every row
  std::vector<std::uint64_t> deletes;   // delete order, every row
  std::vector<std::uint64_t> checks;    // rows read back after a change
};

std::vector<std::uint64_t> Sample(std::uint64_t n, std::size_t count, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::uint64_t> out(count);
  for (std::uint64_t& r : out) r = 1 + rng() % n;
  return out;
}

Work MakeWork(std::uint64_t n) {
  Work w;
  w.arrivals = Arrivals(n);
  w.finds = Sample(n, kFinds, n + 1);
  w.ranges = Sample(n, kRanges, n + 2);
  w.updates = w.arrivals;
  std::shuffle(w.updates.begin(), w.updates.end(), std::mt19937_64(n + 3));
  w.deletes = w.arrivals;
  std::shuffle(w.deletes.begin(), w.deletes.end(), std::mt19937_64(n + 4));
  w.checks = Sample(n, kLookups, n + 5);
  return w;
}

// An update gives a row this value.
std::int64_t UpdatedValueOf(std::uint64_t row) { return ValueOf(row) + 1000; }

class Side {
 public:
  virtual ~Side() = default;
  virtual const char* Name() const = 0;
  // Each phase ends with a commit. `commits` is how many commits to make in
  // all for a side whose commits the caller chooses; each returns the
  // number it made. Insert opens a fresh database at `path` first.
  virtual int Insert(const std::filesystem::path& path, const std::vector<std::uint64_t>& rows, int commits) = 0;
  virtual Answers Find(const std::vector<std::uint64_t>& rows) = 0;
  // Sums the values of rows [r, r + kRangeRows) by time, for each r.
  virtual Answers Range(const std::vector<std::uint64_t>& firsts) = 0;
  virtual int Update(const std::vector<std::uint64_t>& rows, int commits) = 0;
  virtual int Delete(const std::vector<std::uint64_t>& rows, int commits) = 0;
  // The row count and the values of `rows` (0 for a row not found).
  virtual Answers Check(const std::vector<std::uint64_t>& rows) = 0;
  virtual void Close() = 0;
};

void Die(const char* side, const char* what, const std::string& why) {
  std::fprintf(stderr, "%s %s: %s\n", side, what, why.c_str());
  std::exit(1);
}

Reading ReadingOf(std::uint64_t row, std::int64_t value) {
  Reading r;
  r.ts.TS = TimeOf(row);
  r.Sensor = SensorOf(row);
  r.Value = value;
  r.Label = LabelOf(row);
  return r;
}

class OrvelSide final : public Side {
 public:
  explicit OrvelSide(std::int64_t threshold) : threshold_(threshold) {}
  const char* Name() const override { return "orvel"; }

  int Insert(const std::filesystem::path& path, const std::vector<std::uint64_t>& rows, int) override {
    util::Result<std::unique_ptr<model::DB>> db = model::Open(path.string());
    if (!db.ok()) Die("orvel", "open", db.status().message());
    db_ = std::move(*db);
    db_->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    if (threshold_ > 0) db_->SetDirtyThreshold(threshold_);
    util::Result<model::Table<Reading>> t = model::UseTable<Reading>(*db_, "reading");
    if (!t.ok()) Die("orvel", "bind", t.status().message());
    table_.emplace(std::move(*t));
    util::Result<core::IndexMeta> idx =
        db_->CoreDB()->FindTable("reading")->CreateIndex("idx_sensor", page::IndexType::kBTree, {1});
    if (!idx.ok()) Die("orvel", "index", idx.status().message());
    return Commits([&] {
      for (std::uint64_t row : rows) {
        Reading r = ReadingOf(row, ValueOf(row));
        const util::Status s = table_->Insert(r);
        if (!s.ok()) Die("orvel", "insert", s.message());
      }
    });
  }

  Answers Find(const std::vector<std::uint64_t>& rows) override {
    Answers a;
    for (std::uint64_t row : rows) {
      util::Result<Reading> r = table_->Find(TimeOf(row));
      if (!r.ok()) Die("orvel", "find", r.status().message());
      a.value_sum += r->Value;
    }
    return a;
  }

  Answers Range(const std::vector<std::uint64_t>& firsts) override {
    Answers a;
    for (std::uint64_t row : firsts) {
      util::Result<std::vector<Reading>> got =
          table_->Where("_ts", ">=", TimeOf(row)).Where("_ts", "<", TimeOf(row + kRangeRows)).Find();
      if (!got.ok()) Die("orvel", "range", got.status().message());
      a.count += static_cast<std::int64_t>(got->size());
      for (const Reading& r : *got) a.value_sum += r.Value;
    }
    return a;
  }

  int Update(const std::vector<std::uint64_t>& rows, int) override {
    return Commits([&] {
      for (std::uint64_t row : rows) {
        const util::Status s = table_->Update(ReadingOf(row, UpdatedValueOf(row)));
        if (!s.ok()) Die("orvel", "update", s.message());
      }
    });
  }

  int Delete(const std::vector<std::uint64_t>& rows, int) override {
    return Commits([&] {
      for (std::uint64_t row : rows) {
        const util::Status s = table_->Delete(TimeOf(row));
        if (!s.ok()) Die("orvel", "delete", s.message());
      }
    });
  }

  Answers Check(const std::vector<std::uint64_t>& rows) override {
    Answers a;
    util::Result<std::int64_t> n = table_->Count();
    if (!n.ok()) Die("orvel", "count", n.status().message());
    a.count = *n;
    for (std::uint64_t row : rows) {
      util::Result<Reading> r = table_->Find(TimeOf(row));
      if (r.ok()) a.value_sum += r->Value;
    }
    return a;
  }

  void Close() override {
    table_.reset();
    const util::Status s = db_->Close();
    if (!s.ok()) Die("orvel", "close", s.message());
    db_.reset();
  }

 private:
  // Runs `work`, commits, and answers how many commits were made.
  template <typename Work>
  int Commits(Work work) {
    const std::uint64_t txn_before = db_->CoreDB()->GetDebugState().next_txn_id;
    work();
    const util::Status c = db_->Commit();
    if (!c.ok()) Die("orvel", "commit", c.message());
    return static_cast<int>(db_->CoreDB()->GetDebugState().next_txn_id - txn_before);
  }

  std::int64_t threshold_;  // 0: the engine's
  std::unique_ptr<model::DB> db_;
  std::optional<model::Table<Reading>> table_;
};

class SqliteSide final : public Side {
 public:
  const char* Name() const override { return "sqlite"; }

  int Insert(const std::filesystem::path& path, const std::vector<std::uint64_t>& rows, int commits) override {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) Die("sqlite", "open", sqlite3_errmsg(db_));
    // As peer_bench runs it: a write-ahead log forced to disk at each commit.
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=FULL");
    Exec("CREATE TABLE reading (ts INTEGER PRIMARY KEY, Sensor INTEGER, Value INTEGER, Label TEXT)");
    Exec("CREATE INDEX idx_sensor ON reading(Sensor)");
    sqlite3_stmt* st = Prepare("INSERT INTO reading (ts, Sensor, Value, Label) VALUES (?, ?, ?, ?)");
    const int made = Commits(rows.size(), commits, [&](std::size_t i) {
      const std::uint64_t row = rows[i];
      const std::string label = LabelOf(row);
      sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(TimeOf(row)));
      sqlite3_bind_int64(st, 2, SensorOf(row));
      sqlite3_bind_int64(st, 3, ValueOf(row));
      sqlite3_bind_text(st, 4, label.data(), static_cast<int>(label.size()), SQLITE_STATIC);
      Step(st, "insert");
    });
    sqlite3_finalize(st);
    return made;
  }

  Answers Find(const std::vector<std::uint64_t>& rows) override {
    Answers a;
    sqlite3_stmt* find = Prepare("SELECT Value FROM reading WHERE ts = ?");
    for (std::uint64_t row : rows) {
      sqlite3_bind_int64(find, 1, static_cast<sqlite3_int64>(TimeOf(row)));
      if (sqlite3_step(find) != SQLITE_ROW) Die("sqlite", "find", "no row");
      a.value_sum += sqlite3_column_int64(find, 0);
      sqlite3_reset(find);
    }
    sqlite3_finalize(find);
    return a;
  }

  Answers Range(const std::vector<std::uint64_t>& firsts) override {
    Answers a;
    sqlite3_stmt* range = Prepare("SELECT Value FROM reading WHERE ts >= ? AND ts < ?");
    for (std::uint64_t row : firsts) {
      sqlite3_bind_int64(range, 1, static_cast<sqlite3_int64>(TimeOf(row)));
      sqlite3_bind_int64(range, 2, static_cast<sqlite3_int64>(TimeOf(row + kRangeRows)));
      while (sqlite3_step(range) == SQLITE_ROW) {
        ++a.count;
        a.value_sum += sqlite3_column_int64(range, 0);
      }
      sqlite3_reset(range);
    }
    sqlite3_finalize(range);
    return a;
  }

  int Update(const std::vector<std::uint64_t>& rows, int commits) override {
    sqlite3_stmt* st = Prepare("UPDATE reading SET Value = ? WHERE ts = ?");
    const int made = Commits(rows.size(), commits, [&](std::size_t i) {
      sqlite3_bind_int64(st, 1, UpdatedValueOf(rows[i]));
      sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(TimeOf(rows[i])));
      Step(st, "update");
    });
    sqlite3_finalize(st);
    return made;
  }

  int Delete(const std::vector<std::uint64_t>& rows, int commits) override {
    sqlite3_stmt* st = Prepare("DELETE FROM reading WHERE ts = ?");
    const int made = Commits(rows.size(), commits, [&](std::size_t i) {
      sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(TimeOf(rows[i])));
      Step(st, "delete");
    });
    sqlite3_finalize(st);
    return made;
  }

  Answers Check(const std::vector<std::uint64_t>& rows) override {
    Answers a;
    sqlite3_stmt* count = Prepare("SELECT COUNT(*) FROM reading");
    if (sqlite3_step(count) != SQLITE_ROW) Die("sqlite", "count", sqlite3_errmsg(db_));
    a.count = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
    sqlite3_stmt* find = Prepare("SELECT Value FROM reading WHERE ts = ?");
    for (std::uint64_t row : rows) {
      sqlite3_bind_int64(find, 1, static_cast<sqlite3_int64>(TimeOf(row)));
      if (sqlite3_step(find) == SQLITE_ROW) a.value_sum += sqlite3_column_int64(find, 0);
      sqlite3_reset(find);
    }
    sqlite3_finalize(find);
    return a;
  }

  void Close() override {
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  // Runs `one` for each of `n` rows in one transaction after another,
  // `commits` in all (at least one): commits fall after rows n/commits,
  // 2n/commits, ... and the last. Answers the number made.
  template <typename One>
  int Commits(std::size_t n, int commits, One one) {
    if (commits < 1) commits = 1;
    int made = 0;
    Exec("BEGIN");
    for (std::size_t i = 0; i < n; ++i) {
      one(i);
      const std::uint64_t done = i + 1;
      if (made + 1 < commits && done * static_cast<std::uint64_t>(commits) >= n * static_cast<std::uint64_t>(made + 1)) {
        Exec("COMMIT");
        Exec("BEGIN");
        ++made;
      }
    }
    Exec("COMMIT");
    return made + 1;
  }
  void Step(sqlite3_stmt* st, const char* what) {
    if (sqlite3_step(st) != SQLITE_DONE) Die("sqlite", what, sqlite3_errmsg(db_));
    sqlite3_reset(st);
  }
  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Die("sqlite", sql, sqlite3_errmsg(db_));
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) Die("sqlite", sql, sqlite3_errmsg(db_));
    return st;
  }

  sqlite3* db_ = nullptr;
};

struct Options {
  int runs = 3;
  std::vector<std::uint64_t> rows = {100000, 200000, 1000000};
  std::int64_t threshold = 0;
  std::string dir;
  bool phases[kPhases] = {true, true, true, true, true};
};

void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: late_keys_bench [--runs R] [--rows N[,N...]] [--phases P[,P...]] [--threshold P] [--dir PATH]\n"
               "  --runs R       alternating runs of each side (default 3)\n"
               "  --rows N,..    row counts, one measurement each (default 100000,200000,1000000)\n"
               "  --phases P,..  of insert, find, range, update, delete (default all; insert always runs)\n"
               "  --threshold P  Orvel's dirty-page threshold (default: the engine's)\n"
               "  --dir PATH     where the databases are made (default a new temporary directory)\n");
}

Options Parse(int argc, char** argv) {
  Options o;
  bench::FlagReader flags(argc, argv, Usage);
  while (flags.Next()) {
    const std::string& flag = flags.flag();
    if (flag == "--runs") {
      o.runs = std::max(1, static_cast<int>(flags.Count(INT_MAX)));
    } else if (flag == "--rows") {
      o.rows = flags.Counts();
      for (std::uint64_t& n : o.rows) n = std::max<std::uint64_t>(1, n);
    } else if (flag == "--phases") {
      const std::string list = flags.Text() + ",";
      std::fill(std::begin(o.phases), std::end(o.phases), false);
      o.phases[kInsert] = true;
      for (std::size_t at = 0, comma; (comma = list.find(',', at)) != std::string::npos; at = comma + 1) {
        const std::string name = list.substr(at, comma - at);
        const auto* p = std::find(std::begin(kPhaseNames), std::end(kPhaseNames), name);
        if (p == std::end(kPhaseNames)) {
          std::fprintf(stderr, "late_keys_bench: no phase %s\n", name.c_str());
          Usage(stderr);
          std::exit(2);
        }
        o.phases[p - std::begin(kPhaseNames)] = true;
      }
    } else if (flag == "--threshold") {
      o.threshold = static_cast<std::int64_t>(flags.Count(INT64_MAX));
    } else if (flag == "--dir") {
      o.dir = flags.Text();
    } else {
      flags.Unknown();
    }
  }
  return o;
}

void RemoveFiles(const std::filesystem::path& path) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix, ec);
}

// How many operations a phase makes for `n` rows.
std::uint64_t OpsOf(Phase p, std::uint64_t n) {
  switch (p) {
    case kFind:
      return kFinds;
    case kRange:
      return kRanges;
    default:
      return n;
  }
}

}  // namespace
}  // namespace orvl::latekeys

int main(int argc, char** argv) {
  using namespace orvl::latekeys;
  const Options o = Parse(argc, argv);
  const std::optional<orvl::bench::WorkDir> dir = orvl::bench::WorkDir::Make(o.dir, "late_keys_bench");
  if (!dir) return 1;
  // glibc allocates faster in a process that has never started a thread,
  // and Orvel starts its own at the first moment it needs one; starting one
  // now puts both sides on the same allocator from the start.
  std::thread([] {}).join();

  OrvelSide orvel(o.threshold);
  SqliteSide sqlite;
  // secs[n][phase][side]: one time per run.
  std::map<std::uint64_t, std::map<int, std::map<std::string, std::vector<double>>>> secs;
  std::map<std::uint64_t, std::map<int, int>> orvel_commits;
  for (int run = 0; run < o.runs; ++run) {
    for (std::uint64_t n : o.rows) {
      const Work w = MakeWork(n);
      Side* order[2] = {&orvel, &sqlite};
      if (run % 2 == 1) std::swap(order[0], order[1]);
      auto wrong = [&](Side* side, const char* what, const Answers& a) {
        std::fprintf(stderr, "%s answered count %lld, sum %lld after the %s phase of %llu rows\n", side->Name(),
                     static_cast<long long>(a.count), static_cast<long long>(a.value_sum), what,
                     static_cast<unsigned long long>(n));
        std::exit(1);
      };
      // Each phase's answers, from the side that went first.
      std::map<std::string, Answers> first;
      auto agree = [&](Side* side, const char* what, const Answers& a) {
        auto [it, fresh] = first.try_emplace(what, a);
        if (!fresh && !(it->second == a)) wrong(side, what, a);
      };
      for (Side* side : order) {
        const std::filesystem::path path = dir->path() / (std::string(side->Name()) + ".db");
        RemoveFiles(path);
        auto timed = [&](Phase p, auto body) {
          const auto start = std::chrono::steady_clock::now();
          const auto result = body();
          secs[n][p][side->Name()].push_back(
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
          return result;
        };
        auto phase_commits = [&](Phase p, int made) {
          if (side == &orvel) orvel_commits[n][p] = made;
        };
        phase_commits(kInsert, timed(kInsert, [&] { return side->Insert(path, w.arrivals, orvel_commits[n][kInsert]); }));
        const Answers inserted = side->Check(w.checks);
        if (inserted.count != static_cast<std::int64_t>(n)) wrong(side, "insert", inserted);
        agree(side, "insert", inserted);
        if (o.phases[kFind]) agree(side, "find", timed(kFind, [&] { return side->Find(w.finds); }));
        if (o.phases[kRange]) agree(side, "range", timed(kRange, [&] { return side->Range(w.ranges); }));
        if (o.phases[kUpdate]) {
          phase_commits(kUpdate, timed(kUpdate, [&] { return side->Update(w.updates, orvel_commits[n][kUpdate]); }));
          agree(side, "update", side->Check(w.checks));
        }
        if (o.phases[kDelete]) {
          phase_commits(kDelete, timed(kDelete, [&] { return side->Delete(w.deletes, orvel_commits[n][kDelete]); }));
          const Answers gone = side->Check(w.checks);
          if (!(gone == Answers{})) wrong(side, "delete", gone);
        }
        side->Close();
        RemoveFiles(path);
      }
      std::printf("run %d of %d: %llu rows;", run + 1, o.runs, static_cast<unsigned long long>(n));
      for (int p = 0; p < kPhases; ++p) {
        if (!o.phases[p]) continue;
        std::printf(" %s orvel %.3f s sqlite %.3f s;", kPhaseNames[p], secs[n][p]["orvel"].back(),
                    secs[n][p]["sqlite"].back());
      }
      std::printf(" orvel commits %d/%d/%d\n", orvel_commits[n][kInsert], orvel_commits[n][kUpdate],
                  orvel_commits[n][kDelete]);
      std::fflush(stdout);
    }
  }

  std::printf("\n%-7s %10s %10s %10s %12s %12s %8s %15s %10s\n", "phase", "rows", "orvel s", "sqlite s",
              "orvel us/op", "sqlite us/op", "ratio", "per-run ratios", "orvel flat");
  for (int p = 0; p < kPhases; ++p) {
    if (!o.phases[p]) continue;
    double base_per_op = 0;
    for (std::uint64_t n : o.rows) {
      const std::vector<double>& ov = secs[n][p]["orvel"];
      const std::vector<double>& sv = secs[n][p]["sqlite"];
      std::vector<double> ratios;
      for (std::size_t i = 0; i < std::min(ov.size(), sv.size()); ++i) ratios.push_back(ov[i] / sv[i]);
      const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
      const double om = Median(ov), sm = Median(sv);
      const double ops = static_cast<double>(OpsOf(static_cast<Phase>(p), n));
      const double per_op = om / ops * 1e6;
      if (base_per_op == 0) base_per_op = per_op;
      std::printf("%-7s %10llu %10.3f %10.3f %12.3f %12.3f %8.3f %7.3f..%-7.3f %10.2f\n", kPhaseNames[p],
                  static_cast<unsigned long long>(n), om, sm, per_op, sm / ops * 1e6, om / sm, *lo, *hi,
                  per_op / base_per_op);
    }
  }
  dir->RemoveIfMade();
  return 0;
}
