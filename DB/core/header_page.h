// HeaderPage is the 4096-byte file header at byte 0 and the page allocator
// that works on it: the high-water mark `next_free_page` and the free list,
// a stack threaded through the free pages (page::FreePageImage).
//
// An open database keeps exactly one HeaderPage in memory. None of these
// operations writes the header; whoever changes it writes it. Not thread
// safe: whatever allocates, releases or writes the header must not run beside
// another such operation on the same database.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "DB/core/page/page_header.h"
#include "DB/core/util/bytes.h"
#include "DB/core/util/result.h"

namespace orvl::core {

// Reads a whole page into the buffer; allocation uses it to pop the free list.
using PageReader = std::function<util::Status(page::PageId, page::PageView)>;
// Writes a whole page; release uses it for the free-page image.
using PageWriter = std::function<util::Status(page::PageId, page::ConstPageView)>;

// A file that does not begin with a whole header of this format: shorter
// than the header, or another magic or page size.
inline constexpr util::ErrorKind ErrNotADatabase{"not an orvl database file"};

struct HeaderPage {
  // Layout, little-endian: Magic (4) | Version (4) | PageSize (4) |
  // NextFreePage (4) | TablePage (4) | TableCount (4) | CreateTime (8) |
  // ModifyTime (8) | FreePageStart (4) | FreePageCount (4) | GlobalFlags (8) |
  // FirstWALPage (4) | LastWALPage (4) | NextTxnID (8) | ExtConfig (256) |
  // Comment (512) | reserved (3256).
  static constexpr std::size_t kSize = page::kFileHeaderSize;
  static constexpr std::size_t kMagicOffset = 0;
  static constexpr std::size_t kVersionOffset = 4;
  static constexpr std::size_t kPageSizeOffset = 8;
  static constexpr std::size_t kNextFreePageOffset = 12;
  static constexpr std::size_t kTablePageOffset = 16;
  static constexpr std::size_t kTableCountOffset = 20;
  static constexpr std::size_t kCreateTimeOffset = 24;
  static constexpr std::size_t kModifyTimeOffset = 32;
  static constexpr std::size_t kFreePageStartOffset = 40;
  static constexpr std::size_t kFreePageCountOffset = 44;
  static constexpr std::size_t kGlobalFlagsOffset = 48;
  static constexpr std::size_t kFirstWalPageOffset = 56;
  static constexpr std::size_t kLastWalPageOffset = 60;
  static constexpr std::size_t kNextTxnIdOffset = 64;
  static constexpr std::size_t kExtConfigOffset = 72;
  static constexpr std::size_t kExtConfigSize = 256;
  static constexpr std::size_t kCommentOffset = 328;
  static constexpr std::size_t kCommentSize = 512;

  using Image = std::array<std::uint8_t, kSize>;

  std::array<std::uint8_t, 4> magic{'O', 'R', 'V', 'L'};
  std::uint32_t version = 1;
  std::uint32_t page_size = page::kPageSize;
  // Lowest page id never yet used.
  page::PageId next_free_page = 2;
  // First page of the table catalogue; 0 until the database creates it.
  page::PageId table_page = 0;
  std::uint32_t table_count = 0;
  std::int64_t create_time = 0;  // nanoseconds since 1970
  std::int64_t modify_time = 0;
  page::PageId free_page_start = 0;  // 0 = empty free list
  std::uint32_t free_page_count = 0;
  std::uint64_t global_flags = 0;
  // The pending log chain; both 0 when no commit is in flight.
  page::PageId first_wal_page = 0;
  page::PageId last_wal_page = 0;
  std::uint64_t next_txn_id = 0;
  std::array<std::uint8_t, kExtConfigSize> ext_config{};
  std::array<std::uint8_t, kCommentSize> comment{};

  // A header for a new database, with `description` as its comment. A
  // description longer than 512 bytes fails and gives no header.
  static util::Result<HeaderPage> NewHeader(std::string_view description);

  // Nothing is validated: another magic, version or page size is accepted.
  // REQUIRES: b.size() >= kSize.
  static HeaderPage Decode(util::ByteView b);
  // Whether the magic and the page size are this format's: the two fields
  // that say a file is a database at all, before any of its values is
  // believed.
  bool IsThisFormat() const;
  // Writes the whole 4096-byte image; reserved bytes are zero.
  Image Encode() const;

  // Allocates a page: the head of the free list when it can be read with
  // `read_disk` and its link is sound, else the high-water mark. A link that
  // is neither 0 nor a page below `next_free_page`, or that would make the
  // list longer than its count, means the list is damaged; the list is then
  // ended there rather than handing out a wild page id. Never fails.
  page::PageId NewPageWithReader(const PageReader& read_disk);

  // Releases `id`: writes the free-page image with `write_disk` and, only
  // when that write succeeded, pushes the page on the free list. Refuses
  // page ids that were never allocated. The database itself releases pages
  // through its commit; this is the direct form.
  util::Status RecyclePage(page::PageId id, const PageWriter& write_disk);

  // The high-water mark, taken without looking at the free list; for the
  // first catalogue page of a new database.
  page::PageId NewPage() { return next_free_page++; }

  // True when `id` can name a page of this file: at least 2 (page 1 is never
  // allocated) and below the high-water mark.
  bool IsAllocatable(page::PageId id) const { return id >= 2 && id < next_free_page; }
};

}  // namespace orvl::core
