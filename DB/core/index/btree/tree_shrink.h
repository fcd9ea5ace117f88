// What both B+ trees do with the nodes that deletions leave without a use:
// a leaf that a merge absorbs, a leaf left empty where no sibling can take
// it in, an internal node left without children, and a root with a single
// child. Such nodes leave the tree and go back to the free list through the
// page handle (when it can release pages; otherwise they stay allocated,
// unreferenced, as before).
//
// Nodes are released only after nothing in the tree names them any more:
// parents and leaf links are saved first. Every operation here runs inside
// the write that made the deletion, so the release reaches the file with the
// same commit. Internal to the btree module; no locks.
#pragma once

#include <cstdint>
#include <vector>

#include "DB/core/index/btree/node.h"

namespace orvl::btree {

// Puts node `pid` on the free list when the handle can release pages.
void ReleaseNode(page::HandleDb* handle, page::PageId pid);

// Takes `leaf` out of the leaf chain: the leaves before and after it link to
// each other (a neighbour that cannot be read keeps its old link).
void UnlinkLeaf(page::HandleDb* handle, const BtNode& leaf);

// Removes entry `ci` of `parent`, whose child is a node without entries:
// an empty leaf is unlinked from the leaf chain first; the child is then
// released. The caller saves `parent`. When `parent` is the root and now
// holds nothing, it becomes an empty leaf under the same id.
void DropEmptyChild(page::HandleDb* handle, BtNode& parent, std::uint32_t ci, bool parent_is_root);

// While `root` is an internal node with a single entry, its child becomes
// the root and the old root is released; returns the root from now on.
// Nothing changes when the handle cannot release pages or a node cannot be
// read.
page::PageId CollapseRoot(page::HandleDb* handle, page::PageId root, std::uint16_t entry_len);

}  // namespace orvl::btree
