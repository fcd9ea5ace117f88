/*
 * Lower-cases UTF-8 text one character at a time: it decodes a code point, maps it through a
 * sorted table of runs and encodes the result. A byte that does not begin a well-formed character
 * is copied as it is and decoding resumes at the next byte, so no input fails.
 */
#include "DB/core/simple_lower.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace orvl::core {

namespace {

// Code points first, first + stride, ... (count of them) lower-case to
// themselves plus delta. Runs are sorted and do not overlap.
struct LowerRun {
  char32_t first;
  std::uint16_t count;
  std::uint8_t stride;
  std::int32_t delta;
};

#include "DB/core/simple_lower_table.inc"

// The well-formed UTF-8 character at the front of `s` and its length, or a
// length of 0 when `s` does not begin with one.
struct Decoded {
  char32_t cp = 0;
  std::size_t len = 0;
};

Decoded DecodeUtf8(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  // REQUIRES a non-empty `s`, which the loop in LowerUtf8Into ensures.
  const std::uint8_t lead = b(0);
  std::size_t len;
  char32_t cp;
  char32_t min;
  if (lead < 0x80) return {lead, 1};
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return {};
  }
  if (s.size() < len) return {};
  for (std::size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // The minimum refuses overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogates and values
  // past 0x10FFFF are refused too.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {cp, len};
}

void AppendUtf8(std::string& out, char32_t cp) {
  const auto put = [&](unsigned v) { out.push_back(static_cast<char>(v)); };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xC0 | (cp >> 6)), put(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    put(0xE0 | (cp >> 12)), put(0x80 | ((cp >> 6) & 0x3F)), put(0x80 | (cp & 0x3F));
  } else {
    put(0xF0 | (cp >> 18)), put(0x80 | ((cp >> 12) & 0x3F)), put(0x80 | ((cp >> 6) & 0x3F)), put(0x80 | (cp & 0x3F));
  }
}

}  // namespace

char32_t SimpleLower(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  auto it = std::upper_bound(kRuns.begin(), kRuns.end(), cp,
                             [](char32_t c, const LowerRun& r) { return c < r.first; });
  if (it == kRuns.begin()) return cp;
  // The last run that starts at or before `cp` is the only one that can hold it, as runs do not
  // overlap.
  const LowerRun& r = *(it - 1);
  const char32_t step = cp - r.first;
  // A run from 0x100 with stride 2 and count 3 covers 0x100, 0x102 and 0x104; 0x101 fails the
  // first test and 0x106 the second.
  if (step % r.stride != 0 || step / r.stride >= r.count) return cp;
  return static_cast<char32_t>(static_cast<std::int32_t>(cp) + r.delta);
}

std::string LowerUtf8(std::string_view text) {
  std::string out;
  LowerUtf8Into(text, out);
  return out;
}

void LowerUtf8Into(std::string_view text, std::string& out) {
  // `text` must not view `out`, which is emptied before anything is read.
  out.clear();
  out.reserve(text.size());
  while (!text.empty()) {
    const Decoded d = DecodeUtf8(text);
    if (d.len == 0) {
      out.push_back(text[0]);
      text.remove_prefix(1);
      continue;
    }
    AppendUtf8(out, SimpleLower(d.cp));
    text.remove_prefix(d.len);
  }
}

}  // namespace orvl::core
