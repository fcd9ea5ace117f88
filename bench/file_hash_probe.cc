// file_hash_probe: runs one fixed, deterministic workload through the
// engine and prints a hash of the whole database file after every commit,
// so that two builds can be shown to write the same bytes in the same
// states. Tables with primary, secondary (BTree and String), time and
// compose indexes take inserts, updates, deletes, threshold commits, a
// table drop, a close and a reopen.
//
// The two clock fields of the file header (CreateTime, ModifyTime) are
// hashed as zeros, in the header and in the header images of the log
// pages (with those entries' checksums): they are the only bytes that
// differ from run to run.
//
// Usage: file_hash_probe [--db PATH]   (default: file_hash_probe.db in the
// working directory; the file is replaced at start and removed at the end)
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "DB/core/db.h"
#include "DB/core/header_page.h"
#include "bench/flags.h"

namespace orvl::core {
namespace {

constexpr std::size_t kCreateTimeOffset = 24;
constexpr std::size_t kClockFieldsEnd = 40;

void Check(const util::Status& s, const char* what) {
  if (s.ok()) return;
  std::fprintf(stderr, "probe: %s: %s\n", what, s.message().c_str());
  std::exit(1);
}

template <typename T>
T Check(util::Result<T> r, const char* what) {
  Check(r.status(), what);
  return std::move(*r);
}

// Log pages (type 7): where their one entry begins, by whether the page
// heads its chain, and the offsets in an entry.
constexpr std::size_t kFirstLogEntry = 39;
constexpr std::size_t kFurtherLogEntry = 26;
constexpr std::size_t kFirstLogCount = 37;
constexpr std::size_t kFurtherLogCount = 24;
constexpr std::size_t kEntryCrc = 8;
constexpr std::size_t kEntryImage = 12;

std::uint32_t LoadLE32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Zeroes the clock fields of the header and of every header image a log
// page holds, with that entry's checksum, which covers them.
void MaskClocks(std::vector<std::uint8_t>& b) {
  auto zero = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < b.size(); ++i) b[i] = 0;
  };
  zero(kCreateTimeOffset, kClockFieldsEnd);
  for (std::size_t at = HeaderPage::kSize; at + page::kPageSize <= b.size(); at += page::kPageSize) {
    if (b[at] != static_cast<std::uint8_t>(page::PageType::kLog)) continue;
    const bool first = LoadLE32(b, at + page::PageHdr::kPrePageOffset) == 0;
    const std::size_t count_at = at + (first ? kFirstLogCount : kFurtherLogCount);
    if ((b[count_at] | b[count_at + 1]) == 0) continue;  // a continuation page
    const std::size_t entry = at + (first ? kFirstLogEntry : kFurtherLogEntry);
    if (LoadLE32(b, entry) != 0) continue;  // not the header image
    zero(entry + kEntryCrc, entry + kEntryImage);
    zero(entry + kEntryImage + kCreateTimeOffset, entry + kEntryImage + kClockFieldsEnd);
  }
}

// FNV-1a over the file, clock fields masked.
std::uint64_t HashFile(const std::string& path, std::size_t* size) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  MaskClocks(bytes);
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint8_t c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  *size = bytes.size();
  return h;
}

class Probe {
 public:
  explicit Probe(std::string path) : path_(std::move(path)) {}

  void Open() {
    db_ = Check(DB::Open(path_), "open");
    db_->SetAutoCommitDelay(std::chrono::nanoseconds(0));
  }
  void Commit(const char* step) {
    Check(db_->Commit(), step);
    txn_ = db_->GetDebugState().next_txn_id;
    Print(step);
  }
  // Prints the hash when a commit ran inside the last write (the
  // dirty-page threshold's).
  void AfterWrite() {
    const std::uint64_t txn = db_->GetDebugState().next_txn_id;
    if (txn == txn_) return;
    txn_ = txn;
    Print("threshold commit");
  }
  void Close(const char* step) {
    Check(db_->Close(), step);
    db_.reset();
    Print(step);
  }
  void Print(const char* step) {
    std::size_t size = 0;
    const std::uint64_t h = HashFile(path_, &size);
    std::printf("%-16s txn %4" PRIu64 "  %9zu bytes  %016" PRIx64 "\n", step, txn_, size, h);
  }
  DB& db() { return *db_; }

 private:
  std::string path_;
  std::unique_ptr<DB> db_;
  std::uint64_t txn_ = 0;  // commits made, as of the last one asked for
};

// Unordered but fixed values of row i.
std::uint64_t CodeOf(std::uint64_t i) { return i * 0x9E3779B97F4A7C15ull; }
std::uint64_t RefOf(std::uint64_t i) { return i % 97; }
std::string NameOf(std::uint64_t i) { return "name-" + std::to_string(i * 7919 % 10007); }

Table* MakeAccounts(DB& db, const char* name) {
  Table* t = Check(db.CreateTable(name, {{types::kInt64, "_id"},
                                         {types::kInt64, "Code"},
                                         {types::kInt64, "Ref"},
                                         {types::kBytes32, "Name"}}),
                   "create accounts");
  Check(t->CreateIndex("pk", page::IndexType::kPrimary, {0}).status(), "index pk");
  Check(t->CreateIndex("code", page::IndexType::kBTree, {1}).status(), "index code");
  Check(t->CreateIndex("ref", page::IndexType::kCompose, {2}).status(), "index ref");
  Check(t->CreateIndex("name", page::IndexType::kString, {3}).status(), "index name");
  return t;
}

