// RunProgram: runs a console program in a given working directory and
// collects what it prints on standard output, for tests of the programs'
// texts and of the files they leave. What the program prints on standard
// error passes through to the test's own.
#pragma once

#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace orvl::testutil {

struct ProgramRun {
  std::string out;
  int exit_code = -1;  // -1 when the program did not end normally
  // Whether the file named by KeepFile was given its second name.
  bool kept = false;
};

// A file the program makes and removes again before it ends, to be kept for
// the test: as soon as `from` exists, it is given the second name `to`
// (both inside the working directory). The program's own removal then only
// takes its name away, and the test reads what the program last wrote.
struct KeepFile {
  std::string from;
  std::string to;
};

namespace detail {

// Gives `keep.from` its second name as soon as it appears, until `done`.
inline void HoldSecondName(const std::filesystem::path& dir, const KeepFile& keep,
                           const std::atomic<bool>& done, bool& kept) {
  while (!done.load()) {
    std::error_code ec;
    std::filesystem::create_hard_link(dir / keep.from, dir / keep.to, ec);
    if (!ec) {
      kept = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace detail

// Runs `program` (an absolute path) with `dir` as its working directory;
// with `keep`, keeps the file it names as KeepFile says.
inline ProgramRun RunProgram(const std::string& program, const std::string& dir,
                             const KeepFile* keep = nullptr) {
  ProgramRun run;
  const std::string cmd = "cd '" + dir + "' && '" + program + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return run;
  std::atomic<bool> done{false};
  std::thread holder;
  if (keep != nullptr) {
    holder = std::thread([&] { detail::HoldSecondName(dir, *keep, done, run.kept); });
  }
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) run.out.append(buf, n);
  const int status = ::pclose(p);
  done.store(true);
  if (holder.joinable()) holder.join();
  if (status != -1 && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

// The lines of a program's output, without their line ends.
inline std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace orvl::testutil
