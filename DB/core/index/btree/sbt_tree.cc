// The secondary B+ tree.
#include "DB/core/index/btree/sbt_tree.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "DB/core/index/btree/node.h"
#include "DB/core/index/btree/tree_shrink.h"

namespace orvl::btree {

namespace {

constexpr std::uint16_t kSbtMinEntryLen = 8;

// Prefix comparison over min(key length, span) bytes: <0, 0 or >0 for the
// stored bytes against the key.
int sbtCmp(util::ByteView stored, util::ByteView key, std::size_t span) {
  const std::size_t n = std::min(key.size(), span);
  if (n == 8 && stored.size() >= 8) {
    // An 8-byte key (an integer column) compares as one big-endian word,
    // without a call: every descent step and leaf search makes several.
    const std::uint64_t a = util::LoadU64BE(stored, 0), b = util::LoadU64BE(key, 0);
    return a < b ? -1 : a > b ? 1 : 0;
  }
  return n == 0 ? 0 : std::memcmp(stored.data(), key.data(), n);
}

std::size_t LeafSpan(const BtNode& n) { return n.entryLen() - 8u; }
std::size_t IntSpan(const BtNode& n) { return n.entryLen() - 4u; }

// Index of the last entry from 1 on whose routing key is not greater than
// `key` (or, with `strict`, is less than it); 0 when there is none. Entry 0's
// key is never consulted (see the primary tree). The strict form reaches the
// first leaf that can hold an entry equal to `key`, where a run of equal
// keys begins; the other, the leaf after which no such entry lies.
std::uint32_t sbtChildIdx(const BtNode& n, util::ByteView key, bool strict) {
  std::uint32_t lo = 1, hi = n.count();
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    const int c = sbtCmp(n.btKey(mid), key, IntSpan(n));
    if (c < 0 || (c == 0 && !strict)) lo = mid + 1; else hi = mid;
  }
  return lo - 1;
}

// First leaf entry not less than `key` (or, with `upper`, greater than it).
std::uint32_t sbtLeafPos(const BtNode& n, util::ByteView key, bool upper) {
  std::uint32_t lo = 0, hi = n.count();
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    const int c = sbtCmp(n.btEntry(mid), key, LeafSpan(n));
    if (c < 0 || (c == 0 && upper)) lo = mid + 1; else hi = mid;
  }
  return lo;
}

std::uint64_t sbtPKID(const BtNode& n, std::uint32_t i) {
  return util::LoadU64BE(n.btEntry(i), n.entryLen() - 8u);
}

enum class Way { kFirst, kLast, kByKey, kByKeyStrict };

template <typename Path = std::vector<BtPathEntry>>
bool sbtDescend(page::HandleDb* handle, page::PageId root, BtNode& node, Way way, util::ByteView key = {},
                Path* path = nullptr) {
  return btDescend(handle, root, 0, kSbtMinEntryLen, node, [&](const BtNode& n) -> std::uint32_t {
    switch (way) {
      case Way::kFirst: return 0;
      case Way::kLast: return n.count() - 1;
      case Way::kByKey: return sbtChildIdx(n, key, false);
      case Way::kByKeyStrict: return sbtChildIdx(n, key, true);
    }
    return 0;
  }, path);
}

// The routing key for a new entry naming the leftmost leaf under `pid`: that
// leaf's first key and four zero bytes; zeros when the leaf is empty or a
// node cannot be read (the first entry's key is never consulted).
util::Bytes sbtLeftmostKey(page::HandleDb* handle, page::PageId pid, std::uint16_t el) {
  util::Bytes key(el - 4u, 0);
  BtNode n;
  if (sbtDescend(handle, pid, n, Way::kFirst) && n.count() > 0) {
    std::copy_n(n.btEntry(0).begin(), el - 8u, key.begin());
  }
  return key;
}

util::Bytes InternalEntry(util::ByteView routing_key, page::PageId child, std::uint16_t el) {
  util::Bytes e(el, 0);
  std::copy_n(routing_key.begin(), std::min<std::size_t>(routing_key.size(), el - 4u), e.begin());
  util::StoreU32BE(e, el - 4u, child);
  return e;
}

