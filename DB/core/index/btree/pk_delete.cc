// Deletion with merging and borrowing, and the fallback scans.
#include "DB/core/index/btree/pk_delete.h"

#include <unordered_set>

#include "DB/core/index/btree/pk_internal.h"
#include "DB/core/index/datapage/data_page.h"

namespace orvl::btree {

namespace {

constexpr std::uint32_t kEl = kPKEntryLen;

// Loads a sibling leaf of the same tree.
bool LoadLeaf(page::HandleDb* handle, BtNode& n, page::PageId pid) { return pkLoad(handle, n, pid) && n.isLeaf(); }

// Sets the back link of the leaf after `left` to `left`.
void FixBackLink(page::HandleDb* handle, const BtNode& left) {
  BtNode after;
  if (left.nextPage() != 0 && LoadLeaf(handle, after, left.nextPage())) {
    after.setPrePage(left.pageID());
    (void)after.btSave(handle);
  }
}

// Moves every entry of `right` to the end of `left`, which takes over
// right's place in the leaf chain; saves `left` and the next back link.
void AbsorbRight(page::HandleDb* handle, BtNode& left, const BtNode& right) {
  left.AppendEntries(right.Entries(0), right.count());
  left.setNextPage(right.nextPage());
  (void)left.btSave(handle);
  FixBackLink(handle, left);
}

bool FitsTogether(const BtNode& a, const BtNode& b) {
  return (a.count() + b.count()) * kEl + page::IndexHead::kSize <= btSplitThreshold();
}

// A non-root leaf that lost an entry and still holds some: merges it with a
// neighbour when the two fit in one node.
void btTryMerge(page::HandleDb* handle, const std::vector<BtPathEntry>& path, BtNode& leaf) {
  BtNode parent;
  if (!pkLoad(handle, parent, path.back().nodePID) || parent.isLeaf()) return;
  std::uint32_t pos = 0;
  while (pos < parent.count() && parent.btPID(pos) != leaf.pageID()) ++pos;
  if (pos == parent.count()) return;
  BtNode sib;
  if (pos > 0 && LoadLeaf(handle, sib, parent.btPID(pos - 1)) && FitsTogether(sib, leaf)) {
    AbsorbRight(handle, sib, leaf);
    parent.btRmEntry(pos);
    (void)parent.btSave(handle);
    return;
  }
  if (pos + 1 < parent.count() && LoadLeaf(handle, sib, parent.btPID(pos + 1)) && FitsTogether(leaf, sib)) {
    AbsorbRight(handle, leaf, sib);
    parent.btRmEntry(pos + 1);
    (void)parent.btSave(handle);
  }
}

// Copies the first key of `n` into the key of the parent's entry `i`.
void SetSeparator(BtNode& parent, std::uint32_t i, const BtNode& n) {
  const util::ByteView k = n.btKey(0);
  std::copy(k.begin(), k.end(), parent.btEntryMut(i).begin());
}

// The child of `parent`'s entry `child_idx` is an empty leaf: borrows an
// entry from a sibling, or merges it with one. The caller saves `parent`.
void btHandleUnderflow(page::HandleDb* handle, BtNode& parent, std::uint32_t child_idx) {
  BtNode child, sib;
  if (!LoadLeaf(handle, child, parent.btPID(child_idx))) return;
  if (child_idx > 0 && LoadLeaf(handle, sib, parent.btPID(child_idx - 1)) && sib.count() > 1) {
    child.btInsEntry(sib.btEntry(sib.count() - 1), 0);
    sib.btRmEntry(sib.count() - 1);
    SetSeparator(parent, child_idx, child);
    (void)sib.btSave(handle);
    (void)child.btSave(handle);
    return;
  }
  if (child_idx + 1 < parent.count() && LoadLeaf(handle, sib, parent.btPID(child_idx + 1)) && sib.count() > 1) {
    child.btInsEntry(sib.btEntry(0), 0);
    sib.btRmEntry(0);
    SetSeparator(parent, child_idx + 1, sib);
    (void)sib.btSave(handle);
    (void)child.btSave(handle);
    return;
  }
  // btMergeChildren: the right one of two neighbours joins the left one.
  std::uint32_t sep_idx;
  if (child_idx > 0) {
    sep_idx = child_idx - 1;
  } else if (child_idx + 1 < parent.count()) {
    sep_idx = child_idx;
  } else {
    return;  // an only child stays, empty
  }
  BtNode left, right;
  if (!LoadLeaf(handle, left, parent.btPID(sep_idx)) || !LoadLeaf(handle, right, parent.btPID(sep_idx + 1)) ||
      !FitsTogether(left, right)) {
    return;
  }
  AbsorbRight(handle, left, right);
  parent.btRmEntry(sep_idx + 1);
}

util::Result<page::PageId> btDeleteRec(page::HandleDb* handle, page::PageId pid, util::ByteView key,
                                       std::vector<BtPathEntry>& path) {
  BtNode node;
  if (path.size() > static_cast<std::size_t>(kMaxDepth) || !pkLoad(handle, node, pid)) return page::ErrNotFound;
  if (node.isLeaf()) {
    auto at = btLeafFind(node, key);
    if (!at) return page::ErrNotFound;
    const page::PageId dp = node.btPID(*at);
    node.btRmEntry(*at);
    (void)node.btSave(handle);
    if (!path.empty() && node.count() > 0) btTryMerge(handle, path, node);
    return dp;
  }
  if (node.count() == 0) return page::ErrNotFound;
  const std::uint32_t ci = btChildIdx(node, key);
  path.push_back({pid, static_cast<int>(ci)});
  auto dp = btDeleteRec(handle, node.btPID(ci), key, path);
  path.pop_back();
  if (!dp.ok()) return dp;
  if (!pkLoad(handle, node, pid) || node.isLeaf() || node.count() == 0) return util::Status(ErrReloadNodeFailed);
  const std::uint32_t ci2 = btChildIdx(node, key);
  BtNode child;
  if (pkLoad(handle, child, node.btPID(ci2)) && child.count() == 0) btHandleUnderflow(handle, node, ci2);
  (void)node.btSave(handle);
  return dp;
}

// Calls `try_page` for every data page that a leaf entry names, in leaf
// order, once each, until it gives a result (a change, or an error that ends
// the scan); nullopt means the page held no match. Pages that cannot be
// read are skipped.
template <typename TryPage>
util::Status WalkDataPages(page::HandleDb* handle, page::PageId root, TryPage&& try_page) {
  BtNode leaf;
  if (root == 0 || !pkDescend(handle, root, leaf, std::nullopt)) return page::ErrNotFound;
  std::unordered_set<page::PageId> tried;
  LeafChain chain(leaf.pageID());
  do {
    for (std::uint32_t i = 0; i < leaf.count(); ++i) {
      // A page that held no match holds none the next time either.
      if (!tried.insert(leaf.btPID(i)).second) continue;
      auto dp = datapage::DataPage::Load(handle, leaf.btPID(i));
      if (!dp.ok()) continue;
      if (std::optional<util::Status> s = try_page(*dp)) return *s;
    }
  } while (chain.Step(handle, leaf, leaf.nextPage()));
  return page::ErrNotFound;
}

// Saves a page where a row was marked, after removing the tree entry of
// `tree_key` when the page holds no live row any more.
util::Status FinishDelete(page::HandleDb* handle, page::PageId root, datapage::DataPage& dp,
                          util::ByteView tree_key) {
  if (dp.AllDeleted()) {
    auto removed = BTreePKDelete(handle, root, tree_key);
    if (!removed.ok()) return removed.status();
  }
  (void)dp.Save();
  return util::Status();
}

}  // namespace

util::Result<page::PageId> BTreePKDelete(page::HandleDb* handle, page::PageId root, util::ByteView key) {
  if (root == 0) return page::ErrNotFound;
  std::vector<BtPathEntry> path;
  return btDeleteRec(handle, root, key, path);
}

util::Status ScanAndDelete(page::HandleDb* handle, page::PageId root, util::ByteView index_key,
                           util::ByteView pk_key_be) {
  return WalkDataPages(handle, root, [&](datapage::DataPage& dp) -> std::optional<util::Status> {
    if (!dp.DeleteByIndexKey(index_key, datapage::kFirstFieldOffset) && !dp.DeleteByPK(pk_key_be)) {
      return std::nullopt;
    }
    return FinishDelete(handle, root, dp, index_key);
  });
}

util::Status ScanAndDeleteByPK(page::HandleDb* handle, page::PageId root, util::ByteView pk_key_be) {
  return WalkDataPages(handle, root, [&](datapage::DataPage& dp) -> std::optional<util::Status> {
    if (!dp.DeleteByPK(pk_key_be)) return std::nullopt;
    return FinishDelete(handle, root, dp, pk_key_be);
  });
}

util::Status ScanAndUpdate(page::HandleDb* handle, page::PageId root, util::ByteView pk_key_be,
                           util::ByteView store_row_data) {
  return WalkDataPages(handle, root, [&](datapage::DataPage& dp) -> std::optional<util::Status> {
    // Every failure, a row too long for its place included, moves on.
    if (!dp.UpdateByPK(pk_key_be, store_row_data).ok()) return std::nullopt;
    return util::Status();
  });
}

}  // namespace orvl::btree
