#include "DB/core/like_match.h"

#include <array>
#include <cstddef>
#include <vector>

namespace orvl::core {

namespace {

// Position of the first occurrence of `needle` in `hay`, or npos; Knuth,
// Morris and Pratt, so the search never backs up in `hay`.
std::size_t FindFirst(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return 0;
  // The failure table of a short needle lives on the stack: a scan asks
  // this of every row, and a pattern's parts are mostly short.
  constexpr std::size_t kOnStack = 64;
  std::array<std::size_t, kOnStack> small{};
  std::vector<std::size_t> large;
  if (needle.size() > kOnStack) large.assign(needle.size(), 0);
  std::size_t* fail = needle.size() > kOnStack ? large.data() : small.data();
  for (std::size_t i = 1, k = 0; i < needle.size(); ++i) {
    while (k > 0 && needle[i] != needle[k]) k = fail[k - 1];
    if (needle[i] == needle[k]) ++k;
    fail[i] = k;
  }
  for (std::size_t i = 0, k = 0; i < hay.size(); ++i) {
    while (k > 0 && hay[i] != needle[k]) k = fail[k - 1];
    if (hay[i] == needle[k]) ++k;
    if (k == needle.size()) return i + 1 - k;
  }
  return std::string_view::npos;
}

}  // namespace

bool LikeMatch(std::string_view text, std::string_view pattern) {
  const std::size_t first_wild = pattern.find('%');
  if (first_wild == std::string_view::npos) return text == pattern;

  const std::string_view first = pattern.substr(0, first_wild);
  const std::string_view last = pattern.substr(pattern.rfind('%') + 1);
  if (!text.starts_with(first) || !text.ends_with(last)) return false;

  // Every later part, in order, at its first occurrence behind the one
  // before: taking the leftmost place leaves the most room for the rest,
  // and the last part, a suffix, is found wherever it fits behind them.
  std::string_view rest = text.substr(first.size());
  std::string_view parts = pattern.substr(first_wild + 1);
  while (true) {
    const std::size_t wild = parts.find('%');
    const std::string_view part = parts.substr(0, wild);
    const std::size_t at = FindFirst(rest, part);
    if (at == std::string_view::npos) return false;
    rest = rest.substr(at + part.size());
    if (wild == std::string_view::npos) return true;
    parts = parts.substr(wild + 1);
  }
}

}  // namespace orvl::core