// Links the new right node of a split into the parent level, as the primary
// tree's promotion does, end splits included (`at_end`).
util::Result<page::PageId> sbtPromote(page::HandleDb* handle, page::PageId root, BtPath path,
                                      page::PageId left, util::Bytes sep, page::PageId right, std::uint16_t el,
                                      bool at_end) {
  for (;;) {
    if (path.empty()) {
      BtNode r = BtNode::btNew(handle, /*is_leaf=*/false, el, page::IndexType::kBTree);
      r.btInsEntry(InternalEntry(sbtLeftmostKey(handle, left, el), left, el), 0);
      r.btInsEntry(InternalEntry(sep, right, el), 1);
      const page::PageId new_root = r.pageID();
      (void)r.Release();
      return new_root;
    }
    const BtPathEntry step = path.back();
    path.pop_back();
    BtNode parent;
    if (!btLoadInto(handle, parent, step.nodePID, el, el) || parent.isLeaf() ||
        static_cast<std::uint32_t>(step.childIdx) >= parent.count() || parent.count() >= parent.Capacity()) {
      return util::Status(ErrSbtParentLoadFailed);
    }
    std::uint32_t q = step.childIdx + 1;
    while (q < parent.count() && sbtCmp(parent.btKey(q), sep, el - 4u) < 0) ++q;
    at_end = at_end && q == parent.count();
    parent.btInsEntry(InternalEntry(sep, right, el), q);
    if (parent.useSize() + el <= btSplitThreshold()) {
      (void)parent.Release();
      return root;
    }
    const std::uint32_t c = parent.count(), g = at_end ? c - 1 : c >> 1;
    BtNode n = BtNode::btNew(handle, /*is_leaf=*/false, el, page::IndexType::kBTree);
    n.SetEntries(parent.Entries(g), c - g);
    parent.SetEntries(parent.Entries(0), g);
    const util::ByteView k = n.btKey(0);
    sep.assign(k.begin(), k.end());
    left = parent.pageID();
    right = n.pageID();
    (void)parent.Release();
    (void)n.Release();
  }
}

// Where sbtFind found the entry it looked for.
struct Spot {
  bool found = false;
  bool broken = false;  // a node on the way could not be read or followed
  page::PageId leaf = 0;
  std::uint16_t el = 0;
  std::uint32_t pos = 0;
  std::uint64_t pk_id = 0;
};

// Finds the first entry matching `key` in key order, or with `pk_id` the
// first of the run of entries matching it that carries that row id: descends
// to the first leaf that can hold the key, moves on through the chain past
// leaves whose entries are all smaller (or that are empty), and, for a row
// id, follows the run through later leaves, empty ones too. Every node is
// read where the page handle keeps it.
Spot sbtFind(page::HandleDb* handle, page::PageId root, util::ByteView key, std::optional<std::uint64_t> pk_id) {
  Spot spot;
  if (root == 0) return spot;
  enum class State { kSeeking, kInRun, kDone };
  State state = State::kSeeking;
  page::PageId next = 0;
  auto look = [&](const BtNode& leaf) {
    spot.leaf = leaf.pageID();
    spot.el = leaf.entryLen();
    next = leaf.nextPage();
    std::uint32_t pos = 0;
    if (state == State::kSeeking) {
      pos = sbtLeafPos(leaf, key, false);
      if (pos == leaf.count()) return;
      state = State::kInRun;
    }
    for (; pos < leaf.count(); ++pos) {
      state = State::kDone;
      if (sbtCmp(leaf.btEntry(pos), key, LeafSpan(leaf)) != 0) return;
      if (!pk_id || sbtPKID(leaf, pos) == *pk_id) {
        spot = Spot{true, false, leaf.pageID(), leaf.entryLen(), pos, sbtPKID(leaf, pos)};
        return;
      }
      state = State::kInRun;
    }
  };
  if (!btDescendTo(handle, root, 0, kSbtMinEntryLen, [&](const BtNode& n) { return sbtChildIdx(n, key, true); },
                   kNoPath, [&](const BtNode& leaf) {
                     look(leaf);
                     return true;
                   })) {
    spot.broken = true;
    return spot;
  }
  LeafChain chain(spot.leaf);
  while (state != State::kDone) {
    if (!chain.StepInPlace(handle, next, spot.el, look)) {
      spot.broken = chain.broken();
      return spot;
    }
  }
  return spot;
}

