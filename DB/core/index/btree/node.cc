#include "DB/core/index/btree/node.h"

#include <algorithm>
#include <cstring>

namespace orvl::btree {

// Every user fills the buffer first: btNew zeroes it, Reload reads a page.
BtNode::BtNode() : buf_(page::NewPageBuf(page::PageFill::kAny)), data_(buf_->data()) {}

BtNode BtNode::btNew(page::HandleDb* handle, bool is_leaf, std::uint16_t entry_len, page::IndexType type) {
  BtNode n;
  std::fill(n.data_, n.data_ + page::kPageSize, 0);
  n.id_ = handle->NewPage();
  n.entry_len_ = entry_len;
  page::IndexHead head;
  head.hdr.type = static_cast<std::uint8_t>(page::PageType::kIndex);
  head.hdr.page_id = n.id_;
  head.hdr.use_size = page::IndexHead::kSize;
  head.index_type = static_cast<std::uint8_t>(type);
  head.entry_len = entry_len;
  head.is_leaf = is_leaf;
  head.Encode(n.MutPage());
  return n;
}

bool BtNode::Reload(page::HandleDb* handle, page::PageId pid, std::uint16_t want_entry_len,
                    std::uint16_t min_entry_len) {
  if (pid == 0 || !handle->ReadPage(pid, MutPage()).ok()) return false;
  return Adopt(pid, want_entry_len, min_entry_len);
}

std::optional<BtNode> BtNode::Borrow(page::PageId pid, page::ConstPageView page, std::uint16_t want_entry_len,
                                     std::uint16_t min_entry_len) {
  // Only the reading members use the pointer of a borrowed node.
  BtNode n(const_cast<std::uint8_t*>(page.data()));
  if (pid == 0 || !n.Adopt(pid, want_entry_len, min_entry_len)) return std::nullopt;
  return n;
}

std::optional<BtNode> BtNode::Lend(page::PageId pid, page::PageView page, std::uint16_t want_entry_len,
                                   std::uint16_t min_entry_len) {
  BtNode n(page.data());
  if (pid == 0 || !n.Adopt(pid, want_entry_len, min_entry_len)) return std::nullopt;
  return n;
}

void BtNode::CopyFrom(const BtNode& other) {
  if (!buf_) buf_ = page::NewPageBuf(page::PageFill::kAny);
  data_ = buf_->data();
  std::copy(other.data_, other.data_ + page::kPageSize, data_);
  id_ = other.id_;
  entry_len_ = other.entry_len_;
  count_ = other.count_;
}

bool BtNode::Adopt(page::PageId pid, std::uint16_t want_entry_len, std::uint16_t min_entry_len) {
  const page::IndexHead head = page::IndexHead::Decode(Page());
  if (head.hdr.page_id != pid || !head.EntriesFit() || head.entry_len < min_entry_len) return false;
  if (want_entry_len != 0 && head.entry_len != want_entry_len) return false;
  id_ = pid;
  entry_len_ = head.entry_len;
  count_ = head.count;
  return true;
}

std::optional<BtNode> btLoad(page::HandleDb* handle, page::PageId pid, std::uint16_t want_entry_len,
                             std::uint16_t min_entry_len) {
  BtNode n;
  if (!n.Reload(handle, pid, want_entry_len, min_entry_len)) return std::nullopt;
  return n;
}

util::Status BtNode::btSave(page::HandleDb* handle) const { return handle->SavePage(id_, Page()); }

void BtNode::SetCount(std::uint32_t n) {
  count_ = n;
  util::StoreU32LE(MutPage(), page::IndexHead::kCountOffset, n);
  util::StoreU32LE(MutPage(), page::PageHdr::kUseSizeOffset, useSize());
}

void BtNode::btInsEntry(util::ByteView entry, std::uint32_t pos) {
  std::uint8_t* base = data_;
  std::memmove(base + Off(pos + 1), base + Off(pos), std::size_t{count_ - pos} * entry_len_);
  const std::size_t n = std::min<std::size_t>(entry.size(), entry_len_);
  std::memcpy(base + Off(pos), entry.data(), n);
  std::memset(base + Off(pos) + n, 0, entry_len_ - n);
  SetCount(count_ + 1);
}

void BtNode::btRmEntry(std::uint32_t pos) {
  std::uint8_t* base = data_;
  std::memmove(base + Off(pos), base + Off(pos + 1), std::size_t{count_ - pos - 1} * entry_len_);
  SetCount(count_ - 1);
}

void BtNode::SetEntries(util::ByteView entries, std::uint32_t n) {
  std::memmove(data_ + Off(0), entries.data(), std::size_t{n} * entry_len_);
  SetCount(n);
}

void BtNode::AppendEntries(util::ByteView entries, std::uint32_t n) {
  std::memmove(data_ + Off(count_), entries.data(), std::size_t{n} * entry_len_);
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
  seq.resize(cut + leaf.entryLen(), 0);
  seq.insert(seq.end(), all.begin() + cut, all.end());
  return seq;
}

BtNode btSplitLeafAt(page::HandleDb* handle, BtNode& leaf, util::ByteView seq, std::uint32_t total, std::uint32_t mid,
                     page::IndexType type) {
  const std::uint16_t el = leaf.entryLen();
  BtNode r = BtNode::btNew(handle, /*is_leaf=*/true, el, type);
  r.SetEntries(seq.subspan(std::size_t{mid} * el), total - mid);
  r.setNextPage(leaf.nextPage());
  r.setPrePage(leaf.pageID());
  leaf.setNextPage(r.pageID());
  leaf.SetEntries(seq, mid);
  (void)leaf.btSave(handle);
  (void)r.btSave(handle);
  BtNode after;
  if (r.nextPage() != 0 && after.Reload(handle, r.nextPage(), el, el)) {
    after.setPrePage(r.pageID());
    (void)after.btSave(handle);
  }
  return r;
}

}  // namespace orvl::btree
