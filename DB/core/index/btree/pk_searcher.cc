#include "DB/core/index/btree/pk_searcher.h"

#include "DB/core/index/btree/pk_internal.h"

namespace orvl::btree {

bool PKSearcher::Hold(std::size_t depth, page::PageId pid) {
  if (depth < path_.size() && path_[depth].pageID() == pid) return true;
  path_.resize(depth + 1);
  ++nodes_read_;
  // A failed read leaves the buffer half-filled: the node must not be
  // taken for page `pid`, nor for the page it held before.
  if (!pkLoad(handle_, path_[depth], pid)) {
    path_.resize(depth);
    return false;
  }
  return true;
}

std::optional<page::PageId> PKSearcher::Search(util::ByteView key) {
  if (root_ == 0 || !Hold(0, root_)) return std::nullopt;
  std::size_t depth = 0;
  // The same walk as btDescend's, over held nodes.
  while (!path_[depth].isLeaf()) {
    const BtNode& node = path_[depth];
    if (depth >= static_cast<std::size_t>(kMaxDepth) || node.count() == 0) return std::nullopt;
    const std::uint32_t ci = btChildIdx(node, key);
    if (ci >= node.count()) return std::nullopt;
    if (!Hold(depth + 1, node.btPID(ci))) return std::nullopt;
    ++depth;
  }
  if (auto at = btLeafFind(path_[depth], key)) return path_[depth].btPID(*at);
  return std::nullopt;
}

}  // namespace orvl::btree