// The path from `root` to leaf `leaf_id`, which holds or held an entry of
// `key`: the descent to the first leaf that can hold the key, then on from
// leaf to leaf in tree order (a run of equal keys may span leaves) until
// that leaf is reached. False when it is not reached or a node cannot be
// read.
bool sbtPathTo(page::HandleDb* handle, page::PageId root, util::ByteView key, page::PageId leaf_id,
               std::vector<BtPathEntry>& path) {
  page::PageId first = 0;
  std::uint16_t el = 0;
  if (!btDescendTo(handle, root, 0, kSbtMinEntryLen, [&](const BtNode& n) { return sbtChildIdx(n, key, true); },
                   &path, [&](const BtNode& leaf) {
                     first = leaf.pageID();
                     el = leaf.entryLen();
                     return true;
                   })) {
    return false;
  }
  if (first == leaf_id) return true;
  BtNode n;
  if (!btLoadInto(handle, n, first, el, el)) return false;
  std::unordered_set<page::PageId> seen{first};
  for (page::PageId at = first; at != leaf_id; at = n.pageID()) {
    // Up to the nearest node with a child after the one taken, then down
    // along first children to the next leaf.
    BtNode up;
    while (!path.empty()) {
      if (!btLoadInto(handle, up, path.back().nodePID, el, el) || up.isLeaf()) return false;
      if (static_cast<std::uint32_t>(path.back().childIdx) + 1 < up.count()) break;
      path.pop_back();
    }
    if (path.empty()) return false;
    ++path.back().childIdx;
    page::PageId pid = up.btPID(static_cast<std::uint32_t>(path.back().childIdx));
    for (int depth = 0;; ++depth) {
      if (depth > kMaxDepth || !seen.insert(pid).second || !btLoadInto(handle, n, pid, el, el)) return false;
      if (n.isLeaf()) break;
      if (n.count() == 0) return false;
      path.push_back({pid, 0});
      pid = n.btPID(0);
    }
  }
  return true;
}

// A node's kind and entry count; nullopt when it does not read as a node of
// `el`-byte entries.
struct NodeLook {
  bool leaf = false;
  std::uint32_t count = 0;
  page::PageId before = 0, after = 0;  // of an internal node: the children around entry `ci`
  bool names = false;                  // entry `ci` names the child looked for
};

std::optional<NodeLook> LookAt(page::HandleDb* handle, page::PageId pid, std::uint16_t el, std::uint32_t ci = 0,
                               page::PageId child = 0) {
  std::optional<NodeLook> look;
  const std::optional<BtNode> n = btLoad(handle, pid, el, el);
  if (!n) return look;
  look.emplace();
  look->leaf = n->isLeaf();
  look->count = n->count();
  if (look->leaf || ci >= n->count()) return look;
  look->names = n->btPID(ci) == child;
  if (ci > 0) look->before = n->btPID(ci - 1);
  if (ci + 1 < n->count()) look->after = n->btPID(ci + 1);
  return look;
}

