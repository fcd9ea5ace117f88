// The log page format of the write-ahead log. A commit logs every page it
// makes durable, and an image of the file header last, in a chain of log
// pages (PageType 7) inside the database file; each log page carries one
// entry.
//
// First log page of a chain (little-endian):
//   PageHdr (20: Type 7, PageID, PrePage 0, NextPage 0, UseSize) |
//   txn id (8) @20 | entry total (4) @28 | committed flag (1) @32 |
//   next log page (4) @33 | entries on this page (2) @37 | entry @39
// Further log page:
//   PageHdr (20: PrePage = previous log page) | next log page (4) @20 |
//   entries on this page (2) @24 | entry @26
// Entry: page id (4; 0 = the header image) | stored length (4) |
//   CRC-32 (IEEE) of the stored bytes (4) | the stored bytes.
// UseSize is the entry's offset + 12 + the stored length, and every byte
// after the stored bytes is zero.
//
// Oversized images. An image keeps only its first UseSize bytes (the stored
// length), but a full page stores all 16384, more than the 16333 or 16346
// bytes of room after an entry header. Such an entry is written as above
// with its full stored length and checksum (so UseSize exceeds 16384, as the
// formula gives) and its page filled to the end. The commit logs its
// oversized images first, one after another, and the bytes that did not fit
// (at most 51 each) follow together, in entry order, on one continuation
// page right after such a run: a further log page with 0 entries whose
// bytes from 26 hold the tails and whose UseSize is 26 + their total. A run
// ends when the next tail would not fit its continuation page. An image
// that fits is laid out exactly as above and never split, so a chain
// without oversized images is one page per entry.
#pragma once

#include <cstdint>

#include "DB/core/header_page.h"
#include "DB/core/page/page_header.h"
#include "DB/core/util/bytes.h"

namespace orvl::core {

struct LogPage {
  static constexpr std::uint8_t kType = static_cast<std::uint8_t>(page::PageType::kLog);

  // First page of a chain.
  static constexpr std::size_t kTxnIdOffset = 20;
  static constexpr std::size_t kEntryTotalOffset = 28;
  static constexpr std::size_t kCommittedOffset = 32;
  static constexpr std::size_t kFirstNextOffset = 33;
  static constexpr std::size_t kFirstCountOffset = 37;
  static constexpr std::size_t kFirstEntryOffset = 39;
  // Further pages.
  static constexpr std::size_t kNextOffset = 20;
  static constexpr std::size_t kCountOffset = 24;
  static constexpr std::size_t kEntryOffset = 26;
  // Entry header.
  static constexpr std::size_t kEntryHeaderSize = 12;
  static constexpr std::size_t kEntryIdOffset = 0;
  static constexpr std::size_t kEntryLenOffset = 4;
  static constexpr std::size_t kEntryCrcOffset = 8;

  // Image bytes that fit after the entry header of a first or further page.
  static constexpr std::size_t kFirstRoom = page::kPageSize - kEntryHeaderSize - kFirstEntryOffset;  // 16333
  static constexpr std::size_t kFurtherRoom = page::kPageSize - kEntryHeaderSize - kEntryOffset;    // 16346

  static constexpr std::size_t EntryOffset(bool chain_first) { return chain_first ? kFirstEntryOffset : kEntryOffset; }
  static constexpr std::size_t Room(bool chain_first) { return chain_first ? kFirstRoom : kFurtherRoom; }
  static constexpr std::size_t NextLinkOffset(bool chain_first) { return chain_first ? kFirstNextOffset : kNextOffset; }
  static constexpr std::size_t CountOffset(bool chain_first) { return chain_first ? kFirstCountOffset : kCountOffset; }
};

// The number of bytes of `image` that the log keeps: the UseSize at bytes 16
// to 19 when it is neither 0 nor past the image, else the whole image; for
// the header image (page id 0) at least 4096.
std::size_t StoredLength(page::PageId id, util::ByteView image);

std::uint32_t Crc32(util::ByteView data);

// The header as a 16384-byte page image: its 4096 bytes, then zeros.
page::PageBuf MarshalHeader(const HeaderPage& h);

// Where a log page sits in its chain.
struct LogLinks {
  page::PageId self = 0;
  page::PageId prev = 0;  // 0 on the chain's first page
  page::PageId next = 0;  // 0 on the last page
};

// What the first page of a chain carries besides its entry.
struct ChainInfo {
  std::uint64_t txn_id = 0;
  std::uint32_t entry_total = 0;
};

// Lays out the page that carries the entry (`id`, `stored`) into `out`,
// overwriting all of it. When `stored` exceeds the room, the page holds what
// fits and LogContinuationPage must follow. `info` is used on the chain's first
// page only (links.prev == 0).
void LogEntryPage(page::PageView out, const LogLinks& links, const ChainInfo& info, page::PageId id,
               util::ByteView stored);

// Lays out the continuation page that holds `rest`, the tails of a run of
// oversized entries, one after another.
void LogContinuationPage(page::PageView out, const LogLinks& links, util::ByteView rest);

}  // namespace orvl::core