void InsertAccounts(Probe& p, Table& t, std::uint64_t from, std::uint64_t to) {
  for (std::uint64_t i = from; i <= to; ++i) {
    const types::FieldValue v[] = {
        {"Code", CodeOf(i)}, {"Ref", RefOf(i)}, {"Name", util::ToBytes(NameOf(i))}};
    Check(t.InsertRow(v).status(), "insert account");
    p.AfterWrite();
  }
}

Table* MakeSeries(DB& db) {
  Table* t = Check(db.CreateTable("series", {{types::kInt64, "_ts"},
                                             {types::kInt64, "Val"},
                                             {types::kBytes16, "Tag"}}),
                   "create series");
  Check(t->CreateIndex("ts", page::IndexType::kTime, {0}).status(), "index ts");
  Check(t->CreateIndex("val", page::IndexType::kBTree, {1}).status(), "index val");
  return t;
}

// Times that mostly rise, with every 50th row arriving 40 steps late.
std::uint64_t TimeOf(std::uint64_t i) { return i % 50 == 0 && i > 40 ? (i - 40) * 10 + 3 : i * 10; }

void InsertSeries(Probe& p, Table& t, std::uint64_t from, std::uint64_t to) {
  for (std::uint64_t i = from; i <= to; ++i) {
    const types::FieldValue v[] = {
        {"_ts", TimeOf(i)}, {"Val", CodeOf(i) >> 8}, {"Tag", util::ToBytes("t" + std::to_string(i % 13))}};
    Check(t.InsertRow(v).status(), "insert series");
    p.AfterWrite();
  }
}

void Run(const std::string& path) {
  std::remove(path.c_str());
  Probe p(path);
  p.Open();
  Table* acc = MakeAccounts(p.db(), "accounts");
  Table* ser = MakeSeries(p.db());
  p.Commit("create");

  InsertAccounts(p, *acc, 1, 4000);
  InsertSeries(p, *ser, 1, 4000);
  p.Commit("insert");

  for (std::uint64_t i = 3; i <= 4000; i += 7) {
    const types::FieldValue v[] = {{"Code", CodeOf(i) + 1}, {"Ref", RefOf(i + 1)}, {"Name", util::ToBytes("upd")}};
    Check(acc->UpdateRow("pk", util::U64ToBE(i), v), "update by pk");
  }
  for (std::uint64_t i = 5; i <= 4000; i += 11) {
    const types::FieldValue v[] = {{"_ts", TimeOf(i)}, {"Val", std::uint64_t{i}}, {"Tag", util::ToBytes("u")}};
    Check(ser->UpdateRow("ts", util::U64ToBE(TimeOf(i)), v), "update series");
  }
  p.Commit("update");

  for (std::uint64_t i = 2; i <= 4000; i += 3) Check(acc->DeleteRow("pk", util::U64ToBE(i)), "delete by pk");
  for (std::uint64_t i = 1; i <= 4000; i += 5) {
    if (i % 3 == 2) continue;  // gone already
    Check(acc->DeleteRow("code", util::U64ToBE(CodeOf(i) + (i % 7 == 3 ? 1 : 0))), "delete by code");
  }
  for (std::uint64_t i = 7; i <= 4000; i += 9) Check(ser->DeleteRow("ts", util::U64ToBE(TimeOf(i))), "delete series");
  p.Commit("delete");

  // Small threshold: commits land inside the writes below.
  p.db().SetDirtyThreshold(40);
  Table* tmp = MakeAccounts(p.db(), "scratch");
  InsertAccounts(p, *tmp, 1, 3000);
  InsertAccounts(p, *acc, 4001, 6000);
  p.Commit("threshold");
  p.db().SetDirtyThreshold(DB::kDefaultDirtyThreshold);

  Check(p.db().DropTable("scratch"), "drop");
  p.Commit("drop");
  p.Close("close");

  p.Open();
  acc = p.db().FindTable("accounts");
  ser = p.db().FindTable("series");
  if (acc == nullptr || ser == nullptr) Check(util::Status::Error("a table is gone after reopen"), "reopen");
  InsertAccounts(p, *acc, 6001, 7000);
  InsertSeries(p, *ser, 4001, 6000);
  p.Commit("reopen insert");
  Table* again = MakeAccounts(p.db(), "scratch2");
  InsertAccounts(p, *again, 1, 500);
  p.Commit("reuse freed");
  p.Close("final close");
  std::remove(path.c_str());
}

}  // namespace
}  // namespace orvl::core

int main(int argc, char** argv) {
  std::string path = "file_hash_probe.db";
  orvl::bench::FlagReader flags(argc, argv, [](std::FILE* out) {
    std::fprintf(out, "usage: file_hash_probe [--db PATH]\n"
                      "  --db PATH  the database file to make, replace and remove (default file_hash_probe.db)\n");
  });
  while (flags.Next()) {
    if (flags.flag() == "--db") {
      path = flags.Text();
    } else {
      flags.Unknown();
    }
  }
  orvl::core::Run(path);
  return 0;
}
