// The in-memory B+ tree node shared by the primary and the secondary tree,
// the record of one descent step, and the split limit of both trees.
//
// A node is one index page (page type 5): a 32-byte IndexHead, then Count
// fixed-length entries of EntryLen bytes from byte 32, with no gaps. The last
// four bytes of every internal entry (and of every primary leaf entry) are a
// big-endian page id. A BtNode holds its page pinned (page_ref.h) and reads
// it where the page handle keeps it; the first change marks the page dirty
// and changes it there, header included (UseSize always follows Count), and
// a changed node is stored when it lets go of the page: at the end of its
// life, or through Release.
//
// A node read from the file is checked before it is used: a page whose
// entries would not fit in the page, whose entry length is unusable for the
// tree, or whose PageID is not the id it was read under is treated as
// unreadable, so a damaged file can end an operation but never make it read
// or write outside a page or save under a wild id. Not thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "DB/core/page/handle_db.h"
#include "DB/core/page/page_ref.h"
#include "DB/core/util/bytes.h"

namespace orvl::btree {

// The percentage of a page that a node may fill. Nothing changes it.
inline constexpr int kBTreeFillFactor = 100;

// The byte size a node may reach before it splits.
constexpr std::uint32_t btSplitThreshold() {
  const int pct = kBTreeFillFactor < 50 ? 50 : (kBTreeFillFactor > 100 ? 100 : kBTreeFillFactor);
  return static_cast<std::uint32_t>(pct * page::kPageSize / 100);
}

// Deeper than any tree a file can hold; a descent that goes further follows
// a cycle in a damaged file.
inline constexpr int kMaxDepth = 64;

// One internal node passed on the way down: its id and the entry followed.
struct BtPathEntry {
  page::PageId nodePID = 0;
  int childIdx = 0;
};

// A descent path held in place, for the insertions that record one per row:
// a descent stops before it passes kMaxDepth internal nodes.
class BtPath {
 public:
  void push_back(BtPathEntry e) {
    if (n_ < kMaxDepth) steps_[n_++] = Step{e.nodePID, e.childIdx};
  }
  void pop_back() { --n_; }
  BtPathEntry back() const { return BtPathEntry{steps_[n_ - 1].pid, steps_[n_ - 1].ci}; }
  bool empty() const { return n_ == 0; }

 private:
  // Left unset until pushed: a path is made on every insertion, and
  // clearing all its steps would cost more than the descent records.
  struct Step {
    page::PageId pid;
    int ci;
  };
  std::array<Step, kMaxDepth> steps_;
  int n_ = 0;
};

// For a descent that records no path.
inline constexpr BtPath* kNoPath = nullptr;

class BtNode {
 public:
  // A fresh, zeroed node with a new page id from `handle`, stored when it
  // is released.
  static BtNode btNew(page::HandleDb* handle, bool is_leaf, std::uint16_t entry_len, page::IndexType type);
  // The same for page `pid`, just taken from the handle's NewPage.
  static BtNode btNewAt(page::HandleDb* handle, page::PageId pid, bool is_leaf, std::uint16_t entry_len,
                        page::IndexType type);

  // Pins node `pid` and checks it as the header above says; nullopt for
  // page id 0, a read error, or a page that fails the checks.
  // `want_entry_len` 0 accepts any entry length of at least `min_entry_len`.
  static std::optional<BtNode> Load(page::HandleDb* handle, page::PageId pid, std::uint16_t want_entry_len,
                                    std::uint16_t min_entry_len);
  // Load into `node`, which lets go of the page it held first; false, with
  // `node` holding nothing, when Load would give nullopt. For the descents,
  // which pin a node at every level.
  static bool LoadInto(page::HandleDb* handle, BtNode& node, page::PageId pid, std::uint16_t want_entry_len,
                       std::uint16_t min_entry_len);

  // A node that holds no page, for a load to fill.
  BtNode() = default;

  BtNode(BtNode&&) = default;
  BtNode& operator=(BtNode&&) = default;
  BtNode(const BtNode&) = delete;
  BtNode& operator=(const BtNode&) = delete;

  // Whether the node holds a page.
  bool held() const { return ref_.held(); }
  // Marks the node to be stored when released, changed or not: for a node
  // that is written again as it is.
  void MarkDirty() { (void)MutPage(); }
  // Lets go of the page now; a changed node is stored as a whole page (the dirty-page threshold included)
  // (it may run a commit before returning), and the answer is the store's.
  // The node holds nothing afterwards; one that held nothing answers ok.
  util::Status Release() { return ref_.held() ? ref_.Release() : util::Status(); }

