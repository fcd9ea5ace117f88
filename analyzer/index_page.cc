#include "analyzer/index_page.h"

#include "analyzer/db_file.h"
#include "analyzer/page_problem.h"

namespace orvl::analyzer {

namespace {

// EntryLen of 4 or less cannot hold an entry; such pages are read as the
// 12-byte entries of the primary tree and the time index.
std::size_t EntryLength(const Page& page) {
  const std::size_t len = Le16(page, idxhdr::kEntryLen);
  return len <= 4 ? 12 : len;
}

std::string Decimal(ByteSpan e) { return std::to_string(Be64(e, 0)); }

// Hexadecimal of the entry's bytes [0, n), where n may be negative (none).
std::string HexPrefix(ByteSpan e, std::ptrdiff_t n) {
  return n <= 0 ? std::string() : Hex(e.first(static_cast<std::size_t>(n)));
}

IE DecodeEntry(ByteSpan e, std::uint8_t it, bool leaf) {
  const auto len = static_cast<std::ptrdiff_t>(e.size());  // at least 5
  const std::size_t tail4 = e.size() - 4;
  IE out;
  switch (it) {
    case kIndexTime:
      out.k = len == 12 ? Decimal(e) : HexPrefix(e, len - 4);
      out.p = Be32(e, tail4);
      break;
    case kIndexPrimary:
      if (len >= 12) {
        out.k = Decimal(e);
        out.p = Be32(e, 8);
      } else {  // too short for an 8-byte key: key bytes, then the page id
        out.k = HexPrefix(e, len - 4);
        out.p = Be32(e, tail4);
      }
      break;
    case kIndexString:
      // Key, then the 8-byte row id; a leaf's data page field is the row
      // id's low half. The key is as wide as the entry leaves it.
      if (len >= 8) {
        out.k = TrimZeros(e.first(e.size() - 8));
        out.dp = Be64(e, e.size() - 8);
        if (leaf) out.p = Be32(e, tail4);
      } else {
        out.k = TrimZeros(e);
      }
      break;
    case kIndexCompose:
      if (len >= 8 && (len - 8) % 8 == 0) {
        const std::size_t words = (e.size() - 8) / 8;
        for (std::size_t w = 0; w < words; ++w) {
          if (w > 0) out.k += ", ";
          out.k += std::to_string(Be64(e, w * 8));
        }
        out.dp = Be64(e, words * 8);
      } else if (len >= 8) {  // a key that is not whole words: show its bytes
        out.k = HexPrefix(e, len - 8);
        out.dp = Be64(e, e.size() - 8);
      } else {
        out.k = Hex(e);
      }
      if (leaf && len >= 8) out.p = Be32(e, tail4);
      break;
    case kIndexBTree:
      if (len < 8) {  // cannot hold a key and a row id: show the bytes alone
        out.k = Hex(e);
        break;
      }
      out.k = len == 16 ? Decimal(e) : HexPrefix(e, len - 8);
      out.p = Be32(e, tail4);
      if (leaf) out.dp = Be64(e, e.size() - 8);
      break;
    default:
      out.k = HexPrefix(e, len - 4);
      out.p = Be32(e, tail4);
      break;
  }
  return out;
}

}  // namespace

std::vector<IE> DecodeEntries(const Page& page, std::uint32_t count, std::size_t entry_len, std::uint8_t it,
                              bool leaf) {
  std::vector<IE> out;
  const ByteSpan bytes(page);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t start = idxhdr::kSize + static_cast<std::size_t>(i) * entry_len;
    if (!Fits(kPageSize, start, entry_len)) break;
    out.push_back(DecodeEntry(bytes.subspan(start, entry_len), it, leaf));
  }
  return out;
}

std::optional<IP> ReadIndexPage(const std::string& path, PageId id, std::uint8_t it, std::string* why) {
  Page page;
  const DbFile file(path);
  if (!file.ReadPage(id, page)) {
    if (why != nullptr) *why = UnreadablePage(file, id);
    return std::nullopt;
  }
  if (page[pagehdr::kType] != kTypeIndex) {
    if (why != nullptr) *why = WrongKind(id, page[pagehdr::kType], kTypeIndex);
    return std::nullopt;
  }
  IP ip;
  ip.id = id;
  ip.nx = Le32(page, pagehdr::kNext);
  ip.pv = Le32(page, pagehdr::kPrev);
  ip.lf = page[idxhdr::kIsLeaf] == 1;
  ip.cn = Le32(page, idxhdr::kCount);
  ip.us = UsagePercent(page);
  ip.idx_type = it;
  ip.ents = DecodeEntries(page, ip.cn, EntryLength(page), it, ip.lf);
  return ip;
}

PageId FindDPByPK(const std::string& path, PageId root, std::uint64_t pk) {
  DbFile file(path);
  VisitedPages seen;
  Page page;
  for (PageId id = root; seen.Enter(id);) {
    if (!file.ReadPage(id, page) || page[pagehdr::kType] != kTypeIndex) return 0;
    const std::size_t len = EntryLength(page);
    const std::uint32_t count = Le32(page, idxhdr::kCount);
    auto entry_at = [&](std::uint32_t i) { return idxhdr::kSize + static_cast<std::size_t>(i) * len; };
    if (page[idxhdr::kIsLeaf] == 1) {
      for (std::uint32_t i = 0; i < count; ++i) {
        if (!Fits(kPageSize, entry_at(i), len)) return 0;
        if (Be64(page, entry_at(i)) == pk) return Be32(page, entry_at(i) + 8);
      }
      return 0;
    }
    // The last entry whose key is at or below `pk`, entry 0 when none is.
    std::int64_t lo = 0, hi = static_cast<std::int64_t>(count) - 1;
    std::uint32_t chosen = 0;
    while (lo <= hi) {
      const auto mid = static_cast<std::uint32_t>((lo + hi) / 2);
      if (!Fits(kPageSize, entry_at(mid), 8)) break;
      if (pk < Be64(page, entry_at(mid))) {
        hi = static_cast<std::int64_t>(mid) - 1;
      } else {
        lo = static_cast<std::int64_t>(mid) + 1;
        chosen = mid;
      }
    }
    // The child lies in the entry's last 4 bytes, which must be in the page.
    if (!Fits(kPageSize, entry_at(chosen), len)) return 0;
    id = Be32(page, entry_at(chosen) + len - 4);
  }
  return 0;
}

}  // namespace orvl::analyzer
