/*
 * Decides which file a static request means, which bytes of it to send and under which content
 * type. ResolveStaticFile checks the path's text first and then its real location; ResolveRange
 * and ContentTypeFor are pure calculations on their arguments.
 */
#include "analyzer/static_files.h"

#include <algorithm>
#include <array>
#include <utility>

namespace orvl::analyzer {

namespace fs = std::filesystem;

std::optional<fs::path> ResolveStaticFile(const fs::path& root, std::string_view rel) {
  if (rel.empty() || rel.find('\0') != std::string_view::npos || rel.front() == '/' || rel.front() == '\\') {
    return std::nullopt;
  }
  const fs::path p(rel);
  if (p.is_absolute() || p.has_root_path()) return std::nullopt;
  for (const fs::path& step : p) {
    // Compares whole steps, so a name such as "a..b" is still accepted.
    if (step == "..") return std::nullopt;
  }
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  // Both paths are made canonical, so a link that leads out of the root shows its real target and
  // fails the prefix test below.
  const fs::path real = fs::canonical(real_root / p, ec);
  if (ec || !fs::is_regular_file(real, ec)) return std::nullopt;
  // Inside the root when the root's steps are a prefix of the file's.
  auto [r, f] = std::mismatch(real_root.begin(), real_root.end(), real.begin(), real.end());
  // Comparing by steps keeps "/srv/web2/x" out of "/srv/web", which a plain string prefix would
  // let in.
  if (r != real_root.end() || f == real.end()) return std::nullopt;
  return real;
}

ByteRange ResolveRange(const std::vector<std::pair<ssize_t, ssize_t>>& ranges, std::uint64_t size) {
  ByteRange whole{0, size, false, false};
  // Several ranges in one request are answered with the whole file.
  if (ranges.size() != 1) return whole;
  const auto [a, b] = ranges.front();
  if (a < 0 && b < 0) return whole;
  std::uint64_t first = 0, last = 0;
  if (a < 0) {  // the last b bytes
    if (b == 0) return {0, 0, false, true};
    const auto n = static_cast<std::uint64_t>(b);
    // For size 1000 and b = 200 this gives first 800 and last 999; a suffix longer than the file
    // starts at 0.
    first = n >= size ? 0 : size - n;
    last = size == 0 ? 0 : size - 1;
  } else {
    first = static_cast<std::uint64_t>(a);
    last = b < 0 ? (size == 0 ? 0 : size - 1) : std::min<std::uint64_t>(static_cast<std::uint64_t>(b), size - 1);
  }
  // Also catches size 0, for which `size - 1` above has wrapped around.
  if (size == 0 || first >= size || first > last) return {0, 0, false, true};
  return {first, last - first + 1, true, false};
}

std::string_view ContentTypeFor(const fs::path& p) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
  }};
  const std::string ext = p.extension().string();
  for (const auto& [e, type] : kTypes) {
    // The match is case-sensitive, so ".PNG" gets the fallback type.
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace orvl::analyzer
