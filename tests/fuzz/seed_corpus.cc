// The fuzz target's seed corpus, made by the engine itself: fuzz_seeds DIR
// writes a handful of small database files into DIR (made when missing),
// each a real file of the current format of twenty-odd pages at most,
// between them every page kind (catalogue, data, heap, registry, index,
// schema overflow, log, free) and the states a file is left in by Close, by
// a crash after a commit and by a crash inside one:
//
//   empty.db        a database with no table: the header and its catalogue
//   people.db       a Primary index beside String and BTree indexes, with
//                   deleted and updated rows
//   events.db       a Time index beside Compose and BTree indexes
//   versions.db     columns added and dropped until the schema spills onto
//                   an overflow page, with rows of several versions and a
//                   dynamic column
//   dropped.db      a dropped table whose pages went to the free list, beside
//                   a live one
//   two_levels.db   enough rows for an inner node above the primary tree's
//                   leaves and several data pages
//   settled_log.db  left after a commit without Close: the header still
//                   names the finished log
//   pending_log.db  a commit cut short after its commit point: the log is
//                   committed, its pages never reached home
//
// They are made at test time (the regression test's fixture) and by
// scripts/fuzz before a run, never checked in, so they follow the format
// wherever it goes. A failure to make one ends the program with status 1.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "DB/core/db.h"
#include "testutil/fault_file.h"

namespace orvl::fuzz {
namespace {

using core::DB;
using page::IndexType;
using types::FieldValue;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "fuzz_seeds: %s\n", what.c_str());
  std::exit(1);
}

void Check(const util::Status& s, const std::string& what) {
  if (!s.ok()) Die(what + ": " + s.message());
}

template <typename T>
T Take(util::Result<T> r, const std::string& what) {
  Check(r.status(), what);
  return std::move(r).value();
}

using Wrap = std::function<std::unique_ptr<core::OsFile>(std::unique_ptr<core::OsFile>)>;

std::unique_ptr<DB> OpenNew(const std::string& path, Wrap wrap = nullptr) {
  std::filesystem::remove(path);
  core::OpenOptions o;
  o.wrap_file = std::move(wrap);
  std::unique_ptr<DB> db = Take(DB::Open(path, std::move(o)), "open " + path);
  db->SetAutoCommitDelay(std::chrono::nanoseconds(0));
  return db;
}

core::Table* Create(DB& db, const std::string& name, std::vector<types::FieldInfo> cols,
                    std::initializer_list<std::tuple<const char*, IndexType, int>> indexes) {
  // A commit after each step keeps the log, and so the file, small: the
  // log takes as many pages as the largest commit changed.
  core::Table* t = Take(db.CreateTable(name, std::move(cols)), "create " + name);
  Check(db.Commit(), "commit " + name);
  for (const auto& [index, kind, column] : indexes) {
    Check(t->CreateIndex(index, kind, {column}).status(), index);
    Check(db.Commit(), "commit " + std::string(index));
  }
  return t;
}

util::Bytes Text(const std::string& s) { return util::ToBytes(s); }

// people: _id, Dept (16 bytes), Age; 40 rows, every seventh deleted and
// every fifth updated.
core::Table* People(DB& db) {
  core::Table* t = Create(
      db, "people", {{types::kInt64, "_id"}, {types::kBytes16, "Dept"}, {types::kInt32, "Age"}},
      {{"pk", IndexType::kPrimary, 0}, {"dept", IndexType::kString, 1}, {"age", IndexType::kBTree, 2}});
  for (std::uint64_t i = 1; i <= 40; ++i) {
    const std::vector<FieldValue> row = {{"Dept", Text("d" + std::to_string(i % 6))},
                                         {"Age", static_cast<std::int32_t>(20 + i % 45)}};
    Take(t->InsertRow(row), "insert into people");
  }
  for (std::uint64_t i = 7; i <= 40; i += 7)
    Check(t->DeleteRow("pk", util::U64ToBE(i)), "delete from people");
  for (std::uint64_t i = 5; i <= 40; i += 5) {
    if (i % 7 == 0) continue;
    const std::vector<FieldValue> row = {{"Dept", Text("moved")}, {"Age", static_cast<std::int32_t>(-1)}};
    Check(t->UpdateRow("pk", util::U64ToBE(i), row), "update people");
  }
  return t;
}

void Empty(const std::string& path) {
  std::unique_ptr<DB> db = OpenNew(path);
  Check(db->Close(), "close");
}

void PeopleFile(const std::string& path) {
  std::unique_ptr<DB> db = OpenNew(path);
  People(*db);
  Check(db->Close(), "close");
}

void Events(const std::string& path) {
  std::unique_ptr<DB> db = OpenNew(path);
  core::Table* t = Create(
      *db, "events",
      {{types::kInt64, "_ts"}, {types::kInt64, "Code"}, {types::kInt64, "Ref"}, {types::kBytes32, "Tag"}},
      {{"ts", IndexType::kTime, 0}, {"ref", IndexType::kCompose, 2}, {"code", IndexType::kBTree, 1}});
  // Times out of order, some repeated, so the time pages are not one run.
  for (std::uint64_t i = 0; i < 40; ++i) {
    const std::vector<FieldValue> row = {{"_ts", 1000 + (i * 37) % 25},
                                         {"Code", i * 7919},
                                         {"Ref", i % 4},
                                         {"Tag", Text("t" + std::to_string(i))}};
    Take(t->InsertRow(row), "insert into events");
  }
  Check(t->DeleteRow("code", util::U64ToBE(3 * 7919)), "delete from events");
  Check(db->Close(), "close");
}