  page::PageId pageID() const { return id_; }
  // The whole page as the node shows it.
  page::ConstPageView Image() const { return Page(); }
  bool isLeaf() const { return Page()[page::IndexHead::kIsLeafOffset] == 1; }
  std::uint16_t entryLen() const { return entry_len_; }
  std::uint32_t count() const { return count_; }
  std::uint32_t useSize() const { return page::IndexHead::kSize + count_ * entry_len_; }

  page::PageId prePage() const { return util::LoadU32LE(Page(), page::PageHdr::kPrePageOffset); }
  page::PageId nextPage() const { return util::LoadU32LE(Page(), page::PageHdr::kNextPageOffset); }
  void setPrePage(page::PageId id) { util::StoreU32LE(MutPage(), page::PageHdr::kPrePageOffset, id); }
  void setNextPage(page::PageId id) { util::StoreU32LE(MutPage(), page::PageHdr::kNextPageOffset, id); }

  // The bytes of entry i (REQUIRES: i < count(), or i < capacity for writes).
  util::ByteView btEntry(std::uint32_t i) const { return {Page().data() + Off(i), entry_len_}; }
  util::MutableByteView btEntryMut(std::uint32_t i) { return {MutPage().data() + Off(i), entry_len_}; }
  // The entry's first EntryLen - 4 bytes: the key of a primary entry, the
  // routing key of a secondary internal entry.
  util::ByteView btKey(std::uint32_t i) const { return btEntry(i).first(entry_len_ - 4u); }
  // The page id in the entry's last four bytes.
  page::PageId btPID(std::uint32_t i) const { return util::LoadU32BE(Page(), Off(i) + entry_len_ - 4u); }
  void btSetPID(std::uint32_t i, page::PageId id) { util::StoreU32BE(MutPage(), Off(i) + entry_len_ - 4u, id); }

  // The entries i .. count()-1 as one span.
  util::ByteView Entries(std::uint32_t from) const {
    return {Page().data() + Off(from), (count_ - from) * std::size_t{entry_len_}};
  }

  // Entries that fit in the page at this entry length.
  std::uint32_t Capacity() const { return static_cast<std::uint32_t>(page::IndexHead::kEntryRoom / entry_len_); }

  // Opens a slot at `pos` and copies `entry` (at most EntryLen bytes) in.
  // REQUIRES: count() < Capacity(), pos <= count().
  void btInsEntry(util::ByteView entry, std::uint32_t pos);
  // Removes entry `pos`. REQUIRES: pos < count().
  void btRmEntry(std::uint32_t pos);
  // Replaces every entry with the `n` entries packed in `entries`.
  // REQUIRES: n <= Capacity().
  void SetEntries(util::ByteView entries, std::uint32_t n);
  // Appends the packed entries after the present ones.
  void AppendEntries(util::ByteView entries, std::uint32_t n);
  // Turns the node into a leaf without entries or links: what a root
  // becomes when its tree has lost every entry.
  void MakeEmptyLeaf();

 private:
  explicit BtNode(page::PageRef ref) : ref_(std::move(ref)) {}

  std::size_t Off(std::uint32_t i) const { return page::IndexHead::kSize + std::size_t{i} * entry_len_; }
  void SetCount(std::uint32_t n);
  // Takes the pinned page as page `pid` after Load's checks.
  bool Adopt(page::PageId pid, std::uint16_t want_entry_len, std::uint16_t min_entry_len);
  // The node's page to read, and to change: marked dirty on first use, so
  // only what changes the node calls it.
  page::ConstPageView Page() const { return ref_.bytes(); }
  page::PageView MutPage() { return ref_.MarkDirty(); }

