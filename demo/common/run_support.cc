/*
 * Backs the helpers with std::error_code calls, so a file system failure becomes 0 or is dropped,
 * not thrown; both Fatal overloads share one exit path.
 */
#include "demo/common/run_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace orvl::common {

std::uint64_t FileSize(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t n = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(n);
}

void RemovePath(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

void Fatal(const util::Status& s) { Fatal(s.message()); }

void Fatal(const std::string& message) {
  // Progress lines still buffered in stdout come out ahead of the error text.
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(1);
}

}  // namespace orvl::common