// After a deletion left `left` entries in the leaf of `spot` (not the
// root): an empty leaf leaves the tree, with every ancestor it leaves
// without children; a sparse one merges with a neighbour under the same
// parent when the two fit in one node. The absorbed or emptied nodes go back
// to the free list. Returns the root from now on.
page::PageId sbtShrink(page::HandleDb* handle, page::PageId root, util::ByteView key, const Spot& spot,
                       std::uint32_t left) {
  const std::uint16_t el = spot.el;
  const std::uint32_t cap = static_cast<std::uint32_t>(page::IndexHead::kEntryRoom / el);
  // A leaf is looked at when it empties and when it falls to a quarter
  // full, once on the way down: of two neighbours under one parent, the
  // second to fall that far finds the first as sparse and takes it in. Most
  // deletions look at nothing.
  if (left != 0 && left != cap / 4) return root;
  std::vector<BtPathEntry> path;
  if (!sbtPathTo(handle, root, key, spot.leaf, path) || path.empty()) return root;
  const std::uint32_t ci = static_cast<std::uint32_t>(path.back().childIdx);
  const std::optional<NodeLook> p = LookAt(handle, path.back().nodePID, el, ci, spot.leaf);
  if (!p || p->leaf || !p->names) return root;
  BtNode parent;
  if (left == 0) {
    // The leaf goes, and so does each ancestor left without a child.
    for (;;) {
      const BtPathEntry step = path.back();
      path.pop_back();
      if (!btLoadInto(handle, parent, step.nodePID, el, el)) return root;
      DropEmptyChild(handle, parent, static_cast<std::uint32_t>(step.childIdx), path.empty());
      parent.MarkDirty();
      if (parent.count() > 0 || path.empty()) break;
    }
    return CollapseRoot(handle, root, el);
  }
  // A neighbour under the same parent that the leaf fits in with.
  const auto fits = [&](page::PageId sib) {
    const std::optional<NodeLook> l = sib == 0 ? std::nullopt : LookAt(handle, sib, el);
    return l && l->leaf && (std::size_t{left} + l->count) * el + page::IndexHead::kSize <= btSplitThreshold();
  };
  page::PageId into_id = 0, from_id = 0;
  std::uint32_t gone = 0;
  if (fits(p->before)) {
    into_id = p->before, from_id = spot.leaf, gone = ci;
  } else if (fits(p->after)) {
    into_id = spot.leaf, from_id = p->after, gone = ci + 1;
  } else {
    return root;
  }
  BtNode into, from;
  if (!btLoadInto(handle, parent, path.back().nodePID, el, el) || !btLoadInto(handle, into, into_id, el, el) ||
      !btLoadInto(handle, from, from_id, el, el)) {
    return root;
  }
  into.AppendEntries(from.Entries(0), from.count());
  into.setNextPage(from.nextPage());
  const page::PageId into_next = into.nextPage();
  (void)into.Release();
  if (std::optional<BtNode> after = btLoad(handle, into_next, el, el); after && after->isLeaf()) {
    after->setPrePage(into_id);
  }
  parent.btRmEntry(gone);
  (void)parent.Release();
  (void)from.Release();
  ReleaseNode(handle, from_id);
  return CollapseRoot(handle, root, el);
}

}  // namespace

util::Result<page::PageId> SBTInsert(page::HandleDb* handle, page::PageId root, util::ByteView entry) {
  if (entry.size() < kSbtMinEntryLen || entry.size() > kSbtMaxEntryLen) return util::Status(ErrSbtEntryLen);
  const auto el = static_cast<std::uint16_t>(entry.size());
  if (root == 0) {
    BtNode leaf = BtNode::btNew(handle, /*is_leaf=*/true, el, page::IndexType::kBTree);
    leaf.btInsEntry(entry, 0);
    const page::PageId id = leaf.pageID();
    (void)leaf.Release();
    return id;
  }
  const util::ByteView key = entry.first(el - 8u);
  BtPath path;
  BtNode leaf;
  if (!sbtDescend(handle, root, leaf, Way::kByKey, key, &path)) return util::Status(ErrSbtLoadFailed);
  if (leaf.entryLen() != el) return util::Status(ErrSbtEntryLen);
  const std::uint32_t p = sbtLeafPos(leaf, key, /*upper=*/true);
  if (leaf.useSize() + el <= btSplitThreshold()) {
    leaf.btInsEntry(entry, p);
    (void)leaf.Release();  // as a whole save of the leaf, whose result is not reported
    return root;
  }
  // Split: the old entries with the new one at p; L keeps the first m. An
  // entry after every entry of the last leaf splits it at its end (see the
  // primary tree).
  const bool at_end = p == leaf.count() && leaf.nextPage() == 0;
  const std::uint32_t count = leaf.count(), m = at_end ? count : (count + 1) >> 1;
  const util::Bytes seq = btWithEntry(leaf, entry, p);
  BtNode r = btSplitLeafAt(handle, leaf, seq, count + 1, m, page::IndexType::kBTree);
  util::Bytes sep(el - 4u, 0);
  std::copy_n(r.btEntry(0).begin(), el - 8u, sep.begin());
  const page::PageId left = leaf.pageID(), right = r.pageID();
  // Both halves are stored before the levels above are read.
  (void)leaf.Release();
  (void)r.Release();
  return sbtPromote(handle, root, path, left, std::move(sep), right, el, at_end);
}

util::Result<std::optional<std::uint64_t>> SBTSearch(page::HandleDb* handle, page::PageId root, util::ByteView key) {
  using Found = std::optional<std::uint64_t>;
  const Spot spot = sbtFind(handle, root, key, std::nullopt);
  if (spot.broken) return ErrSbtLoadFailed;
  return spot.found ? Found(spot.pk_id) : Found();
}

