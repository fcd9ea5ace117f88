#include "DB/core/index/btree/pk_searcher.h"

#include "DB/core/index/btree/pk_internal.h"
#include "DB/core/index/btree/pk_tree.h"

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

util::Result<std::optional<page::PageId>> PKSearcher::Search(util::ByteView key) {
  using Found = std::optional<page::PageId>;
  if (root_ == 0) return Found();
  if (!Hold(0, root_)) return ErrLoadFailed;
  std::size_t depth = 0;
  // The same walk as btDescend's, over held nodes.
  while (!path_[depth].isLeaf()) {
    const BtNode& node = path_[depth];
    if (depth >= static_cast<std::size_t>(kMaxDepth) || node.count() == 0) return ErrLoadFailed;
    const std::uint32_t ci = btChildIdx(node, key);
    if (ci >= node.count()) return ErrLoadFailed;
    if (!Hold(depth + 1, node.btPID(ci))) return ErrLoadFailed;
    ++depth;
  }
  if (auto at = btLeafFind(path_[depth], key)) return Found(path_[depth].btPID(*at));
  return Found();
}

}  // namespace orvl::btree
