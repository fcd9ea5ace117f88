// late_keys_bench: records of a time series whose times arrive in shuffled
// order, inserted through Orvel's model layer (the time index "pk_" and a
// secondary index on Sensor) and through SQLite (the time as INTEGER
// PRIMARY KEY and the same secondary index), in one process, the two sides
// taking turns at going first run by run. For each row count it prints
// each side's median time for inserting every row and committing, the
// median cost per row, the ratio of the medians (Orvel / SQLite), the
// spread of the per-run ratios, and Orvel's cost per row against its cost
// at the smallest row count (1.0 is a flat cost).
//
//   late_keys_bench [--runs R] [--rows N[,N...]] [--threshold P] [--dir D]
//
// SQLite commits as often as Orvel did in the run before (Orvel's commits
// follow its dirty-page threshold, the engine's default or P pages), so the
// first run lets Orvel go first. Once the rows' pages outgrow the threshold,
// commits come every few thousand rows on both sides and their writes
// dominate; a threshold above the pages of the largest run (--threshold
// 100000 for a million rows) leaves one commit at the end, and the cost of
// placing the rows alone.
// After each insert both sides answer the same checks (the row count and a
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
#include "bench/work_dir.h"

namespace orvl::latekeys {
namespace {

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

// What each side answers after its insert; the two must agree.
struct Answers {
  std::int64_t count = 0;
  std::int64_t value_sum = 0;  // over the looked-up rows
  bool operator==(const Answers&) const = default;
};

class Side {
 public:
  virtual ~Side() = default;
  virtual const char* Name() const = 0;
  // Inserts the rows in `arrivals` order into a fresh database at `path`
  // and commits, `commits` times in all for a side whose commits the caller
  // chooses. Returns the number of commits made.
  virtual int InsertAll(const std::filesystem::path& path, const std::vector<std::uint64_t>& arrivals,
                        int commits) = 0;
  // The checks, then closes the database.
  virtual Answers Check(const std::vector<std::uint64_t>& lookups) = 0;
};

void Die(const char* side, const char* what, const std::string& why) {
  std::fprintf(stderr, "%s %s: %s\n", side, what, why.c_str());
  std::exit(1);
}

class OrvelSide final : public Side {
 public:
  explicit OrvelSide(std::int64_t threshold) : threshold_(threshold) {}
  const char* Name() const override { return "orvel"; }

  int InsertAll(const std::filesystem::path& path, const std::vector<std::uint64_t>& arrivals, int) override {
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
    const std::uint64_t txn_before = db_->CoreDB()->GetDebugState().next_txn_id;
    for (std::uint64_t row : arrivals) {
      Reading r;
      r.ts.TS = TimeOf(row);
      r.Sensor = SensorOf(row);
      r.Value = ValueOf(row);
      r.Label = LabelOf(row);
      const util::Status s = table_->Insert(r);
      if (!s.ok()) Die("orvel", "insert", s.message());
    }
    const util::Status c = db_->Commit();
    if (!c.ok()) Die("orvel", "commit", c.message());
    return static_cast<int>(db_->CoreDB()->GetDebugState().next_txn_id - txn_before);
  }

  Answers Check(const std::vector<std::uint64_t>& lookups) override {
    Answers a;
    util::Result<std::int64_t> n = table_->Count();
    if (!n.ok()) Die("orvel", "count", n.status().message());
    a.count = *n;
    for (std::uint64_t row : lookups) {
      util::Result<Reading> r = table_->Find(TimeOf(row));
      if (!r.ok()) Die("orvel", "find", r.status().message());
      a.value_sum += r->Value;
    }
    table_.reset();
    const util::Status s = db_->Close();
    if (!s.ok()) Die("orvel", "close", s.message());
    db_.reset();
    return a;
  }

 private:
  std::int64_t threshold_;  // 0: the engine's
  std::unique_ptr<model::DB> db_;
  std::optional<model::Table<Reading>> table_;
};

class SqliteSide final : public Side {
 public:
  const char* Name() const override { return "sqlite"; }