void Versions(const std::string& path) {
  std::unique_ptr<DB> db = OpenNew(path);
  core::Table* t =
      Create(*db, "versions", {{types::kInt64, "_id"}, {types::kInt8, "small"}, {types::kDynamic, "blob"}},
             {{"pk", IndexType::kPrimary, 0}});
  auto insert = [&](std::uint8_t v) {
    const std::vector<FieldValue> row = {{"small", v}, {"blob", Text("b" + std::to_string(v))}};
    Take(t->InsertRow(row), "insert into versions");
  };
  insert(1);
  // Long names and a version per change: the schema outgrows its area.
  for (int k = 0; k < 24; ++k) {
    const std::string name = "a_column_with_a_rather_long_name_" + std::to_string(k % 3);
    Check(t->AddField({types::kInt32, name}), "add " + name);
    if (k % 5 == 0) insert(static_cast<std::uint8_t>(k + 2));
    Check(t->DropField(name), "drop " + name);
  }
  Check(t->DropField("small"), "drop small");
  insert(99);
  if (t->overflow_pages().empty()) Die("versions.db: the schema did not reach an overflow page");
  Check(db->Close(), "close");
}

void Dropped(const std::string& path) {
  std::unique_ptr<DB> db = OpenNew(path);
  People(*db);
  Create(*db, "kept", {{types::kInt64, "_id"}, {types::kInt16, "n"}}, {{"pk", IndexType::kPrimary, 0}});
  Check(db->Commit(), "commit");
  Check(db->DropTable("people"), "drop people");
  Check(db->Commit(), "commit the drop");
  core::Table* kept = db->FindTable("kept");
  for (std::int16_t i = 0; i < 5; ++i)
    Take(kept->InsertRow(std::vector<FieldValue>{{"n", i}}), "insert into kept");
  Check(db->Close(), "close");
  if (db->DebugFreePageCount() == 0) Die("dropped.db has no free page");
}

void TwoLevels(const std::string& path) {
  std::unique_ptr<DB> db = OpenNew(path);
  core::Table* t =
      Create(*db, "many", {{types::kInt64, "_id"}, {types::kInt8, "b"}}, {{"pk", IndexType::kPrimary, 0}});
  for (int i = 0; i < 1500; ++i) {
    Take(t->InsertRow(std::vector<FieldValue>{{"b", static_cast<std::uint8_t>(i)}}), "insert into many");
  }
  Check(db->Close(), "close");
}

// People behind a fault-injecting file: `arm` arms it before the last
// commit, after which the database is abandoned as a crash leaves it. The
// points of that commit, one letter each ('w' a write, 's' a sync).
std::string PeopleCut(const std::string& path, const std::function<void(testutil::FaultState&)>& arm) {
  auto faults = std::make_shared<testutil::FaultState>();
  std::unique_ptr<DB> db =
      OpenNew(path, [faults](std::unique_ptr<core::OsFile> base) -> std::unique_ptr<core::OsFile> {
        return std::make_unique<testutil::FaultFile>(std::move(base), faults);
      });
  core::Table* t = People(*db);
  Check(db->Commit(), "first commit");
  for (std::int32_t i = 0; i < 5; ++i) {
    Take(t->InsertRow(std::vector<FieldValue>{{"Dept", Text("late")}, {"Age", i}}), "insert into people");
  }
  arm(*faults);
  (void)db->Commit();
  const std::string trace = faults->trace;
  // Whatever Close would write fails: the process is gone.
  faults->Arm(1);
  db.reset();
  return trace;
}

void SettledLog(const std::string& path) {
  PeopleCut(path, [](testutil::FaultState& f) { f.Arm(0); });
}

// A commit is its log writes, a sync, the header, a sync (the commit
// point), then the home writes and a last sync: a first run counts the
// points, a second crashes at the first home write.
void PendingLog(const std::string& path) {
  const std::string trace = PeopleCut(path, [](testutil::FaultState& f) { f.Arm(0); });
  const std::size_t second_sync = trace.find('s', trace.find('s') + 1);
  if (second_sync == std::string::npos || trace.find('w', second_sync) == std::string::npos) {
    Die("pending_log.db: a commit of points " + trace + " has no home write after its commit point");
  }
  const std::uint64_t at = trace.find('w', second_sync) + 1;  // points count from 1
  PeopleCut(path, [at](testutil::FaultState& f) { f.Arm(at); });
  // Opened (a copy: opening replays the log), the file holds the late rows.
  const std::string copy = path + ".check";
  std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
  {
    std::unique_ptr<DB> db = Take(DB::Open(copy), "open a copy of pending_log.db");
    core::Table* t = db->FindTable("people");
    if (t == nullptr || t->TotalRows() != 40) Die("pending_log.db: the cut commit was not replayed");
    Check(db->Close(), "close the copy");
  }
  std::filesystem::remove(copy);
}

}  // namespace
}  // namespace orvl::fuzz

int main(int argc, char** argv) {
  using namespace orvl::fuzz;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  const std::pair<const char*, void (*)(const std::string&)> seeds[] = {{"empty.db", Empty},
                                                                        {"people.db", PeopleFile},
                                                                        {"events.db", Events},
                                                                        {"versions.db", Versions},
                                                                        {"dropped.db", Dropped},
                                                                        {"two_levels.db", TwoLevels},
                                                                        {"settled_log.db", SettledLog},
                                                                        {"pending_log.db", PendingLog}};
  for (const auto& [name, make] : seeds) {
    const std::string path = (dir / name).string();
    make(path);
    std::printf("%s %ju bytes\n", path.c_str(),
                static_cast<std::uintmax_t>(std::filesystem::file_size(path)));
  }
  return 0;
}
