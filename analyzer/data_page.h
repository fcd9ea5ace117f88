// Data pages and their rows, decoded by schema version.
//
// A data page does not name its table. A caller that knows the table (the
// viewer reached the page from one of its indexes) names it, and rows are
// decoded with that table's schema; otherwise with the schema of the first
// table (in catalogue order) that has a version of the row's version number.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analyzer/budget.h"
#include "analyzer/records.h"

namespace orvl::analyzer {

// The data page `id` of `path` with its live rows, decoded with the schema
// of `table` when that is one of `tabs` (else nullptr); none when the page
// cannot be read whole or is not a data page, and then `why`, when given,
// says which (page_problem.h). The rows' texts share one budget for the
// file; a row decoded past it shows its version alone.
std::optional<DP> ReadDataPage(const std::string& path, const std::vector<TInfo>& tabs, PageId id,
                               const TInfo* table = nullptr, std::string* why = nullptr);

// The text of an encoded row (version byte first, no row id) of version `v`:
// "v<n>, name=value, ...", decoded with `table`'s schema when it is given.
// Columns that do not fit the row are left out, and so are those past the
// end of `budget` when one is given.
std::string DecodeRowData(const std::vector<TInfo>& tabs, ByteSpan row, std::uint8_t v,
                          const TInfo* table = nullptr, TextBudget* budget = nullptr);

// One column value: integers (types 1-4) in decimal, signed; other types as
// text with trailing zero bytes removed, "(empty)" when nothing remains.
std::string DecodeFieldValue(ByteSpan b, std::uint8_t type);

}  // namespace orvl::analyzer
