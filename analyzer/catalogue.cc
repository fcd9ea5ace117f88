/*
 * Rebuilds the list of live tables from the raw pages of a database file. ParseTables walks the
 * catalogue chain and, for each live record, joins the schema bytes spread over pages, decodes
 * them into fields and versions, and reads the table's index registry. Page chains are followed
 * through VisitedPages, and sizes and offsets from the file are checked or clamped before use. One
 * text budget is shared by the tables of a call, so a schema that exhausts it also ends the table
 * list.
 */
#include "analyzer/catalogue.h"

#include <algorithm>

namespace orvl::analyzer {

namespace {

// The part of `page` up to its UseSize.
std::size_t UsedEnd(const Page& page) {
  // UseSize comes from the file, so it is capped at the page size to keep the record loops inside
  // the page.
  return std::min<std::size_t>(Le32(page, pagehdr::kUseSize), kPageSize);
}

// A position past the parsed master fields gives "?", which also happens when the master list was
// cut short.
std::string VersionFieldName(const std::vector<MFInfo>& masters, std::uint8_t pos) {
  if (pos >= masters.size()) return "?";
  const MFInfo& f = masters[pos];
  return f.dropped ? f.name + " (dropped)" : f.name;
}

}  // namespace

SchemaFields ParseSchemaFields(ByteSpan b, TextBudget* budget) {
  // Each name costs kItemCost on top of its length, so empty names use up budget too; a null
  // budget admits everything.
  auto take = [budget](std::size_t n) { return budget == nullptr || budget->Take(kItemCost + n); };
  SchemaFields out;
  const std::size_t end = b.size();
  if (end < 2) return out;
  out.active_ver = b[0];
  std::size_t n = b[1];
  std::size_t pos = 2;
  while (n > 0 && pos + 2 <= end) {
    const std::uint8_t type = b[pos];
    const std::size_t len = b[pos + 1];
    // A name that runs past the end stops the field list; only its two head bytes are skipped, and
    // the version count is read from the byte after them.
    if (!Fits(end, pos + 2, len)) {
      pos += 2;
      break;
    }
    if (!take(len)) return out;
    MFInfo f;
    f.name = TrimZeros(b.subspan(pos + 2, len));
    // The low seven bits are the type and the top bit marks a dropped field: 0x83 is type 3,
    // dropped.
    f.type = type & 0x7F;
    f.type_name = std::string(FieldTypeName(f.type));
    f.sz = FieldTypeSize(f.type);
    f.dropped = HighBit(type);
    out.master_fields.push_back(std::move(f));
    pos += 2 + len;
    --n;
  }
  if (pos >= end) return out;
  std::size_t m = b[pos++];
  while (m > 0 && pos < end) {
    VInfo v;
    v.ver = b[pos];
    if (pos + 1 >= end) break;
    const std::size_t k = b[pos + 1];
    if (Fits(end, pos + 2, k)) {
      v.indices.assign(b.begin() + static_cast<std::ptrdiff_t>(pos + 2),
                       b.begin() + static_cast<std::ptrdiff_t>(pos + 2 + k));
      pos += 2 + k;
    } else {
      // When the k positions do not fit, k zeros take their place and only the two head bytes are
      // consumed, so a few bytes can list up to 255 names.
      v.indices.assign(k, 0);
      pos += 2;
    }
    for (std::uint8_t p : v.indices) {
      v.fields.push_back(VersionFieldName(out.master_fields, p));
      // Running out here drops the version being built, while the fields and versions already in
      // out are kept.
      if (!take(v.fields.back().size())) return out;
    }
    out.versions.push_back(std::move(v));
    --m;
  }
  return out;
}

std::vector<std::uint8_t> ReadSchemaBytes(const DbFile& file, const Page& page, std::size_t record) {
  const std::size_t start = record + tableinfo::kSize;
  const std::size_t area = Le16(page, record + tableinfo::kFieldAllocateSize);
  if (start >= kPageSize) return {};
  // An area no larger than its link would make the subtraction below wrap around or leave no
  // schema bytes.
  if (area <= tableinfo::kLinkSize || !Fits(kPageSize, start, area)) {
    // No sound schema area: read on to the end of the page.
    return {page.begin() + static_cast<std::ptrdiff_t>(start), page.end()};
  }
  // An area of 70 bytes holds 64 schema bytes, then a 4-byte page id and a 2-byte offset of the
  // next piece.
  const std::size_t chunk = area - tableinfo::kLinkSize;
  std::vector<std::uint8_t> out(page.begin() + static_cast<std::ptrdiff_t>(start),
                                page.begin() + static_cast<std::ptrdiff_t>(start + chunk));
  PageId next = Le32(page, start + chunk);
  std::size_t at = Le16(page, start + chunk + 4);
  VisitedPages seen;
  Page overflow;
  while (seen.Enter(next)) {
    if (!file.ReadPage(next, overflow) || overflow[pagehdr::kType] != kTypeSchemaOverflow) break;
    // Overflow pieces have the same size as the first area, so this one check covers both the
    // chunk and the link read after it.
    if (!Fits(kPageSize, at, area)) break;
    out.insert(out.end(), overflow.begin() + static_cast<std::ptrdiff_t>(at),
               overflow.begin() + static_cast<std::ptrdiff_t>(at + chunk));
    next = Le32(overflow, at + chunk);
    at = Le16(overflow, at + chunk + 4);
  }
  return out;
}

std::vector<IInfo> ReadIndexRegistry(const DbFile& file, PageId first) {
  std::vector<IInfo> out;
  VisitedPages seen;
  // Entry pages get their own buffer because page must still hold the registry page for the
  // remaining records and the next link.
  Page page, entry;
  for (PageId id = first; seen.Enter(id); id = Le32(page, pagehdr::kNext)) {
    if (!file.ReadPage(id, page) || page[pagehdr::kType] != kTypeRegistry) break;
    const std::size_t end = UsedEnd(page);
    for (std::size_t off = pagehdr::kSize; off + indexmeta::kSize <= end; off += indexmeta::kSize) {
      const ByteSpan rec = ByteSpan(page).subspan(off, indexmeta::kSize);
      if (HighBit(rec[indexmeta::kFlag])) continue;
      IInfo idx;
      idx.ep = Le32(rec, indexmeta::kEntryPage);
      if (idx.ep == 0 || !file.ReadPage(idx.ep, entry) || entry[pagehdr::kType] != kTypeIndex) continue;
      idx.name = TrimZeros(rec.subspan(0, indexmeta::kNameSize));
      idx.type = rec[indexmeta::kIndexType];
      idx.ts = std::string(IndexTypeName(idx.type));
      // The record holds at most 16 positions, whatever its count says.
      const std::size_t cnt = std::min<std::size_t>(rec[indexmeta::kFieldCnt], indexmeta::kMaxFields);
      for (std::size_t i = 0; i < cnt; ++i) idx.flds.push_back(rec[indexmeta::kFieldIds + i]);
      out.push_back(std::move(idx));
    }
  }
  return out;
}

std::vector<TInfo> ParseTables(const std::string& path, const HeaderImage& hdr) {
  std::vector<TInfo> out;
  DbFile file(path);
  if (!file.ok()) return out;
  TextBudget budget = TextBudget::ForFile(file.size());
  VisitedPages seen;
  Page page;
  for (PageId id = Le32(hdr, hdr::kTablePage); seen.Enter(id); id = Le32(page, pagehdr::kNext)) {
    if (!file.ReadPage(id, page)) break;
    const std::size_t end = UsedEnd(page);
    std::size_t off = pagehdr::kSize;
    while (off + tableinfo::kSize <= end) {
      const ByteSpan rec = ByteSpan(page).subspan(off, tableinfo::kSize);
      // Taken before the flag test, since a record that is not live still occupies its schema
      // area. It is at least tableinfo::kSize, so the loop always moves on.
      const std::size_t advance = tableinfo::kSize + Le16(rec, tableinfo::kFieldAllocateSize);
      if (!HighBit(rec[tableinfo::kFlag])) {
        if (!budget.Take(kItemCost + tableinfo::kSize)) return out;
        TInfo t;
        t.name = TrimZeros(rec.subspan(0, tableinfo::kNameSize));
        t.row_n = Le64(rec, tableinfo::kTotalRows);
        t.hp0 = Le32(rec, tableinfo::kFirstHeap);
        t.dp0 = Le32(rec, tableinfo::kFirstData);
        t.fsz = Le16(rec, tableinfo::kRowSize);
        t.ip0 = Le32(rec, tableinfo::kFirstIndex);
        const std::vector<std::uint8_t> schema = ReadSchemaBytes(file, page, off);
        // If the budget runs out in here, this table is still listed with what was parsed, and the
        // Take for the next live table fails and ends the list.
        SchemaFields s = ParseSchemaFields(schema, &budget);
        t.active_ver = s.active_ver;
        t.master_fields = std::move(s.master_fields);
        t.versions = std::move(s.versions);
        t.idxs = ReadIndexRegistry(file, t.ip0);
        out.push_back(std::move(t));
      }
      off += advance;
    }
  }
  return out;
}

}  // namespace orvl::analyzer