  page::PageRef ref_;
  page::PageId id_ = 0;
  std::uint16_t entry_len_ = 0;
  std::uint32_t count_ = 0;
};

// BtNode::Load.
inline std::optional<BtNode> btLoad(page::HandleDb* handle, page::PageId pid, std::uint16_t want_entry_len,
                                    std::uint16_t min_entry_len) {
  return BtNode::Load(handle, pid, want_entry_len, min_entry_len);
}

// BtNode::Load into `node`, which lets go of the page it held first; false,
// with `node` holding nothing, when the load gives no node.
inline bool btLoadInto(page::HandleDb* handle, BtNode& node, page::PageId pid, std::uint16_t want_entry_len,
                       std::uint16_t min_entry_len) {
  return BtNode::LoadInto(handle, node, pid, want_entry_len, min_entry_len);
}

// The entries of `leaf` with `entry` inserted at `pos`, packed.
util::Bytes btWithEntry(const BtNode& leaf, util::ByteView entry, std::uint32_t pos);

// Splits a leaf: `leaf` keeps the first `mid` of the `total` packed entries
// in `seq`, a new leaf takes the rest and is linked after it. Changes both
// halves, then the back link of the leaf that follows (left as it was when
// that leaf cannot be read), which is stored at once. Returns the new leaf.
BtNode btSplitLeafAt(page::HandleDb* handle, BtNode& leaf, util::ByteView seq, std::uint32_t total, std::uint32_t mid,
                     page::IndexType type);

// Loads `root` and follows the entry that `choose(node)` names in every
// internal node down to a leaf, recording each step in `path` when one is
// given. Nodes below the root must have the root's entry length. False when
// a node cannot be read, an internal node has no entries or `choose` names
// none, or the descent goes deeper than kMaxDepth.
//
// Each internal node is let go of once its child is chosen; the leaf is
// handed to `at_leaf`, whose answer is the descent's.
template <typename Choose, typename Path, typename AtLeaf>
bool btDescendTo(page::HandleDb* handle, page::PageId root, std::uint16_t want_entry_len,
                 std::uint16_t min_entry_len, Choose&& choose, Path* path, AtLeaf&& at_leaf) {
  page::PageId pid = root;
  BtNode n;
  for (int depth = 0;; ++depth) {
    if (!BtNode::LoadInto(handle, n, pid, want_entry_len, min_entry_len)) return false;
    if (n.isLeaf()) return at_leaf(n);
    if (depth >= kMaxDepth || n.count() == 0) return false;
    const std::uint32_t ci = choose(std::as_const(n));
    if (ci >= n.count()) return false;
    if (path) path->push_back({pid, static_cast<int>(ci)});
    pid = n.btPID(ci);
    want_entry_len = min_entry_len = n.entryLen();
  }
}

// The descent that hands the leaf over in `node`.
template <typename Choose, typename Path = std::vector<BtPathEntry>>
bool btDescend(page::HandleDb* handle, page::PageId root, std::uint16_t want_entry_len, std::uint16_t min_entry_len,
               BtNode& node, Choose&& choose, Path* path = nullptr) {
  return btDescendTo(handle, root, want_entry_len, min_entry_len, std::forward<Choose>(choose), path,
                     [&](BtNode& leaf) {
                       node = std::move(leaf);
                       return true;
                     });
}

// Walks a leaf chain one link at a time, refusing to visit a leaf twice, so
// that a cycle of links in a damaged file ends the walk instead of hanging it.
class LeafChain {
 public:
  explicit LeafChain(page::PageId first) { seen_.insert(first); }
  // Loads leaf `next` into `node`, letting go of the page `node` held;
  // false at link 0, at a node that cannot be read, is not a leaf or has
  // another entry length, or at a leaf already visited. Every end but link
  // 0 marks the chain broken.
  bool Step(page::HandleDb* handle, BtNode& node, page::PageId next) {
    const std::uint16_t el = node.entryLen();
    if (next == 0) return false;
    std::optional<BtNode> n;
    broken_ = !seen_.insert(next).second || !(n = btLoad(handle, next, el, el)) || !n->isLeaf();
    if (broken_) return false;
    node = std::move(*n);
    return true;
  }
  // The same step for a walk that keeps no node: leaf `next`, of entry
  // length `el`, is handed to `visit`.
  template <typename Visit>
  bool StepInPlace(page::HandleDb* handle, page::PageId next, std::uint16_t el, Visit&& visit) {
    if (next == 0) return false;
    std::optional<BtNode> n;
    broken_ = !seen_.insert(next).second || !(n = btLoad(handle, next, el, el)) || !n->isLeaf();
    if (broken_) return false;
    visit(std::as_const(*n));
    return true;
  }
  // Whether the walk ended at a leaf it could not read or follow rather
  // than at the chain's end: what it yielded is only a part.
  bool broken() const { return broken_; }

 private:
  std::unordered_set<page::PageId> seen_;
  bool broken_ = false;
};

}  // namespace orvl::btree
