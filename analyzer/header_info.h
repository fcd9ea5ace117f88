// The file header as the header view shows it, read afresh from the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "analyzer/records.h"

namespace orvl::analyzer {

// The HdrInfo of `path`; bytes the file does not hold read as zero. None
// when the file cannot be opened.
std::optional<HdrInfo> ReadHdrInfo(const std::string& path);

// The HdrInfo of a header image.
HdrInfo DecodeHdrInfo(const HeaderImage& img);

// Nanoseconds since 1970 as local "YYYY-MM-DD hh:mm:ss".
std::string FormatLocalTime(std::int64_t nanos);

}  // namespace orvl::analyzer
