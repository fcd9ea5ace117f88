// The files that the "/s/" route may serve: regular files inside the
// working directory, and nothing that a path or a symbolic link leads out of
// it to.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace orvl::analyzer {

// The real path of the regular file that `rel` names under `root`, or none
// when `rel` is empty, absolute, has a ".." step or a NUL byte, names no
// regular file, or resolves (through links) to a place outside `root`.
std::optional<std::filesystem::path> ResolveStaticFile(const std::filesystem::path& root, std::string_view rel);

// The content type for a file name's extension.
std::string_view ContentTypeFor(const std::filesystem::path& p);

}  // namespace orvl::analyzer
