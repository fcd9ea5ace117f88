// The pattern language of Like conditions.
//
// In a pattern "%" stands for any run of bytes, possibly empty; every other
// byte, "_" included, stands for itself, and there is no escape. Since "%"
// never occurs inside a multi-byte UTF-8 character, matching bytes is
// matching characters for UTF-8 text. Matching takes time linear in the
// lengths of the text and the pattern.
#pragma once

#include <string_view>

namespace orvl::core {

// True when the whole of `text` matches `pattern`.
bool LikeMatch(std::string_view text, std::string_view pattern);

}  // namespace orvl::core
