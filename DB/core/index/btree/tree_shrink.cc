/*
 * Detaches nodes from a tree in a fixed order: neighbours and the parent's entry let go of a page
 * first, and its release comes last. Dropping a child and collapsing the root both do nothing when
 * the handle cannot free pages.
 */
#include "DB/core/index/btree/tree_shrink.h"

#include <optional>

namespace orvl::btree {

void ReleaseNode(page::HandleDb* handle, page::PageId pid) {
  if (pid != 0 && handle->CanFreePage()) handle->FreePage(pid);
}

void UnlinkLeaf(page::HandleDb* handle, const BtNode& leaf) {
  const std::uint16_t el = leaf.entryLen();
  // A neighbour is relinked only if it points back at this leaf. Unlinking 7 from 4, 7, 9 gives 4
  // the next page 9, and 9 the previous page 4.
  if (std::optional<BtNode> n = btLoad(handle, leaf.prePage(), el, el);
      n && n->isLeaf() && n->nextPage() == leaf.pageID()) {
    n->setNextPage(leaf.nextPage());
  }
  if (std::optional<BtNode> n = btLoad(handle, leaf.nextPage(), el, el);
      n && n->isLeaf() && n->prePage() == leaf.pageID()) {
    n->setPrePage(leaf.prePage());
  }
}

void DropEmptyChild(page::HandleDb* handle, BtNode& parent, std::uint32_t ci, bool parent_is_root) {
  if (!handle->CanFreePage() || ci >= parent.count()) return;
  const page::PageId child_id = parent.btPID(ci);
  {
    // An internal child without entries qualifies too, so a parent emptied here can be dropped
    // from its own parent the same way.
    const std::optional<BtNode> child = btLoad(handle, child_id, parent.entryLen(), parent.entryLen());
    if (!child || child->count() != 0) return;
    if (child->isLeaf()) UnlinkLeaf(handle, *child);
  }
  parent.btRmEntry(ci);
  if (parent_is_root && parent.count() == 0) parent.MakeEmptyLeaf();
  // The parent no longer names the child once it is stored; the caller
  // lets go of it in this same write.
  ReleaseNode(handle, child_id);
}

page::PageId CollapseRoot(page::HandleDb* handle, page::PageId root, std::uint16_t entry_len) {
  if (!handle->CanFreePage()) return root;
  const auto only_child = [&](page::PageId pid) -> page::PageId {
    const std::optional<BtNode> n = btLoad(handle, pid, entry_len, entry_len);
    return n && !n->isLeaf() && n->count() == 1 ? n->btPID(0) : 0;
  };
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    const page::PageId child = only_child(root);
    if (child == 0) return root;
    // Loaded before the old root is released, so an unreadable child leaves the root in place.
    const std::optional<BtNode> c = btLoad(handle, child, entry_len, entry_len);
    if (!c) return root;
    if (c->isLeaf() && (c->prePage() != 0 || c->nextPage() != 0)) return root;  // not the only leaf: damaged
    ReleaseNode(handle, root);
    root = child;
  }
  return root;
}

}  // namespace orvl::btree
