// Parsing of the numbers that requests carry in their query strings.
//
// A value that is not a number reads as 0, which the routes answer as page 0,
// root 0 or key 0 would be answered.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvl::analyzer {

// The decimal digits at the start of `text`, blanks before them skipped
// ("2x" reads 2); 0 when there are none or their number exceeds `max`.
std::uint64_t LeadingNumber(std::string_view text, std::uint64_t max);

// An index type: the whole value as a signed decimal integer (0 when it is
// not one), cut to its low 8 bits (261 reads as 5, -1 as 255).
std::uint8_t IndexTypeValue(std::string_view text);

}  // namespace orvl::analyzer
