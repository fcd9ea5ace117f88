/*
 * Reads numbers from query text without throwing: LeadingNumber tolerates trailing text,
 * IndexTypeValue does not.
 */
#include "analyzer/query_params.h"

#include <charconv>

namespace orvl::analyzer {

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::uint64_t LeadingNumber(std::string_view text, std::uint64_t max) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  std::size_t n = 0;
  while (n < text.size() && IsDigit(text[n])) ++n;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + n, v);
  // Digits too many for 64 bits make from_chars report an error, so they read as 0 just like a
  // value above `max`; nothing is clamped or wrapped.
  if (n == 0 || ec != std::errc() || v > max) return 0;
  return v;
}

std::uint8_t IndexTypeValue(std::string_view text) {
  // from_chars takes a minus sign but not a plus sign.
  if (text.size() > 1 && text.front() == '+' && IsDigit(text[1])) text.remove_prefix(1);
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Requiring `end` at the end of the text rejects "5x".
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
  return static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) & 0xFF);
}

}  // namespace orvl::analyzer
