/*
 * Converts the header between its fields and its file image, and hands out and takes back page
 * ids. Encode and Decode share one set of offsets, so a field added to one must be added to the
 * other. Allocation pops the head of the free list, whose next link lies in that page's first four
 * bytes, and falls back to raising next_free_page; release pushes a page whose image links to the
 * old head.
 */
#include "DB/core/header_page.h"

#include <algorithm>
#include <chrono>
#include <string>

namespace orvl::core {

using util::LoadU32LE;
using util::LoadU64LE;
using util::StoreU32LE;
using util::StoreU64LE;

namespace {
std::int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
}  // namespace

util::Result<HeaderPage> HeaderPage::NewHeader(std::string_view description) {
  // The limit counts bytes, not characters. A description of exactly 512 bytes is accepted and
  // leaves no zero byte after it.
  if (description.size() > kCommentSize) {
    return util::Status::Error("描述字符串长度 " + std::to_string(description.size()) + " 超过最大限制 " +
                               std::to_string(kCommentSize));
  }
  HeaderPage h;
  h.create_time = NowNanos();
  h.modify_time = NowNanos();
  std::copy(description.begin(), description.end(), h.comment.begin());
  return h;
}

HeaderPage HeaderPage::Decode(util::ByteView b) {
  HeaderPage h;
  std::copy_n(b.begin() + kMagicOffset, h.magic.size(), h.magic.begin());
  h.version = LoadU32LE(b, kVersionOffset);
  h.page_size = LoadU32LE(b, kPageSizeOffset);
  h.next_free_page = LoadU32LE(b, kNextFreePageOffset);
  h.table_page = LoadU32LE(b, kTablePageOffset);
  h.table_count = LoadU32LE(b, kTableCountOffset);
  h.create_time = static_cast<std::int64_t>(LoadU64LE(b, kCreateTimeOffset));
  h.modify_time = static_cast<std::int64_t>(LoadU64LE(b, kModifyTimeOffset));
  h.free_page_start = LoadU32LE(b, kFreePageStartOffset);
  h.free_page_count = LoadU32LE(b, kFreePageCountOffset);
  h.global_flags = LoadU64LE(b, kGlobalFlagsOffset);
  h.first_wal_page = LoadU32LE(b, kFirstWalPageOffset);
  h.last_wal_page = LoadU32LE(b, kLastWalPageOffset);
  h.next_txn_id = LoadU64LE(b, kNextTxnIdOffset);
  std::copy_n(b.begin() + kExtConfigOffset, kExtConfigSize, h.ext_config.begin());
  std::copy_n(b.begin() + kCommentOffset, kCommentSize, h.comment.begin());
  return h;
}

bool HeaderPage::IsThisFormat() const {
  // A default-constructed header supplies the expected magic, so it is spelled out in one place.
  const HeaderPage fresh;
  return magic == fresh.magic && page_size == page::kPageSize;
}

HeaderPage::Image HeaderPage::Encode() const {
  // Zeroing the image first is what makes the reserved bytes after the comment zero.
  Image b{};
  std::copy(magic.begin(), magic.end(), b.begin() + kMagicOffset);
  StoreU32LE(b, kVersionOffset, version);
  StoreU32LE(b, kPageSizeOffset, page_size);
  StoreU32LE(b, kNextFreePageOffset, next_free_page);
  StoreU32LE(b, kTablePageOffset, table_page);
  StoreU32LE(b, kTableCountOffset, table_count);
  StoreU64LE(b, kCreateTimeOffset, static_cast<std::uint64_t>(create_time));
  StoreU64LE(b, kModifyTimeOffset, static_cast<std::uint64_t>(modify_time));
  StoreU32LE(b, kFreePageStartOffset, free_page_start);
  StoreU32LE(b, kFreePageCountOffset, free_page_count);
  StoreU64LE(b, kGlobalFlagsOffset, global_flags);
  StoreU32LE(b, kFirstWalPageOffset, first_wal_page);
  StoreU32LE(b, kLastWalPageOffset, last_wal_page);
  StoreU64LE(b, kNextTxnIdOffset, next_txn_id);
  std::copy(ext_config.begin(), ext_config.end(), b.begin() + kExtConfigOffset);
  std::copy(comment.begin(), comment.end(), b.begin() + kCommentOffset);
  return b;
}

page::PageId HeaderPage::NewPageWithReader(const PageReader& read_disk) {
  if (free_page_start == 0) return next_free_page++;
  if (!IsAllocatable(free_page_start)) {
    // The head itself is out of range: a damaged header. Forget the list.
    free_page_start = 0;
    free_page_count = 0;
    return next_free_page++;
  }
  page::PageBuf buf{};
  // A failed read leaves the list as it was, so the next allocation tries the same head again.
  if (!read_disk(free_page_start, buf).ok()) return next_free_page++;

  const page::PageId popped = free_page_start;
  // The link is big-endian, unlike the header's fields. With the list 7, 5 and a count of 2,
  // popping 7 reads link 5 and leaves head 5, count 1; popping 5 reads link 0 and leaves both at
  // 0.
  const page::PageId link = util::LoadU32BE(buf, 0);
  // A link past the count the header keeps is a list longer than it can
  // be: a cycle or a duplicate somewhere behind it.
  if (link != 0 && (!IsAllocatable(link) || link == popped || free_page_count <= 1)) {
    // The popped page is still handed out; what lies behind it is given up. With head 7, count 1
    // and link 5, the caller gets 7 and the list is empty.
    free_page_start = 0;
    free_page_count = 0;
  } else {
    free_page_start = link;
    free_page_count = link == 0 ? 0 : (free_page_count > 0 ? free_page_count - 1 : 0);
  }
  return popped;
}

util::Status HeaderPage::RecyclePage(page::PageId id, const PageWriter& write_disk) {
  if (!IsAllocatable(id)) {
    return util::Status::Error("release of page " + std::to_string(id) + ": not an allocated page");
  }
  const page::PageBuf image = page::FreePageImage(free_page_start);
  // The image must be on the page before the head moves to it: a failed write returns here with
  // the list unchanged, where otherwise the head would name a page without a valid link.
  ORVL_RETURN_IF_ERROR(write_disk(id, image));
  free_page_start = id;
  ++free_page_count;
  return util::Status();
}

}  // namespace orvl::core
