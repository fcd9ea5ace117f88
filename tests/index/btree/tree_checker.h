// A structural checker for both B+ trees, for tests: walks every node from
// the root and reports the first broken rule, and lists the leaf entries in
// chain order for comparison with an oracle.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "DB/core/index/btree/node.h"
#include "testutil/mem_handle.h"

namespace orvl::btree::testing {

struct TreeShape {
  // Primary: 12-byte entries, unique leaf keys of 8 bytes. Secondary: keys
  // of entry length - 8 bytes that may repeat.
  bool primary = true;
};

struct CheckedTree {
  std::string error;                      // empty when every rule holds
  std::vector<util::Bytes> leaf_entries;  // whole entries, in leaf-chain order
  int depth = 0;                          // 1 for a root leaf
  std::size_t leaves = 0;
  std::vector<page::PageId> nodes;        // every node the walk reached
};

namespace detail {

inline int Cmp(util::ByteView a, util::ByteView b, std::size_t span) {
  const std::size_t n = std::min({a.size(), b.size(), span});
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

struct Walker {
  testutil::MemHandle& h;
  TreeShape shape;
  std::uint16_t el = 0;
  std::size_t key_len = 0;  // leaf key bytes
  std::vector<page::PageId> leaves;
  std::vector<page::PageId> nodes;
  int leaf_depth = -1;
  std::string error;

  bool Fail(const std::string& what, page::PageId pid) {
    if (error.empty()) error = what + " (page " + std::to_string(pid) + ")";
    return false;
  }

  // Keys under `pid` must not be below `lo` and must be below `hi` (primary)
  // or not above it (secondary).
  bool Walk(page::PageId pid, int depth, std::optional<util::Bytes> lo, std::optional<util::Bytes> hi) {
    if (depth > kMaxDepth) return Fail("too deep", pid);
    BtNode n;
    if (!btLoadInto(&h, n, pid, el, el)) return Fail("unreadable node", pid);
    nodes.push_back(pid);
    page::IndexHead head = page::IndexHead::Decode(*h.Page(pid));
    if (head.hdr.type != 5) return Fail("page type not 5", pid);
    if (head.index_type != (shape.primary ? 2 : 5)) return Fail("wrong index type", pid);
    if (head.hdr.use_size != n.useSize()) return Fail("UseSize does not follow Count", pid);
    const std::size_t cmp_span = n.isLeaf() ? key_len : el - 4u;
    for (std::uint32_t i = n.isLeaf() ? 1 : 2; i < n.count(); ++i) {
      int c = Cmp(n.btEntry(i - 1), n.btEntry(i), cmp_span);
      if (c > 0 || (c == 0 && shape.primary)) return Fail("keys out of order at " + std::to_string(i), pid);
    }
    if (n.isLeaf()) {
      if (leaf_depth < 0) leaf_depth = depth;
      if (leaf_depth != depth) return Fail("leaves at different depths", pid);
      for (std::uint32_t i = 0; i < n.count(); ++i) {
        util::ByteView k = n.btEntry(i).first(key_len);
        if (lo && Cmp(k, *lo, key_len) < 0) return Fail("leaf key below its separator", pid);
        if (hi) {
          int c = Cmp(k, *hi, key_len);
          if (c > 0 || (c == 0 && shape.primary)) return Fail("leaf key not below the next separator", pid);
        }
      }
      leaves.push_back(pid);
      return true;
    }
    if (head.hdr.pre_page != 0 || head.hdr.next_page != 0) return Fail("internal node linked", pid);
    if (n.count() == 0) return Fail("empty internal node", pid);
    for (std::uint32_t i = 0; i < n.count(); ++i) {
      std::optional<util::Bytes> clo = lo, chi = hi;
      if (i > 0) {
        util::ByteView s = n.btKey(i);
        clo = util::Bytes(s.begin(), s.end());
      }
      if (i + 1 < n.count()) {
        util::ByteView s = n.btKey(i + 1);
        chi = util::Bytes(s.begin(), s.end());
      }
      if (!Walk(n.btPID(i), depth + 1, clo, chi)) return false;
    }
    return true;
  }
};

}  // namespace detail

inline CheckedTree CheckTree(testutil::MemHandle& h, page::PageId root, TreeShape shape) {
  CheckedTree out;
  if (root == 0) return out;
  BtNode r;
  if (!btLoadInto(&h, r, root, 0, 8)) {
    out.error = "unreadable root";
    return out;
  }
  detail::Walker w{h, shape, 0, 0, {}, {}, -1, {}};
  w.el = r.entryLen();
  w.key_len = shape.primary ? 8 : w.el - 8u;
  if (shape.primary && w.el != 12) {
    out.error = "primary entry length not 12";
    return out;
  }
  if (!w.Walk(root, 1, std::nullopt, std::nullopt)) {
    out.error = w.error;
    return out;
  }
  out.depth = w.leaf_depth;
  out.leaves = w.leaves.size();
  out.nodes = w.nodes;
  // The chain must list exactly the leaves of the tree walk, both ways.
  page::PageId prev = 0;
  for (std::size_t i = 0; i < w.leaves.size(); ++i) {
    page::PageHdr hdr = page::PageHdr::Decode(*h.Page(w.leaves[i]));
    if (hdr.pre_page != prev) {
      out.error = "PrePage of leaf " + std::to_string(w.leaves[i]) + " is " + std::to_string(hdr.pre_page);
      return out;
    }
    const page::PageId want_next = i + 1 < w.leaves.size() ? w.leaves[i + 1] : 0;
    if (hdr.next_page != want_next) {
      out.error = "NextPage of leaf " + std::to_string(w.leaves[i]) + " is " + std::to_string(hdr.next_page);
      return out;
    }
    prev = w.leaves[i];
    BtNode n;
    (void)btLoadInto(&h, n, w.leaves[i], w.el, w.el);
    for (std::uint32_t j = 0; j < n.count(); ++j) {
      util::ByteView e = n.btEntry(j);
      if (!out.leaf_entries.empty() &&
          detail::Cmp(out.leaf_entries.back(), e, w.key_len) > (shape.primary ? -1 : 0)) {
        out.error = "leaf chain out of order at leaf " + std::to_string(w.leaves[i]);
        return out;
      }
      out.leaf_entries.emplace_back(e.begin(), e.end());
    }
  }
  return out;
}

}  // namespace orvl::btree::testing
