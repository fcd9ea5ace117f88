// The database file format as the analyzer reads it: geometry, the offsets
// of every header and record field it decodes, the byte loaders, and the
// tables that name column types, index types and page kinds.
//
// The analyzer shares no code with the engine, so it keeps its own copy of
// these facts. Loaders take a span and answer 0 for a field that does not lie
// wholly inside it, so a wrong offset can never read outside a buffer; the
// decoders still check every offset before they use what it names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvl::analyzer {

using PageId = std::uint32_t;
using ByteSpan = std::span<const std::uint8_t>;

inline constexpr std::size_t kPageSize = 16384;
inline constexpr std::size_t kFileHeaderSize = 4096;

using Page = std::array<std::uint8_t, kPageSize>;
using HeaderImage = std::array<std::uint8_t, kFileHeaderSize>;

// Byte offset of page `id` (from 1) in the file, in 64 bits.
constexpr std::uint64_t PageOffset(PageId id) {
  return kFileHeaderSize + (static_cast<std::uint64_t>(id) - 1) * kPageSize;
}

// File header: Magic (4) | Version (4) | PageSize (4) | NextFreePage (4) |
// TablePage (4) | TableCount (4) | CreateTime (8) | ModifyTime (8) |
// FreePageStart (4) | FreePageCount (4) | GlobalFlags (8) | ... |
// Comment (512) at 328.
namespace hdr {
inline constexpr std::size_t kMagic = 0, kVersion = 4, kPageSize = 8, kNextFree = 12, kTablePage = 16,
                             kTableCount = 20, kCreateTime = 24, kModifyTime = 32, kFreeStart = 40,
                             kFreeCount = 44, kGlobalFlags = 48, kComment = 328, kCommentSize = 512;
}

// Page header, little-endian: Type (1) | reserved (3) | PageID (4) |
// PrePage (4) | NextPage (4) | UseSize (4).
namespace pagehdr {
inline constexpr std::size_t kType = 0, kPrev = 8, kNext = 12, kUseSize = 16, kSize = 20;
}

// Index page header: PageHdr (20) | IndexType (1) | reserved (1) |
// EntryLen (2) | Count (4) | IsLeaf (1) | reserved (3); entries from 32.
namespace idxhdr {
inline constexpr std::size_t kEntryLen = 22, kCount = 24, kIsLeaf = 28, kSize = 32;
}

// Data page: PageHdr (20) | RowCount (4) | MinKey (8, BE) | MaxKey (8, BE);
// rows from 40, each a 4-byte little-endian prefix (length in bits 0-30,
// deleted mark in bit 31) and the stored row.
namespace datapage {
inline constexpr std::size_t kRowCount = 20, kMinKey = 24, kMaxKey = 32, kRows = 40;
inline constexpr std::uint32_t kDeletedBit = 0x80000000u;
}

// Catalogue record of a table (80 bytes), followed by its schema area of
// FieldAllocateSize bytes.
namespace tableinfo {
inline constexpr std::size_t kSize = 80, kNameSize = 24, kFlag = 24, kTotalRows = 32, kFirstHeap = 40,
                             kFirstData = 48, kRowSize = 56, kFieldAllocateSize = 58, kFirstIndex = 64;
// The last 6 bytes of a schema segment: next page id (4) | offset in it (2).
inline constexpr std::size_t kLinkSize = 6;
}

// Index registry record (60 bytes).
namespace indexmeta {
inline constexpr std::size_t kSize = 60, kNameSize = 24, kIndexType = 24, kFieldCnt = 25, kFieldIds = 26,
                             kMaxFields = 16, kEntryPage = 44, kFlag = 56;
}

// Page type bytes.
inline constexpr std::uint8_t kTypeCatalogue = 1, kTypeData = 2, kTypeHeap = 3, kTypeRegistry = 4, kTypeIndex = 5,
                              kTypeSchemaOverflow = 6;

inline constexpr std::uint8_t kIndexTime = 1, kIndexPrimary = 2, kIndexString = 3, kIndexCompose = 4,
                              kIndexBTree = 5;

inline bool HighBit(std::uint8_t b) { return (b & 0x80) != 0; }

namespace detail {
template <typename T, bool kBig>
T Load(ByteSpan b, std::size_t off) {
  if (off > b.size() || sizeof(T) > b.size() - off) return 0;
  T v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    const std::size_t shift = kBig ? (sizeof(T) - 1 - i) * 8 : i * 8;
    v |= static_cast<T>(static_cast<T>(b[off + i]) << shift);
  }
  return v;
}
}  // namespace detail

inline std::uint16_t Le16(ByteSpan b, std::size_t off) { return detail::Load<std::uint16_t, false>(b, off); }
inline std::uint32_t Le32(ByteSpan b, std::size_t off) { return detail::Load<std::uint32_t, false>(b, off); }
inline std::uint64_t Le64(ByteSpan b, std::size_t off) { return detail::Load<std::uint64_t, false>(b, off); }
inline std::uint16_t Be16(ByteSpan b, std::size_t off) { return detail::Load<std::uint16_t, true>(b, off); }
inline std::uint32_t Be32(ByteSpan b, std::size_t off) { return detail::Load<std::uint32_t, true>(b, off); }
inline std::uint64_t Be64(ByteSpan b, std::size_t off) { return detail::Load<std::uint64_t, true>(b, off); }

// True when `len` bytes at `off` lie inside a buffer of `size` bytes.
constexpr bool Fits(std::size_t size, std::size_t off, std::size_t len) { return off <= size && len <= size - off; }

// The bytes as text up to their last non-zero byte (trailing zeros removed).
std::string TrimZeros(ByteSpan b);

// Lower-case hexadecimal, two digits a byte.
std::string Hex(ByteSpan b);

// The page's UseSize as a percentage of the page.
inline double UsagePercent(ByteSpan page) {
  return static_cast<double>(Le32(page, pagehdr::kUseSize)) / static_cast<double>(kPageSize) * 100.0;
}

// Column type code (low 7 bits) to its name and byte size; "?" and 0 for an
// unknown code.
std::string_view FieldTypeName(std::uint8_t code);
int FieldTypeSize(std::uint8_t code);

// Index type to its name ("?" for an unknown one).
std::string_view IndexTypeName(std::uint8_t type);

// Page type byte to the page map's kind name ("other" for kinds without one).
std::string_view PageKindName(std::uint8_t type);

}  // namespace orvl::analyzer
