#include "DB/core/index/btree/tree_shrink.h"

#include <optional>

namespace orvl::btree {

void ReleaseNode(page::HandleDb* handle, page::PageId pid) {
  if (pid != 0 && handle->CanFreePage()) handle->FreePage(pid);
}

void UnlinkLeaf(page::HandleDb* handle, const BtNode& leaf) {
  const std::uint16_t el = leaf.entryLen();
  BtNode n;
  if (leaf.prePage() != 0 && n.Reload(handle, leaf.prePage(), el, el) && n.isLeaf() &&
      n.nextPage() == leaf.pageID()) {
    n.setNextPage(leaf.nextPage());
    (void)n.btSave(handle);
  }
  if (leaf.nextPage() != 0 && n.Reload(handle, leaf.nextPage(), el, el) && n.isLeaf() &&
      n.prePage() == leaf.pageID()) {
    n.setPrePage(leaf.prePage());
    (void)n.btSave(handle);
  }
}

void DropEmptyChild(page::HandleDb* handle, BtNode& parent, std::uint32_t ci, bool parent_is_root) {
  if (!handle->CanFreePage() || ci >= parent.count()) return;
  const page::PageId child_id = parent.btPID(ci);
  BtNode child;
  if (!child.Reload(handle, child_id, parent.entryLen(), parent.entryLen()) || child.count() != 0) return;
  if (child.isLeaf()) UnlinkLeaf(handle, child);
  parent.btRmEntry(ci);
  if (parent_is_root && parent.count() == 0) parent.MakeEmptyLeaf();
  // The parent no longer names the child once it is saved; the caller saves
  // it in this same write.
  ReleaseNode(handle, child_id);
}

page::PageId CollapseRoot(page::HandleDb* handle, page::PageId root, std::uint16_t entry_len) {
  if (!handle->CanFreePage()) return root;
  // Looked at where they lie: most deletions leave a root of several
  // children, and this costs them no copy.
  const auto only_child = [&](page::PageId pid) -> page::PageId {
    page::PageId child = 0;
    (void)handle->ReadInPlace(pid, [&](page::ConstPageView image) {
      const std::optional<BtNode> n = BtNode::Borrow(pid, image, entry_len, entry_len);
      if (n && !n->isLeaf() && n->count() == 1) child = n->btPID(0);
    });
    return child;
  };
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    const page::PageId child = only_child(root);
    if (child == 0) return root;
    BtNode c;
    if (!c.Reload(handle, child, entry_len, entry_len)) return root;
    if (c.isLeaf() && (c.prePage() != 0 || c.nextPage() != 0)) return root;  // not the only leaf: damaged
    ReleaseNode(handle, root);
    root = child;
  }
  return root;
}

}  // namespace orvl::btree
