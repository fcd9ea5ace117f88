// Parsing of the numbers that requests carry in their query strings.
//
// Values are taken strictly: a value that is present must be a number in
// range as a whole, so that a mistyped page id gives a clear error rather
// than a silent page 0 or a page the user did not mean.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvl::analyzer {

// Optional blanks, then only decimal digits, with a value of at most `max`.
std::optional<std::uint64_t> ParseUnsigned(std::string_view text, std::uint64_t max);

// An index type: a signed decimal integer as a whole, cut to its low 8 bits
// (261 reads as 5, -1 as 255).
std::optional<std::uint8_t> ParseIndexType(std::string_view text);

}  // namespace orvl::analyzer
