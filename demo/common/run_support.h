// Small helpers the console programs share: wall-clock timing, the size and
// removal of their database files, text formatting, and ending the program
// on an error that stops a scenario. Plain functions; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "DB/core/util/result.h"
#include "DB/core/util/status.h"

namespace orvl::common {

// Wall-clock time since construction (or the last Restart), in seconds.
class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  void Restart() { start_ = std::chrono::steady_clock::now(); }
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// `bytes` in units of 2^20 bytes.
constexpr double MiB(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// The size of the file at `path` as the file system reports it now; 0 when
// it cannot be read.
std::uint64_t FileSize(const std::string& path);

// Removes the file (or anything else) stored at `path`; a missing file or a
// failed removal is ignored.
void RemovePath(const std::string& path);

// Prints `s`'s message to standard error and ends the program with status 1.
[[noreturn]] void Fatal(const util::Status& s);
// The same with a message of the caller's.
[[noreturn]] void Fatal(const std::string& message);

// The value of `r`, or Fatal with its error.
template <typename T>
T ValueOrDie(util::Result<T> r) {
  if (!r.ok()) Fatal(r.status());
  return std::move(*r);
}

// `fmt` filled in as printf does.
template <typename... Args>
std::string Sprintf(const char* fmt, Args... args) {
  const int n = std::snprintf(nullptr, 0, fmt, args...);
  if (n <= 0) return {};
  std::string s(static_cast<std::size_t>(n), '\0');
  std::snprintf(s.data(), s.size() + 1, fmt, args...);
  return s;
}

// An error's message, or "<nil>" when there is none.
inline std::string ErrText(const util::Status& s) { return s.ok() ? "<nil>" : s.message(); }

}  // namespace orvl::common
