/*
 * Turns a data page into its live rows, each with its key, leading bytes in hex and decoded
 * columns. ReadDataPage walks the length-prefixed rows and passes each, without its key, to
 * DecodeRowData, which gets the column layout from FindVersion and formats values with
 * DecodeFieldValue. Row count and lengths come from the file, so the walk checks the page's bounds
 * before it reads a row.
 */
#include "analyzer/data_page.h"

#include <algorithm>

#include "analyzer/db_file.h"
#include "analyzer/page_problem.h"

namespace orvl::analyzer {

namespace {

constexpr std::size_t kHexBytes = 64;

struct VersionRef {
  const TInfo* table = nullptr;
  const VInfo* version = nullptr;
};

// The result points into `tabs` or `table` and is valid only as long as they are. A given table
// without version `v` yields nulls, not a match from another table.
VersionRef FindVersion(const std::vector<TInfo>& tabs, std::uint8_t v, const TInfo* table) {
  if (table != nullptr) {
    for (const VInfo& ver : table->versions) {
      if (ver.ver == v) return {table, &ver};
    }
    return {};
  }
  for (const TInfo& t : tabs) {
    for (const VInfo& ver : t.versions) {
      if (ver.ver == v) return {&t, &ver};
    }
  }
  return {};
}

}  // namespace

// Integers are big-endian: bytes FF FE as type 2 give -2. A span too short for its integer type
// reads as 0.
std::string DecodeFieldValue(ByteSpan b, std::uint8_t type) {
  switch (type) {
    case 1:
      return std::to_string(static_cast<std::int8_t>(b.empty() ? 0 : b[0]));
    case 2:
      return std::to_string(static_cast<std::int16_t>(Be16(b, 0)));
    case 3:
      return std::to_string(static_cast<std::int32_t>(Be32(b, 0)));
    case 4:
      return std::to_string(static_cast<std::int64_t>(Be64(b, 0)));
    default: {
      std::string s = TrimZeros(b);
      return s.empty() ? "(empty)" : s;
    }
  }
}

std::string DecodeRowData(const std::vector<TInfo>& tabs, ByteSpan row, std::uint8_t v, const TInfo* table,
                          TextBudget* budget) {
  if (row.empty()) return "";
  std::string out = "v" + std::to_string(v);
  if (row.size() == 1) return out;
  const VersionRef ref = FindVersion(tabs, v, table);
  if (ref.version == nullptr) return out;
  const ByteSpan fields = row.subspan(1);
  const std::vector<MFInfo>& masters = ref.table->master_fields;
  std::size_t off = 0;
  for (std::uint8_t pos : ref.version->indices) {
    if (pos >= masters.size()) break;
    const MFInfo& f = masters[pos];
    const auto sz = static_cast<std::size_t>(f.sz);
    // A dropped column still occupies bytes in rows of this version, so the offset must pass it.
    if (f.dropped) {
      off += sz;
      continue;
    }
    if (!Fits(fields.size(), off, sz)) break;
    std::string part = ", " + f.name + "=" + DecodeFieldValue(fields.subspan(off, sz), f.type);
    if (budget != nullptr && !budget->Take(part.size())) break;
    out += part;
    off += sz;
  }
  return out;
}

std::optional<DP> ReadDataPage(const std::string& path, const std::vector<TInfo>& tabs, PageId id,
                               const TInfo* table, std::string* why) {
  Page page;
  const DbFile file(path);
  if (!file.ReadPage(id, page)) {
    if (why != nullptr) *why = UnreadablePage(file, id);
    return std::nullopt;
  }
  if (page[pagehdr::kType] != kTypeData) {
    if (why != nullptr) *why = WrongKind(id, page[pagehdr::kType], kTypeData);
    return std::nullopt;
  }
  TextBudget budget = TextBudget::ForFile(file.size());
  DP dp;
  dp.id = id;
  dp.nx = Le32(page, pagehdr::kNext);
  dp.pv = Le32(page, pagehdr::kPrev);
  dp.cn = Le32(page, datapage::kRowCount);
  dp.mn = Be64(page, datapage::kMinKey);
  dp.mx = Be64(page, datapage::kMaxKey);
  dp.us = UsagePercent(page);
  std::size_t off = datapage::kRows;
  const ByteSpan bytes(page);
  for (std::uint32_t i = 0; i < dp.cn; ++i) {
    if (off + 4 > kPageSize) break;
    const std::uint32_t prefix = Le32(page, off);
    // Bit 31 marks deletion and the rest is the length: 0x80000010 is a deleted row of 16 bytes.
    const std::size_t len = prefix & ~datapage::kDeletedBit;
    if (len == 0 || !Fits(kPageSize, off + 4, len)) break;
    const ByteSpan stored = bytes.subspan(off + 4, len);
    // Advancing before the deletion test lets `continue` land on the next prefix.
    off += 4 + len;
    if ((prefix & datapage::kDeletedBit) != 0) continue;
    DR r;
    r.i = static_cast<int>(i);
    ByteSpan row = stored;
    // The key's 8 bytes precede the version byte; a shorter row has no key to split off and is
    // decoded as it stands.
    if (len >= 8) {
      r.pkid = Be64(stored, 0);
      row = stored.subspan(8);
    }
    r.schema_v = row.empty() ? 0 : row[0];
    // The dump includes the key: 70 stored bytes give 128 digits and the dots.
    r.hex = Hex(stored.first(std::min(len, kHexBytes)));
    if (len > kHexBytes) r.hex += "...";
    r.decoded = DecodeRowData(tabs, row, r.schema_v, table, &budget);
    dp.rs.push_back(std::move(r));
  }
  return dp;
}

}  // namespace orvl::analyzer
