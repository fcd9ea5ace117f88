// Simple Unicode lower-casing for case-insensitive pattern matching.
//
// The mapping is the one-to-one lower case of the Unicode character database
// (so U+0130 becomes a plain "i"), built into the program: it never depends
// on the process locale and is safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvl::core {

// The simple lower case of code point `cp`; `cp` itself when it has none.
char32_t SimpleLower(char32_t cp);

// `text` with every well-formed UTF-8 character replaced by its simple lower
// case. Bytes that do not begin a well-formed character (stray continuation
// bytes, overlong forms, surrogates, cut sequences) are copied unchanged, one
// at a time, so any byte string is accepted.
std::string LowerUtf8(std::string_view text);
// The same into `out`, replacing what it held and keeping its capacity, so
// that lower-casing one text after another allocates only to grow.
void LowerUtf8Into(std::string_view text, std::string& out);

}  // namespace orvl::core
