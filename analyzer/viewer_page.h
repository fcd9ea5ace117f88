// The viewer: one HTML document with its style sheet and script inline,
// built into the program from viewer.html.
#pragma once

#include <string_view>

namespace orvl::analyzer {

// The whole viewer page.
std::string_view ViewerPage();

}  // namespace orvl::analyzer