  int InsertAll(const std::filesystem::path& path, const std::vector<std::uint64_t>& arrivals,
                int commits) override {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) Die("sqlite", "open", sqlite3_errmsg(db_));
    // As peer_bench runs it: a write-ahead log forced to disk at each commit.
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=FULL");
    Exec("CREATE TABLE reading (ts INTEGER PRIMARY KEY, Sensor INTEGER, Value INTEGER, Label TEXT)");
    Exec("CREATE INDEX idx_sensor ON reading(Sensor)");
    if (commits < 1) commits = 1;
    sqlite3_stmt* st = Prepare("INSERT INTO reading (ts, Sensor, Value, Label) VALUES (?, ?, ?, ?)");
    const std::uint64_t n = arrivals.size();
    int made = 0;
    Exec("BEGIN");
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t row = arrivals[i];
      const std::string label = LabelOf(row);
      sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(TimeOf(row)));
      sqlite3_bind_int64(st, 2, SensorOf(row));
      sqlite3_bind_int64(st, 3, ValueOf(row));
      sqlite3_bind_text(st, 4, label.data(), static_cast<int>(label.size()), SQLITE_STATIC);
      if (sqlite3_step(st) != SQLITE_DONE) Die("sqlite", "insert", sqlite3_errmsg(db_));
      sqlite3_reset(st);
      // Commits fall after rows n/commits, 2n/commits, ... and the last.
      const std::uint64_t done = i + 1;
      if (made + 1 < commits && done * static_cast<std::uint64_t>(commits) >= n * static_cast<std::uint64_t>(made + 1)) {
        Exec("COMMIT");
        Exec("BEGIN");
        ++made;
      }
    }
    Exec("COMMIT");
    sqlite3_finalize(st);
    return made + 1;
  }

  Answers Check(const std::vector<std::uint64_t>& lookups) override {
    Answers a;
    sqlite3_stmt* count = Prepare("SELECT COUNT(*) FROM reading");
    if (sqlite3_step(count) != SQLITE_ROW) Die("sqlite", "count", sqlite3_errmsg(db_));
    a.count = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
    sqlite3_stmt* find = Prepare("SELECT Value FROM reading WHERE ts = ?");
    for (std::uint64_t row : lookups) {
      sqlite3_bind_int64(find, 1, static_cast<sqlite3_int64>(TimeOf(row)));
      if (sqlite3_step(find) != SQLITE_ROW) Die("sqlite", "find", "no row");
      a.value_sum += sqlite3_column_int64(find, 0);
      sqlite3_reset(find);
    }
    sqlite3_finalize(find);
    sqlite3_close(db_);
    db_ = nullptr;
    return a;
  }

 private:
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
};

void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: late_keys_bench [--runs R] [--rows N[,N...]] [--threshold P] [--dir PATH]\n"
               "  --runs R       alternating runs of each side (default 3)\n"
               "  --rows N,..    row counts, one measurement each (default 100000,200000,1000000)\n"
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

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void RemoveFiles(const std::filesystem::path& path) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix, ec);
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
  std::map<std::uint64_t, std::map<std::string, std::vector<double>>> secs;
  std::map<std::uint64_t, int> orvel_commits;
  for (int run = 0; run < o.runs; ++run) {
    for (std::uint64_t n : o.rows) {
      const std::vector<std::uint64_t> arrivals = Arrivals(n);
      std::vector<std::uint64_t> lookups;
      for (std::size_t i = 0; i < std::min<std::size_t>(kLookups, arrivals.size()); ++i) {
        lookups.push_back(arrivals[i * arrivals.size() / std::min<std::size_t>(kLookups, arrivals.size())]);
      }
      Side* order[2] = {&orvel, &sqlite};
      if (run % 2 == 1) std::swap(order[0], order[1]);
      std::optional<Answers> first;
      for (Side* side : order) {
        const std::filesystem::path path = dir->path() / (std::string(side->Name()) + ".db");
        RemoveFiles(path);
        const auto start = std::chrono::steady_clock::now();
        const int made = side->InsertAll(path, arrivals, orvel_commits[n]);
        secs[n][side->Name()].push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (side == &orvel) orvel_commits[n] = made;
        const Answers a = side->Check(lookups);
        if (a.count != static_cast<std::int64_t>(n) || (first && !(*first == a))) {
          std::fprintf(stderr, "%s answered count %lld, sum %lld for %llu rows\n", side->Name(),
                       static_cast<long long>(a.count), static_cast<long long>(a.value_sum),
                       static_cast<unsigned long long>(n));
          return 1;
        }
        first = a;
        RemoveFiles(path);
      }
      std::printf("run %d of %d: %llu rows, orvel %.3f s, sqlite %.3f s (orvel commits %d)\n", run + 1, o.runs,
                  static_cast<unsigned long long>(n), secs[n]["orvel"].back(), secs[n]["sqlite"].back(),
                  orvel_commits[n]);
      std::fflush(stdout);
    }
  }

  std::printf("\n%10s %10s %10s %12s %12s %8s %15s %10s\n", "rows", "orvel s", "sqlite s", "orvel us/row",
              "sqlite us/row", "ratio", "per-run ratios", "orvel flat");
  double base_per_row = 0;
  for (std::uint64_t n : o.rows) {
    const std::vector<double>& ov = secs[n]["orvel"];
    const std::vector<double>& sv = secs[n]["sqlite"];
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(ov.size(), sv.size()); ++i) ratios.push_back(ov[i] / sv[i]);
    const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
    const double om = Median(ov), sm = Median(sv);
    const double per_row = om / static_cast<double>(n) * 1e6;
    if (base_per_row == 0) base_per_row = per_row;
    std::printf("%10llu %10.3f %10.3f %12.3f %12.3f %8.3f %7.3f..%-7.3f %10.2f\n", static_cast<unsigned long long>(n),
                om, sm, per_row, sm / static_cast<double>(n) * 1e6, om / sm, *lo, *hi, per_row / base_per_row);
  }
  dir->RemoveIfMade();
  return 0;
}
