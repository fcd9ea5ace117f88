// Index pages (tree nodes and pages of chained indexes) and the lookup of a
// row id in a primary tree.
//
// Entries are decoded by the index type the caller names, not by the page's
// own IndexType byte, and only entries that end inside the page are taken.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analyzer/records.h"

namespace orvl::analyzer {

// The index page `id` of `path` with its entries decoded as index type
// `it`; none when the page cannot be read whole or is not an index page,
// and then `why`, when given, says which (page_problem.h).
std::optional<IP> ReadIndexPage(const std::string& path, PageId id, std::uint8_t it, std::string* why = nullptr);

// The first `count` entries of `entry_len` bytes from byte 32 of `page`
// that end inside it, decoded as index type `it`.
std::vector<IE> DecodeEntries(const Page& page, std::uint32_t count, std::size_t entry_len, std::uint8_t it,
                              bool leaf);

// The data page that the primary tree rooted at `root` maps row id `pk` to,
// or 0 when it maps none (or the tree is damaged).
PageId FindDPByPK(const std::string& path, PageId root, std::uint64_t pk);

}  // namespace orvl::analyzer
