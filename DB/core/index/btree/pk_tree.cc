// Search, insertion with splits, and the listings of the primary tree.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "DB/core/index/btree/pk_internal.h"
#include "DB/core/index/datapage/data_page.h"

namespace orvl::btree {

namespace {

// A 12-byte entry: the key's first 8 bytes zero-padded, then the page id.
std::array<std::uint8_t, kPKEntryLen> MakeEntry(util::ByteView key, page::PageId pid) {
  std::array<std::uint8_t, kPKEntryLen> e{};
  std::copy_n(key.begin(), std::min(key.size(), kPKKeyLen), e.begin());
  util::StoreU32BE(e, kPKKeyLen, pid);
  return e;
}

// Links the new right node `right` of a split of `left` into the parent
// level, splitting internal nodes upwards; returns the root. `at_end`: the
// split was one at the end of the tree (see btSplitLeaf), so a parent whose
// new entry comes last splits at its end too, keeping all its old entries.
util::Result<page::PageId> btPromote(page::HandleDb* handle, page::PageId root, BtPath path,
                                     page::PageId left, util::Bytes promo_key, page::PageId right, bool at_end) {
  for (;;) {
    if (path.empty()) {
      BtNode r = BtNode::btNew(handle, /*is_leaf=*/false, kPKEntryLen, page::IndexType::kPrimary);
      // With an empty leftmost leaf there is no smallest key; the first
      // entry's key is never consulted, so zeros serve.
      const util::Bytes left_key = btLeftmostKey(handle, left).value_or(util::Bytes{});
      r.btInsEntry(MakeEntry(left_key, left), 0);
      r.btInsEntry(MakeEntry(promo_key, right), 1);
      const page::PageId new_root = r.pageID();
      (void)r.Release();
      return new_root;
    }
    const BtPathEntry step = path.back();
    path.pop_back();
    BtNode parent;
    if (!pkLoad(handle, parent, step.nodePID) || parent.isLeaf() ||
        static_cast<std::uint32_t>(step.childIdx) >= parent.count() || parent.count() >= parent.Capacity()) {
      return util::Status(ErrParentLoadFailed);
    }
    parent.btSetPID(step.childIdx, left);
    std::uint32_t pos = step.childIdx + 1;
    while (pos < parent.count() && btCmp(parent.btKey(pos), promo_key) < 0) ++pos;
    at_end = at_end && pos == parent.count();
    parent.btInsEntry(MakeEntry(promo_key, right), pos);
    if (parent.useSize() + parent.entryLen() <= btSplitThreshold()) {
      (void)parent.Release();
      return root;
    }
    const std::uint32_t c = parent.count(), o = at_end ? c - 1 : c / 2;
    BtNode n = BtNode::btNew(handle, /*is_leaf=*/false, kPKEntryLen, page::IndexType::kPrimary);
    n.SetEntries(parent.Entries(o), c - o);
    parent.SetEntries(parent.Entries(0), o);
    const util::ByteView k = n.btKey(0);
    promo_key.assign(k.begin(), k.begin() + std::min(k.size(), kPKKeyLen));
    left = parent.pageID();
    right = n.pageID();
    (void)parent.Release();
    (void)n.Release();
  }
}

// Splits the full leaf `leaf` around the new entry at `ip`, saves both
// halves and the back link of the leaf after them, and promotes. A key above
// every key of the last leaf splits it at its end: the full leaf stays full
// and the new one starts with the new entry, so that rows inserted in key
// order leave full leaves behind instead of half-empty ones.
util::Result<page::PageId> btSplitLeaf(page::HandleDb* handle, page::PageId root, const BtPath& path,
                                       BtNode& leaf, util::ByteView entry, std::uint32_t ip) {
  const std::uint32_t n = leaf.count();
  const bool at_end = ip == n && leaf.nextPage() == 0;
  const util::Bytes seq = btWithEntry(leaf, entry, ip);
  auto seq_key = [&](std::uint32_t i) { return util::ByteView(seq).subspan(std::size_t{i} * kPKEntryLen, kPKKeyLen); };
  std::uint32_t mid = at_end ? n : (n + 1) / 2;
  while (mid < n && btCmp(seq_key(mid - 1), seq_key(mid)) >= 0) ++mid;
  BtNode r = btSplitLeafAt(handle, leaf, seq, n + 1, mid, page::IndexType::kPrimary);
  const util::ByteView k = r.btKey(0);
  util::Bytes promo(k.begin(), k.end());
  const page::PageId left = leaf.pageID(), right = r.pageID();
  // Both halves are stored before the levels above are read.
  (void)leaf.Release();
  (void)r.Release();
  return btPromote(handle, root, path, left, std::move(promo), right, at_end);
}

// Enters `entry`, whose key `leaf` lacks, in `leaf`, the leaf that the
// descent recorded in `path` reached; splits it when full.
util::Result<PKInsertResult> btInsertInLeaf(page::HandleDb* handle, page::PageId root, const BtPath& path,
                                            BtNode& leaf, const std::array<std::uint8_t, kPKEntryLen>& entry) {
  const std::uint32_t ip = btLeafPos(leaf, util::ByteView(entry).first(kPKKeyLen));
  if (leaf.useSize() + kPKEntryLen <= btSplitThreshold()) {
    leaf.btInsEntry(entry, ip);
    (void)leaf.Release();
    return PKInsertResult{root, 0, false};
  }
  auto new_root = btSplitLeaf(handle, root, path, leaf, entry, ip);
  if (!new_root.ok()) return new_root.status();
  return PKInsertResult{*new_root, 0, false};
}

// Whether `page` is a primary tree node, as the hint's leaf must be.
bool IsPrimaryNode(page::ConstPageView page) {
  return page[page::PageHdr::kTypeOffset] == static_cast<std::uint8_t>(page::PageType::kIndex) &&
         page[page::IndexHead::kIndexTypeOffset] == static_cast<std::uint8_t>(page::IndexType::kPrimary);
}

// Whether the hint's leaf `n` is still the tree's last leaf as the hint saw
// it, with room for one more entry.
bool StillLast(const PKAppendHint& hint, page::ConstPageView page, const BtNode& n) {
  return IsPrimaryNode(page) && n.isLeaf() && n.nextPage() == 0 && n.count() > 0 &&
         btCmp(n.btKey(n.count() - 1), hint.last_key) == 0 && n.useSize() + kPKEntryLen <= btSplitThreshold();
}

// What became of an insertion through the hint.
struct AppendOutcome {
  bool tried = false;   // the hint held and `store` was called
  util::Status status;  // the error of `store`
  bool entered = false;  // the entry went into the hint's leaf
  page::PageId dp = 0;  // where the row was stored
};

// BTreePKInsertStored of `key` (8 bytes) through `hint`; not tried, with
// nothing done and the hint forgotten, when the hint does not hold for it.
AppendOutcome btAppendAtEnd(page::HandleDb* handle, page::PageId root, util::ByteView key, PKStoreRow store,
                            PKAppendHint& hint) {
  AppendOutcome out;
  if (!hint.valid || root == 0 || hint.root != root || btCmp(key, hint.last_key) <= 0) {
    hint.Forget();
    return out;
  }
  std::optional<BtNode> n = btLoad(handle, hint.leaf, kPKEntryLen, kPKEntryLen);
  if (!n || !StillLast(hint, n->Image(), *n)) {
    hint.Forget();
    return out;
  }
  out.tried = true;
  util::Result<page::PageId> dp = store(n->btPID(n->count() - 1));
  if (!dp.ok()) {
    hint.Forget();
    out.status = dp.status();
    return out;
  }
  out.dp = *dp;
  // Storing the row touched data pages only: the leaf is as it was read.
  const auto entry = MakeEntry(key, *dp);
  if (StillLast(hint, n->Image(), *n)) {
    n->btInsEntry(entry, n->count());
    out.entered = true;
  }
  if (out.entered) {
    std::copy_n(entry.begin(), kPKKeyLen, hint.last_key.begin());
  } else {
    hint.Forget();
  }
  return out;
}

}  // namespace

std::optional<util::Bytes> btLeftmostKey(page::HandleDb* handle, page::PageId pid) {
  BtNode n;
  if (!pkDescend(handle, pid, n, std::nullopt) || n.count() == 0) return std::nullopt;
  const util::ByteView k = n.btKey(0);
  return util::Bytes(k.begin(), k.end());
}

util::Result<PKInsertResult> BTreePKInsert(page::HandleDb* handle, page::PageId root, util::ByteView key,
                                           page::PageId dp_id) {
  const auto entry = MakeEntry(key, dp_id);
  const util::ByteView stored_key = util::ByteView(entry).first(kPKKeyLen);
  if (root == 0) {
    BtNode leaf = BtNode::btNew(handle, /*is_leaf=*/true, kPKEntryLen, page::IndexType::kPrimary);
    leaf.btInsEntry(entry, 0);
    const page::PageId id = leaf.pageID();
    (void)leaf.Release();
    return PKInsertResult{id, 0, false};
  }
  BtPath path;
  BtNode leaf;
  if (!btDescend(handle, root, kPKEntryLen, kPKEntryLen, leaf,
                 [&](const BtNode& n) { return btChildIdx(n, stored_key); }, &path)) {
    return util::Status(ErrLoadFailed);
  }
  if (auto at = btLeafFind(leaf, stored_key)) return PKInsertResult{root, leaf.btPID(*at), true};
  return btInsertInLeaf(handle, root, path, leaf, entry);
}

util::Result<PKInsertResult> BTreePKInsertStored(page::HandleDb* handle, page::PageId root, util::ByteView key,
                                                 PKStoreRow store, PKAppendHint* hint) {
  const auto probe = MakeEntry(key, 0);
  const util::ByteView stored_key = util::ByteView(probe).first(kPKKeyLen);
  if (hint != nullptr) {
    const AppendOutcome a = btAppendAtEnd(handle, root, stored_key, store, *hint);
    if (a.tried) {
      if (!a.status.ok()) return a.status;
      if (a.entered) return PKInsertResult{root, 0, false};
      // The row is stored: its entry goes in the ordinary way.
      return BTreePKInsert(handle, root, key, a.dp);
    }
  }
  BtPath path;
  // The leaf is held for the present entry, the last data page it names
  // and then the new entry.
  BtNode leaf;
  std::optional<page::PageId> existing, last;
  const bool reached = root != 0 && btDescend(handle, root, kPKEntryLen, kPKEntryLen, leaf,
                                              [&](const BtNode& n) { return btChildIdx(n, stored_key); }, &path);
  if (reached) {
    if (auto at = btLeafFind(leaf, stored_key)) existing = leaf.btPID(*at);
    if (leaf.count() > 0) last = leaf.btPID(leaf.count() - 1);
  }
  if (existing) return PKInsertResult{root, *existing, true};
  util::Result<page::PageId> dp = store(last);
  if (!dp.ok()) return dp.status();
  if (root == 0) return BTreePKInsert(handle, 0, key, *dp);
  if (!reached) return util::Status(ErrLoadFailed);
  // Storing the row touched data pages only, so the leaf is as the descent
  // found it.
  const auto entry = MakeEntry(key, *dp);
  if (leaf.isLeaf() && leaf.useSize() + kPKEntryLen <= btSplitThreshold()) {
    const std::uint32_t pos = btLeafPos(leaf, stored_key);
    const bool at_end = pos == leaf.count() && leaf.nextPage() == 0 && IsPrimaryNode(leaf.Image());
    const page::PageId leaf_id = leaf.pageID();
    leaf.btInsEntry(entry, pos);
    (void)leaf.Release();  // as a whole save of the leaf, whose result is not reported
    if (hint != nullptr && at_end) {
      *hint = PKAppendHint{root, leaf_id, {}, true};
      std::copy_n(entry.begin(), kPKKeyLen, hint->last_key.begin());
    }
    return PKInsertResult{root, 0, false};
  }
  return btInsertInLeaf(handle, root, path, leaf, entry);
}

std::optional<page::PageId> BTreePKSearch(page::HandleDb* handle, page::PageId root, util::ByteView key) {
  std::optional<page::PageId> dp;
  if (root == 0) return dp;
  // The leaf is read where it lies, as the nodes above it are.
  (void)btDescendTo(handle, root, kPKEntryLen, kPKEntryLen, [&](const BtNode& n) { return btChildIdx(n, key); },
                    kNoPath, [&](const BtNode& leaf) {
                      if (auto at = btLeafFind(leaf, key)) dp = leaf.btPID(*at);
                      return true;
                    });
  return dp;
}

util::Result<std::optional<page::PageId>> BTreePKLookup(page::HandleDb* handle, page::PageId root,
                                                        util::ByteView key) {
  std::optional<page::PageId> dp;
  if (root == 0) return dp;
  const bool reached = btDescendTo(handle, root, kPKEntryLen, kPKEntryLen,
                                   [&](const BtNode& n) { return btChildIdx(n, key); }, kNoPath,
                                   [&](const BtNode& leaf) {
                                     if (auto at = btLeafFind(leaf, key)) dp = leaf.btPID(*at);
                                     return true;
                                   });
  if (!reached) return util::Status(ErrLoadFailed);
  return dp;
}

page::PageId BTreeFindRightmostLeaf(page::HandleDb* handle, page::PageId root) {
  BtNode leaf;
  if (!btDescend(handle, root, kPKEntryLen, kPKEntryLen, leaf, [](const BtNode& n) { return n.count() - 1; })) {
    return 0;
  }
  return leaf.pageID();
}

std::optional<page::PageId> LastLeafDP(page::HandleDb* handle, page::PageId root, util::ByteView key) {
  BtNode leaf;
  if (root == 0 || !pkDescend(handle, root, leaf, key) || leaf.count() == 0) return std::nullopt;
  return leaf.btPID(leaf.count() - 1);
}

std::optional<page::PageId> FindLastLeafDP(page::HandleDb* handle, page::PageId root, std::uint32_t row_size,
                                           util::ByteView key) {
  const std::optional<page::PageId> dp = LastLeafDP(handle, root, key);
  if (!dp) return std::nullopt;
  auto page = datapage::DataPage::Load(handle, *dp);
  if (!page.ok() || page->IsFull(row_size)) return std::nullopt;
  return dp;
}

util::Result<std::vector<page::PageId>> GetDataPageIDs(page::HandleDb* handle, page::PageId root,
                                                       std::size_t at_most) {
  std::vector<page::PageId> out;
  BtNode leaf;
  if (root == 0) return out;
  if (!pkDescend(handle, root, leaf, std::nullopt)) return util::Status(ErrLoadFailed);
  std::unordered_set<page::PageId> seen;
  LeafChain chain(leaf.pageID());
  std::optional<page::PageId> last;
  do {
    for (std::uint32_t i = 0; i < leaf.count(); ++i) {
      // Neighbouring entries mostly name one page: only a change is looked up.
      const page::PageId dp = leaf.btPID(i);
      if (dp != last && seen.insert(dp).second) out.push_back(dp);
      last = dp;
      if (out.size() >= at_most) return out;
    }
  } while (chain.Step(handle, leaf, leaf.nextPage()));
  if (chain.broken()) return util::Status(ErrLoadFailed);
  return out;
}

}  // namespace orvl::btree
