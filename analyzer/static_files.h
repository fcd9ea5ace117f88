// The files that the "/s/" route may serve: regular files inside the
// working directory, and nothing that a path or a symbolic link leads out of
// it to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace orvl::analyzer {

// The real path of the regular file that `rel` names under `root`, or none
// when `rel` is empty, absolute, has a ".." step or a NUL byte, names no
// regular file, or resolves (through links) to a place outside `root`.
std::optional<std::filesystem::path> ResolveStaticFile(const std::filesystem::path& root, std::string_view rel);

// The bytes of a file that a reply sends.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t length = 0;
  bool partial = false;        // a 206 reply of these bytes
  bool unsatisfiable = false;  // a 416 reply: the range starts past the end
};

// The reply to the byte ranges a request asked for (each a first and a last
// byte, -1 where one is left open, a suffix length when the first is open)
// of a file of `size` bytes: no range, or several, send the whole file, so a
// reply never sends more than the file; one range is cut to the file's end.
ByteRange ResolveRange(const std::vector<std::pair<ssize_t, ssize_t>>& ranges, std::uint64_t size);

// The content type for a file name's extension.
std::string_view ContentTypeFor(const std::filesystem::path& p);

}  // namespace orvl::analyzer
