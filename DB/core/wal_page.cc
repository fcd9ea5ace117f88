/*
 * Lays out log pages in a buffer the caller owns and writes to disk. StoredLength decides how much
 * of an image is logged, LogEntryPage puts it behind an entry header, and the caller gathers what
 * did not fit for LogContinuationPage.
 */
#include "DB/core/wal_page.h"

#include <zlib.h>

#include <algorithm>

namespace orvl::core {

// A use size of 100 in a 16384-byte image keeps 100 bytes; 0 or 20000 keeps all 16384.
std::size_t StoredLength(page::PageId id, util::ByteView image) {
  std::size_t n = image.size();
  if (image.size() >= page::PageHdr::kSize) {
    const std::uint32_t use = util::LoadU32LE(image, page::PageHdr::kUseSizeOffset);
    if (use != 0 && use < n) n = use;
  }
  if (id == 0) n = std::max(n, std::min(image.size(), HeaderPage::kSize));
  return n;
}

std::uint32_t Crc32(util::ByteView data) {
  return static_cast<std::uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), data.data(), static_cast<uInt>(data.size())));
}

page::PageBuf MarshalHeader(const HeaderPage& h) {
  page::PageBuf out{};
  const HeaderPage::Image img = h.Encode();
  std::copy(img.begin(), img.end(), out.begin());
  return out;
}

namespace {
void LogHeader(page::PageView out, const LogLinks& links, std::size_t use_size) {
  page::PageHdr hdr;
  hdr.type = LogPage::kType;
  hdr.page_id = links.self;
  hdr.pre_page = links.prev;
  hdr.use_size = static_cast<std::uint32_t>(use_size);
  hdr.Encode(out);
}
}  // namespace

void LogEntryPage(page::PageView out, const LogLinks& links, const ChainInfo& info, page::PageId id,
               util::ByteView stored) {
  // This clears the committed flag too, so a caller must set it after the call.
  std::fill(out.begin(), out.end(), 0);
  const bool first = links.prev == 0;
  const std::size_t off = LogPage::EntryOffset(first);
  LogHeader(out, links, off + LogPage::kEntryHeaderSize + stored.size());
  if (first) {
    util::StoreU64LE(out, LogPage::kTxnIdOffset, info.txn_id);
    util::StoreU32LE(out, LogPage::kEntryTotalOffset, info.entry_total);
  }
  util::StoreU32LE(out, LogPage::NextLinkOffset(first), links.next);
  util::StoreU16LE(out, LogPage::CountOffset(first), 1);
  util::StoreU32LE(out, off + LogPage::kEntryIdOffset, id);
  util::StoreU32LE(out, off + LogPage::kEntryLenOffset, static_cast<std::uint32_t>(stored.size()));
  // The checksum covers all of stored, so an oversized entry can be checked only once its tail is
  // rejoined.
  util::StoreU32LE(out, off + LogPage::kEntryCrcOffset, Crc32(stored));
  const std::size_t fits = std::min(stored.size(), LogPage::Room(first));
  std::copy_n(stored.begin(), fits, out.begin() + off + LogPage::kEntryHeaderSize);
}

void LogContinuationPage(page::PageView out, const LogLinks& links, util::ByteView rest) {
  std::fill(out.begin(), out.end(), 0);
  LogHeader(out, links, LogPage::kEntryOffset + rest.size());
  util::StoreU32LE(out, LogPage::kNextOffset, links.next);
  // While tails are pending, ChainReader takes a zero count as the sign of a continuation page.
  util::StoreU16LE(out, LogPage::kCountOffset, 0);
  // The copy needs rest to be at most 16358 bytes (16384 - 26); PlanChain ends a run before it
  // passes 16346.
  std::copy(rest.begin(), rest.end(), out.begin() + LogPage::kEntryOffset);
}

}  // namespace orvl::core
