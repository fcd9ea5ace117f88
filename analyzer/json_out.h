// The JSON form of the decoder's records and the text of every reply.
//
// Records keep their fields in a fixed order; objects that are maps keep
// their keys in ascending byte order. A list with no elements is written as
// null, as the viewer expects; a version's column positions are Base64.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analyzer/records.h"

namespace orvl::analyzer {

using Json = nlohmann::ordered_json;

Json ToJson(const HdrInfo& h);
Json ToJson(const TInfo& t);
Json ToJson(const std::vector<TInfo>& tabs);
Json ToJson(const DP& dp);
Json ToJson(const IP& ip);
Json ToJson(const HeapChain& c);
Json ToJson(const FreePages& f);
Json ToJson(const PagesResult& p);

// A double as the shortest number that reads back to it; whole values
// without a fraction ("100", not "100.0").
Json Number(double v);

// The reply text: compact JSON and a line feed. Bytes that are not UTF-8
// become U+FFFD; "<", ">", "&", U+2028 and U+2029 are written as \u escapes
// so that the text is safe inside HTML.
std::string DumpReply(const Json& j);

// Standard Base64 with padding.
std::string Base64(const std::vector<std::uint8_t>& b);

// A byte size as "1023 B", "1.0 KB", "1.00 MB" or "1.00 GB".
std::string FormatBytes(std::int64_t n);

}  // namespace orvl::analyzer
