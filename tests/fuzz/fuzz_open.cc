// The fuzz target: an input is a database file. It is written to a file of
// its own, opened, read and changed through every path of the engine
// (db_workout.h), committed and closed, then opened and read once more.
// libFuzzer links its own main against this entry point (scripts/fuzz); the
// regression driver (regression_main.cc) calls it on saved inputs.
//
// Besides what db_workout.h checks, the target holds each run to the
// resources it was given: a file descriptor still open after the database
// was destroyed, or a file still locked after Close, ends the process.
#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "DB/core/db.h"
#include "fuzz/db_workout.h"

namespace orvl::fuzz {
namespace {

// One directory per process for the file every input is written to,
// removed at exit (and left behind by a crash; scripts/fuzz runs with a
// temporary directory of its own).
class Scratch {
 public:
  Scratch() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvl-fuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) Fail("cannot make a temporary directory in " + tmpl);
    dir_ = tmpl;
    path_ = (dir_ / "input.db").string();
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::filesystem::path dir_;
  std::string path_;
};

// The number of descriptors the process has open.
int OpenDescriptors() {
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int n = 0;
  while (::readdir(d) != nullptr) ++n;
  ::closedir(d);
  return n;
}

void WriteInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
  // A new file each time: nothing of the last run's file (its lock
  // included) carries over.
  std::error_code ec;
  std::filesystem::remove(path, ec);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) Fail("cannot write the input to " + path);
}

std::unique_ptr<core::DB> Open(const std::string& path) {
  util::Result<std::unique_ptr<core::DB>> db = core::DB::Open(path);
  if (db.status().Is(core::ErrDatabaseInUse)) Fail("the file is still locked by a database that was closed");
  if (!db.ok()) return nullptr;
  // Commits come from this run alone, not from the timer thread.
  (*db)->SetAutoCommitDelay(std::chrono::nanoseconds(0));
  return std::move(*db);
}

void Run(const std::string& path, const Plan& plan) {
  {
    std::unique_ptr<core::DB> db = Open(path);
    if (db == nullptr) return;
    const std::vector<TableSample> samples = ReadAll(*db, plan);
    WriteAll(*db, plan, samples);
    (void)db->Commit();
    (void)db->Close();
  }
  std::unique_ptr<core::DB> again = Open(path);
  if (again == nullptr) return;
  (void)ReadAll(*again, plan);
  (void)again->Close();
}

}  // namespace
}  // namespace orvl::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvl::fuzz;
  static Scratch scratch;
  WriteInput(scratch.path(), data, size);
  const int before = OpenDescriptors();
  Run(scratch.path(), Plan::Of(data, size));
  if (OpenDescriptors() > before) Fail("a file descriptor outlived its database");
  return 0;
}