util::Status SBTDeleteWithPKID(page::HandleDb* handle, page::PageId* root, util::ByteView key,
                               std::uint64_t pk_id) {
  const Spot spot = sbtFind(handle, *root, key, pk_id);
  if (spot.broken) return ErrSbtLoadFailed;
  if (!spot.found) return page::ErrNotFound;
  // Only the entry's leaf changes.
  std::optional<std::uint32_t> left;
  if (std::optional<BtNode> leaf = btLoad(handle, spot.leaf, spot.el, spot.el); leaf && spot.pos < leaf->count()) {
    leaf->btRmEntry(spot.pos);
    left = leaf->count();
    (void)leaf->Release();  // as the whole save of the leaf, whose result is not reported
  }
  if (left && spot.leaf != *root && handle->CanFreePage()) *root = sbtShrink(handle, *root, key, spot, *left);
  return util::Status();
}

util::Status SBTRangeScan(page::HandleDb* handle, page::PageId root, Bound start_key, Bound end_key, bool start_inc,
                          bool end_inc, bool reverse, const SBTCallback& callback) {
  return SBTRangeScanEntries(handle, root, start_key, end_key, start_inc, end_inc, reverse,
                             [&](util::ByteView e) { return callback(e.last(8)); });
}

util::Status SBTRangeScanEntries(page::HandleDb* handle, page::PageId root, Bound start_key, Bound end_key,
                                 bool start_inc, bool end_inc, bool reverse, const SBTEntryCallback& callback) {
  if (root == 0) return util::Status();
  BtNode leaf;
  bool ok;
  if (reverse) {
    ok = end_key ? sbtDescend(handle, root, leaf, Way::kByKey, *end_key) : sbtDescend(handle, root, leaf, Way::kLast);
  } else {
    ok = start_key ? sbtDescend(handle, root, leaf, Way::kByKeyStrict, *start_key)
                   : sbtDescend(handle, root, leaf, Way::kFirst);
  }
  if (!ok) return ErrSbtLoadFailed;
  const std::size_t span = LeafSpan(leaf);
  auto below_start = [&](util::ByteView e) {
    if (!start_key) return false;
    const int c = sbtCmp(e, *start_key, span);
    return c < 0 || (c == 0 && !start_inc);
  };
  auto above_end = [&](util::ByteView e) {
    if (!end_key) return false;
    const int c = sbtCmp(e, *end_key, span);
    return c > 0 || (c == 0 && !end_inc);
  };
  LeafChain chain(leaf.pageID());
  do {
    const std::uint32_t n = leaf.count();
    for (std::uint32_t j = 0; j < n; ++j) {
      const std::uint32_t i = reverse ? n - 1 - j : j;
      const util::ByteView e = leaf.btEntry(i);
      if (reverse ? below_start(e) : above_end(e)) return util::Status();
      if (reverse ? above_end(e) : below_start(e)) continue;
      if (!callback(e)) return util::Status();
    }
  } while (chain.Step(handle, leaf, reverse ? leaf.prePage() : leaf.nextPage()));
  return chain.broken() ? util::Status(ErrSbtLoadFailed) : util::Status();
}

util::Status SBTWalkLeaves(page::HandleDb* handle, page::PageId root, bool reverse, const SBTLeafCallback& fn) {
  if (root == 0) return util::Status();
  bool more = true;
  page::PageId at = 0, next = 0;
  std::uint16_t el = 0;
  const auto visit = [&](const BtNode& leaf) {
    at = leaf.pageID();
    more = fn(leaf.Entries(0), leaf.entryLen());
    next = reverse ? leaf.prePage() : leaf.nextPage();
    el = leaf.entryLen();
    return true;
  };
  const auto end = [&](const BtNode& n) -> std::uint32_t { return reverse ? n.count() - 1 : 0; };
  if (!btDescendTo(handle, root, 0, kSbtMinEntryLen, end, kNoPath, visit)) {
    return ErrSbtLoadFailed;
  }
  // A leaf met twice means the links of a damaged file form a cycle.
  std::unordered_set<page::PageId> seen{at};
  while (more && next != 0) {
    const page::PageId pid = next;
    if (!seen.insert(pid).second) return ErrSbtLoadFailed;
    const std::optional<BtNode> n = btLoad(handle, pid, el, el);
    if (!n || !n->isLeaf() || !visit(*n)) return ErrSbtLoadFailed;
  }
  return util::Status();
}

}  // namespace orvl::btree
