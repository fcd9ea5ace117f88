/*
 * Loads, checks and edits one pinned index page at a time and builds chain walks on top of that. A
 * decoded head is kept beside the page bytes, and a change to the count or the next link writes
 * both, so later calls on the same object need no second decode. Both walks load a page, pass it
 * to the callback and follow its next link; the editing walk also releases each page before going
 * on. Adding a page stores it first and only then links it from the old last page.
 */
#include "DB/core/index/chain_page.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_set>

namespace orvl::index {

using page::IndexHead;
using page::kPageSize;

// ref_ is declared before head_ and so is initialised first; the head is decoded from bytes that
// ref_ already holds.
ChainPage::ChainPage(page::PageRef ref) : ref_(std::move(ref)), head_(IndexHead::Decode(ref_.bytes())) {}

util::Status ChainPage::Check(page::PageId id) const {
  const IndexHead& hd = head_;
  // The product is taken in 64 bits, so a huge count cannot wrap round to a matching size. Three
  // entries of 20 bytes need a use size of 32 + 60 = 92.
  const bool ok = hd.hdr.type == static_cast<std::uint8_t>(page::PageType::kIndex) &&
                  hd.index_type == static_cast<std::uint8_t>(page::IndexType::kNone) && hd.hdr.page_id == id &&
                  hd.entry_len != 0 && hd.EntriesFit() &&
                  hd.hdr.use_size == kChainEntriesOffset + static_cast<std::uint64_t>(hd.count) * hd.entry_len;
  if (!ok) return util::Status::Error(ErrBadChainPage, std::string(ErrBadChainPage.message) + " " + std::to_string(id));
  return util::Status();
}

util::Result<ChainPage> ChainPage::Load(page::HandleDb* h, page::PageId id) {
  util::Result<page::PageRef> ref = h->Pin(id);
  if (!ref.ok()) return ref.status();
  ChainPage p(std::move(*ref));
  ORVL_RETURN_IF_ERROR(p.Check(id));
  return p;
}

ChainPage ChainPage::NewWithEntry(page::HandleDb* h, page::PageId id, util::ByteView entry) {
  page::PageRef ref = h->PinNew(id);
  page::PageView buf = ref.MarkDirty();
  IndexHead hd;
  hd.hdr.type = static_cast<std::uint8_t>(page::PageType::kIndex);
  hd.hdr.page_id = id;
  // The entry's size becomes the page's entry length. REQUIRES: at least 1 byte, since Check
  // refuses 0, and no more than the page holds after the head.
  hd.hdr.use_size = static_cast<std::uint32_t>(kChainEntriesOffset + entry.size());
  hd.index_type = static_cast<std::uint8_t>(page::IndexType::kNone);
  hd.entry_len = static_cast<std::uint16_t>(entry.size());
  hd.count = 1;
  hd.is_leaf = true;
  hd.Encode(buf);
  std::copy(entry.begin(), entry.end(), buf.begin() + kChainEntriesOffset);
  return ChainPage(std::move(ref));
}

util::ByteView ChainPage::Entries() const {
  return util::ByteView(Image()).subspan(kChainEntriesOffset, std::size_t{head_.count} * head_.entry_len);
}
util::MutableByteView ChainPage::MutableEntries() {
  return util::MutableByteView(Page()).subspan(kChainEntriesOffset, std::size_t{head_.count} * head_.entry_len);
}
util::ByteView ChainPage::Entry(std::uint32_t i) const {
  return util::ByteView(Image()).subspan(kChainEntriesOffset + std::size_t{i} * head_.entry_len, head_.entry_len);
}
util::MutableByteView ChainPage::MutableEntry(std::uint32_t i) {
  return util::MutableByteView(Page()).subspan(kChainEntriesOffset + std::size_t{i} * head_.entry_len,
                                               head_.entry_len);
}

void ChainPage::SetCount(std::uint32_t count) {
  // Head and page bytes change together: Check, at the next Load, refuses a use size that does not
  // match the count.
  head_.count = count;
  head_.hdr.use_size = static_cast<std::uint32_t>(kChainEntriesOffset + std::size_t{count} * head_.entry_len);
  util::StoreU32LE(Page(), IndexHead::kCountOffset, head_.count);
  util::StoreU32LE(Page(), page::PageHdr::kUseSizeOffset, head_.hdr.use_size);
}

void ChainPage::InsertAt(std::uint32_t pos, util::ByteView entry) {
  const std::size_t el = head_.entry_len;
  std::uint8_t* base = Page().data() + kChainEntriesOffset;
  // With 20-byte entries, count 3 and pos 1, bytes 20 to 59 move to 40 to 79. The ranges overlap,
  // hence memmove; pos equal to the count moves nothing.
  std::memmove(base + (pos + 1) * el, base + pos * el, (head_.count - pos) * el);
  const std::size_t n = std::min(el, entry.size());
  std::memcpy(base + pos * el, entry.data(), n);
  std::memset(base + pos * el + n, 0, el - n);
  SetCount(head_.count + 1);
}

void ChainPage::RemoveAt(std::uint32_t pos) {
  const std::size_t el = head_.entry_len;
  std::uint8_t* base = Page().data() + kChainEntriesOffset;
  // REQUIRES: pos < Count(), or the unsigned length wraps. Count 3 and pos 0 move two entries
  // down, and the third slot is then zeroed.
  std::memmove(base + pos * el, base + (pos + 1) * el, (head_.count - pos - 1) * el);
  std::memset(base + (head_.count - 1) * el, 0, el);
  SetCount(head_.count - 1);
}

void ChainPage::SetNext(page::PageId next) {
  head_.hdr.next_page = next;
  util::StoreU32LE(Page(), page::PageHdr::kNextPageOffset, next);
}

namespace {

util::Status Loops(page::PageId id) {
  return util::Status::Error(ErrBadChainPage,
                             std::string(ErrBadChainPage.message) + ": chain loops at page " + std::to_string(id));
}

}  // namespace

util::Status WalkChain(page::HandleDb* h, page::PageId entry_page,
                       const std::function<bool(const ChainPage&, std::size_t)>& fn) {
  std::unordered_set<page::PageId> seen;
  std::size_t pos = 0;
  for (page::PageId id = entry_page; id != 0; ++pos) {
    // Tested before the load, so a chain 4, 7, 4 ends with an error without visiting page 4 twice.
    if (!seen.insert(id).second) return Loops(id);
    util::Result<ChainPage> p = ChainPage::Load(h, id);
    if (!p.ok()) return p.status();
    if (!fn(*p, pos)) return util::Status();
    id = p->Next();
  }
  return util::Status();
}

util::Status EditChain(page::HandleDb* h, page::PageId entry_page,
                       const std::function<bool(ChainPage&, std::size_t)>& fn) {
  std::unordered_set<page::PageId> seen;
  std::size_t pos = 0;
  for (page::PageId id = entry_page; id != 0; ++pos) {
    if (!seen.insert(id).second) return Loops(id);
    util::Result<ChainPage> p = ChainPage::Load(h, id);
    if (!p.ok()) return p.status();
    const bool more = fn(*p, pos);
    // Read now because the page must not be used once released.
    const page::PageId next = p->Next();
    // A changed page is stored before the next one is read.
    ORVL_RETURN_IF_ERROR(p->Release());
    // Tested after the release, so a failed store is reported even when the callback wanted to
    // stop.
    if (!more) return util::Status();
    id = next;
  }
  return util::Status();
}

util::Result<page::PageId> WriteToNewIndexPage(page::HandleDb* h, page::PageId* entry_page, util::ByteView entry,
                                               page::PageId last_page) {
  const bool linked = *entry_page != 0;
  if (linked) {
    // Only read, so that a failed read leaves everything untouched; the pin
    // ends before the new page is taken.
    util::Result<ChainPage> last = ChainPage::Load(h, last_page);
    if (!last.ok()) return last.status();
  }
  const page::PageId id = h->NewPage();
  ChainPage fresh = ChainPage::NewWithEntry(h, id, entry);
  // The new page reaches the handle before any link names it.
  ORVL_RETURN_IF_ERROR(fresh.Release());
  if (linked) {
    // Loaded again, as the first pin ended with its block.
    util::Result<ChainPage> last = ChainPage::Load(h, last_page);
    if (!last.ok()) return last.status();
    last->SetNext(id);
    ORVL_RETURN_IF_ERROR(last->Release());
  } else {
    *entry_page = id;
  }
  return id;
}

}  // namespace orvl::index
