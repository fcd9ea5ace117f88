// PKSearcher: repeated searches of one primary tree that keep the nodes of
// the last descent, so that a run of searches whose keys lie close together
// (ascending row ids above all) reads each node once instead of once per
// search. Each search answers exactly as BTreePKSearch does on the same
// pages: a node is reused only when the descent reaches the same page id at
// the same depth, and every node is checked as it is read.
//
// REQUIRES: the tree does not change while the searcher is used (the held
// nodes are pinned, and show their pages as they were when first read). Not
// thread-safe.
#pragma once

#include <optional>
#include <vector>

#include "DB/core/index/btree/node.h"
#include "DB/core/util/result.h"

namespace orvl::btree {

class PKSearcher {
 public:
  PKSearcher(page::HandleDb* handle, page::PageId root) : handle_(handle), root_(root) {}
  PKSearcher(const PKSearcher&) = delete;
  PKSearcher& operator=(const PKSearcher&) = delete;

  // The data page named by the key's leaf entry, as BTreePKSearch gives it;
  // none when the leaf holds no such key. A node on the way that cannot be
  // read or followed is the error (ErrLoadFailed).
  util::Result<std::optional<page::PageId>> Search(util::ByteView key);

  // Nodes read from the page handle so far (for tests and benchmarks).
  std::size_t nodes_read() const { return nodes_read_; }

 private:
  // Makes path_[depth] node `pid`, read unless it is held already; false
  // when it cannot be read, and the level is then dropped.
  bool Hold(std::size_t depth, page::PageId pid);

  page::HandleDb* handle_;
  page::PageId root_;
  std::vector<BtNode> path_;  // path_[d]: the node at depth d of the last descent
  std::size_t nodes_read_ = 0;
};

}  // namespace orvl::btree
