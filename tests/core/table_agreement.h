// Whether a table's indexes, its row count and its full scan tell one
// story: every stored row's key finds a row of that key in every index that
// has a key for it, every key index holds exactly one entry per stored row and
// none for a row that is gone, a second row-keeping index holds the same
// rows, and TotalRows and Count equal the number of rows. Used after
// crashes and reopens, where a half-done operation would show as a
// disagreement.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "DB/core/index/compose.h"
#include "DB/core/query.h"
#include "DB/core/table.h"

namespace orvl::core::testing {

// Row id -> encoded row (version byte first), as the full scan finds them.
using StoredRows = std::map<std::uint64_t, util::Bytes>;

inline StoredRows ScanRows(Table& t) {
  const OpGate::Op op = t.Enter(Access::kRead);  // the registry is read below the table
  StoredRows rows;
  const util::Status s = t.registry().ForEachStoredRow([&](util::ByteView stored) {
    rows[util::LoadU64BE(stored, 0)] = util::Bytes(stored.begin() + 8, stored.end());
    return true;
  });
  EXPECT_TRUE(s.ok()) << t.Name() << ": " << s.message();
  return rows;
}

// "" when everything agrees, else the first disagreement found.
inline std::string Disagreement(Table& t) {
  // One read: the auto-commit timer or another thread may write between
  // the calls otherwise.
  const OpGate::Op op = t.Enter(Access::kRead);
  const StoredRows rows = ScanRows(t);
  const std::string name = t.Name() + ": ";
  if (t.TotalRows() != rows.size()) {
    return name + "TotalRows " + std::to_string(t.TotalRows()) + ", rows " + std::to_string(rows.size());
  }
  const QueryCount n = Query(t).Count();
  if (!n.status.ok() || n.count != static_cast<std::int64_t>(rows.size())) {
    return name + "Count " + std::to_string(n.count) + " " + n.status.message();
  }
  const Schema& schema = t.schema();
  for (const IndexMeta& m : t.registry().metas()) {
    index::IndexHandler* h = index::Compose().GetHandler(m.index_type);
    if (h == nullptr) continue;
    const std::string in = name + "index " + m.Name() + ": ";
    const bool keeps_rows = m.index_type == page::IndexType::kTime || m.index_type == page::IndexType::kPrimary;
    // What the index itself holds, entry by entry.
    std::map<std::uint64_t, int> held;
    const util::Status scan = h->RangeScan(t.handle(), m.entry_page, std::nullopt, std::nullopt, true, true, false,
                                           [&](util::ByteView v) {
                                             ++held[util::LoadU64BE(v, 0)];
                                             return true;
                                           });
    if (!scan.ok()) return in + "scan: " + scan.message();
    // Key -> the rows under it: a search may hand out any of them.
    std::map<util::Bytes, std::vector<std::vector<types::FieldValue>>> under;
    for (const auto& [id, row] : rows) {
      if (auto key = IndexMetaPage::ExtractIndexKey(row, m, schema)) under[*key].push_back(t.DeserializeRow(row));
    }
    std::size_t keyed = 0;
    for (const auto& [id, row] : rows) {
      const std::optional<util::Bytes> key = IndexMetaPage::ExtractIndexKey(row, m, schema);
      if (!key) continue;
      ++keyed;
      auto it = held.find(id);
      if (it == held.end() || it->second != 1) return in + "row " + std::to_string(id) + " held " +
                                                       std::to_string(it == held.end() ? 0 : it->second) + " times";
      util::Result<std::vector<types::FieldValue>> found = t.SearchByIndex(m.Name(), *key);
      if (!found.ok()) return in + "row " + std::to_string(id) + " not found: " + found.status().message();
      const auto& candidates = under[*key];
      if (std::find(candidates.begin(), candidates.end(), *found) == candidates.end()) {
        return in + "the key of row " + std::to_string(id) + " found a row of another key";
      }
    }
    if (held.size() != keyed) {
      return in + std::to_string(held.size()) + " entries for " + std::to_string(keyed) + " rows" +
             (keeps_rows ? " (row index)" : "");
    }
  }
  return "";
}

}  // namespace orvl::core::testing
