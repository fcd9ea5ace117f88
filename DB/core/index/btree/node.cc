/*
 * Creates, checks and edits index pages in place, and splits a leaf in two. A loaded page must
 * pass Adopt before its entry length and count are copied into the node, and offsets are then
 * computed from those copies. Each edit that changes the number of entries goes through SetCount,
 * which keeps copy and page header in step. Valid positions and room in the page are up to the
 * caller.
 */
#include "DB/core/index/btree/node.h"

#include <algorithm>
#include <cstring>

namespace orvl::btree {

BtNode BtNode::btNew(page::HandleDb* handle, bool is_leaf, std::uint16_t entry_len, page::IndexType type) {
  return btNewAt(handle, handle->NewPage(), is_leaf, entry_len, type);
}

BtNode BtNode::btNewAt(page::HandleDb* handle, page::PageId pid, bool is_leaf, std::uint16_t entry_len,
                       page::IndexType type) {
  BtNode n(handle->PinNew(pid));
  n.id_ = pid;
  n.entry_len_ = entry_len;
  page::IndexHead head;
  head.hdr.type = static_cast<std::uint8_t>(page::PageType::kIndex);
  head.hdr.page_id = pid;
  head.hdr.use_size = page::IndexHead::kSize;
  head.index_type = static_cast<std::uint8_t>(type);
  head.entry_len = entry_len;
  head.is_leaf = is_leaf;
  head.Encode(n.MutPage());
  return n;
}

std::optional<BtNode> BtNode::Load(page::HandleDb* handle, page::PageId pid, std::uint16_t want_entry_len,
                                   std::uint16_t min_entry_len) {
  std::optional<BtNode> n(std::in_place);
  if (!LoadInto(handle, *n, pid, want_entry_len, min_entry_len)) n.reset();
  return n;
}

bool BtNode::LoadInto(page::HandleDb* handle, BtNode& node, page::PageId pid, std::uint16_t want_entry_len,
                      std::uint16_t min_entry_len) {
  (void)node.Release();
  // The old page is already released, so even id 0 leaves the node holding nothing.
  if (pid == 0) return false;
  util::Result<page::PageRef> ref = handle->Pin(pid);
  if (!ref.ok()) return false;
  node.ref_ = std::move(*ref);
  if (node.Adopt(pid, want_entry_len, min_entry_len)) return true;
  (void)node.Release();
  return false;
}

// Sets the members only once every check has passed, since Off and count() rely on them from then
// on.
bool BtNode::Adopt(page::PageId pid, std::uint16_t want_entry_len, std::uint16_t min_entry_len) {
  const page::IndexHead head = page::IndexHead::Decode(Page());
  if (head.hdr.page_id != pid || !head.EntriesFit() || head.entry_len < min_entry_len) return false;
  if (want_entry_len != 0 && head.entry_len != want_entry_len) return false;
  id_ = pid;
  entry_len_ = head.entry_len;
  count_ = head.count;
  return true;
}

void BtNode::SetCount(std::uint32_t n) {
  // Set first because useSize() computes from it: 3 entries of 12 bytes give 32 + 3 * 12 = 68.
  count_ = n;
  util::StoreU32LE(MutPage(), page::IndexHead::kCountOffset, n);
  util::StoreU32LE(MutPage(), page::PageHdr::kUseSizeOffset, useSize());
}

void BtNode::btInsEntry(util::ByteView entry, std::uint32_t pos) {
  std::uint8_t* base = MutPage().data();
  // With 5 entries and pos 2, entries 2 to 4 move up one slot; the ranges overlap, hence memmove.
  std::memmove(base + Off(pos + 1), base + Off(pos), std::size_t{count_ - pos} * entry_len_);
  const std::size_t n = std::min<std::size_t>(entry.size(), entry_len_);
  std::memcpy(base + Off(pos), entry.data(), n);
  // Zero-fills the slot after a short entry, which would otherwise keep bytes of the entry that
  // lay there.
  std::memset(base + Off(pos) + n, 0, entry_len_ - n);
  SetCount(count_ + 1);
}

void BtNode::btRmEntry(std::uint32_t pos) {
  std::uint8_t* base = MutPage().data();
  // Removing the last entry moves zero bytes.
  std::memmove(base + Off(pos), base + Off(pos + 1), std::size_t{count_ - pos - 1} * entry_len_);
  SetCount(count_ - 1);
}

void BtNode::SetEntries(util::ByteView entries, std::uint32_t n) {
  // The source may be this very page: RemoveEntriesNaming compacts a leaf and passes its own
  // Entries(0) back.
  std::memmove(MutPage().data() + Off(0), entries.data(), std::size_t{n} * entry_len_);
  SetCount(n);
}

void BtNode::AppendEntries(util::ByteView entries, std::uint32_t n) {
  std::memmove(MutPage().data() + Off(count_), entries.data(), std::size_t{n} * entry_len_);
  SetCount(count_ + n);
}

void BtNode::MakeEmptyLeaf() {
  SetCount(0);
  MutPage()[page::IndexHead::kIsLeafOffset] = 1;
  setPrePage(0);
  setNextPage(0);
}

util::Bytes btWithEntry(const BtNode& leaf, util::ByteView entry, std::uint32_t pos) {
  const util::ByteView all = leaf.Entries(0);
  const std::size_t cut = std::size_t{pos} * leaf.entryLen();
  util::Bytes seq;
  seq.reserve(all.size() + leaf.entryLen());
  seq.insert(seq.end(), all.begin(), all.begin() + cut);
  seq.insert(seq.end(), entry.begin(), entry.begin() + std::min<std::size_t>(entry.size(), leaf.entryLen()));
  // Pads a short entry: at pos 2 with 12-byte entries, an 8-byte entry brings seq to 32 bytes and
  // this to 36.
  seq.resize(cut + leaf.entryLen(), 0);
  seq.insert(seq.end(), all.begin() + cut, all.end());
  return seq;
}

BtNode btSplitLeafAt(page::HandleDb* handle, BtNode& leaf, util::ByteView seq, std::uint32_t total, std::uint32_t mid,
                     page::IndexType type) {
  const std::uint16_t el = leaf.entryLen();
  // The old leaf is changed before the new one is made, so the pages turn
  // dirty in the order a save of each would make them.
  const page::PageId right = handle->NewPage();
  // Read before setNextPage overwrites the link, or the rest of the chain would be lost.
  const page::PageId after_id = leaf.nextPage();
  leaf.setNextPage(right);
  leaf.SetEntries(seq, mid);
  BtNode r = BtNode::btNewAt(handle, right, /*is_leaf=*/true, el, type);
  // With total 5 and mid 2, entries 2 to 4 go right.
  r.SetEntries(seq.subspan(std::size_t{mid} * el), total - mid);
  r.setNextPage(after_id);
  r.setPrePage(leaf.pageID());
  if (std::optional<BtNode> after = after_id == 0 ? std::nullopt : btLoad(handle, after_id, el, el)) {
    after->setPrePage(right);
  }
  return r;
}

}  // namespace orvl::btree
