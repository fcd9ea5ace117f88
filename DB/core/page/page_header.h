// The page geometry of an Orvel file and the headers that every page in use
// and every index page begin with.
//
// A file is a 4096-byte header followed by 16384-byte pages; page N (N >= 1)
// starts at byte 4096 + (N - 1) * 16384, and page id 0 means "no page" in
// every link field. All header fields are little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "DB/core/util/bytes.h"
#include "DB/core/util/status.h"

namespace orvl::page {

using PageId = std::uint32_t;

inline constexpr std::size_t kPageSize = 16384;
inline constexpr std::size_t kFileHeaderSize = 4096;

// A whole page in memory, and views of one.
using PageBuf = std::array<std::uint8_t, kPageSize>;
using PageView = std::span<std::uint8_t, kPageSize>;
using ConstPageView = std::span<const std::uint8_t, kPageSize>;

// Byte offset of page `id` in the file, in 64 bits: past page 262144 the
// offset no longer fits 32 bits.
constexpr std::uint64_t PageOffset(PageId id) {
  return kFileHeaderSize + (static_cast<std::uint64_t>(id) - 1) * kPageSize;
}

// The page layer's one shared error value.
inline constexpr util::ErrorKind ErrNotFound{"key not found"};

enum class PageType : std::uint8_t {
  kFree = 0,       // never written as a kind: a free page has no header
  kCatalogue = 1,  // table catalogue page
  kData = 2,       // data page of stored rows
  kHeap = 3,       // a table's heap page
  kRegistry = 4,   // index registry page
  kIndex = 5,      // B+ tree node or chain page, begins with an IndexHead
  kSchema = 6,     // schema overflow page
  kLog = 7,        // write-ahead log page
};

enum class IndexType : std::uint8_t {
  kNone = 0,  // chain pages carry 0
  kTime = 1,
  kPrimary = 2,
  kString = 3,
  kCompose = 4,
  kBTree = 5,
};

// PageHdr: 20 bytes at byte 0 of every page in use.
// Type (1) | reserved (3) | PageID (4) | PrePage (4) | NextPage (4) | UseSize (4)
struct PageHdr {
  static constexpr std::size_t kSize = 20;
  static constexpr std::size_t kTypeOffset = 0;
  static constexpr std::size_t kPageIdOffset = 4;
  static constexpr std::size_t kPrePageOffset = 8;
  static constexpr std::size_t kNextPageOffset = 12;
  static constexpr std::size_t kUseSizeOffset = 16;

  std::uint8_t type = 0;
  PageId page_id = 0;
  PageId pre_page = 0;
  PageId next_page = 0;
  // Bytes in use from the start of the page, header included; nothing of
  // value lies at or beyond it.
  std::uint32_t use_size = 0;

  static PageHdr Decode(util::ByteView b);
  // Writes the 20 bytes; the reserved bytes are zeroed.
  void Encode(util::MutableByteView b) const;
};

// IndexHead: 32 bytes at byte 0 of an index page; entries follow from byte 32.
// Hdr (20) | IndexType (1) | reserved (1) | EntryLen (2) | Count (4) | IsLeaf (1) | reserved (3)
struct IndexHead {
  static constexpr std::size_t kSize = 32;
  static constexpr std::size_t kIndexTypeOffset = 20;
  static constexpr std::size_t kEntryLenOffset = 22;
  static constexpr std::size_t kCountOffset = 24;
  static constexpr std::size_t kIsLeafOffset = 28;
  // Room for entries after the head.
  static constexpr std::size_t kEntryRoom = kPageSize - kSize;

  PageHdr hdr;
  std::uint8_t index_type = 0;
  std::uint16_t entry_len = 0;
  std::uint32_t count = 0;
  bool is_leaf = false;

  static IndexHead Decode(util::ByteView b);
  void Encode(util::MutableByteView b) const;

  // True when the entries this head claims lie inside a page: a head that
  // fails this comes from a damaged page and must not be followed.
  bool EntriesFit() const {
    return static_cast<std::uint64_t>(count) * entry_len <= kEntryRoom;
  }
};

// The free-page image: all zero but for the next free page's id, big-endian,
// in bytes 0 to 3.
PageBuf FreePageImage(PageId next_free);

}  // namespace orvl::page
