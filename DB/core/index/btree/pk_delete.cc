// Deletion with merging and borrowing, and the fallback scans.
#include "DB/core/index/btree/pk_delete.h"

#include <unordered_set>

#include "DB/core/index/btree/pk_internal.h"
#include "DB/core/index/btree/tree_shrink.h"
#include "DB/core/index/datapage/data_page.h"

namespace orvl::btree {

namespace {

constexpr std::uint32_t kEl = kPKEntryLen;

// Loads a sibling leaf of the same tree.
bool LoadLeaf(page::HandleDb* handle, BtNode& n, page::PageId pid) { return pkLoad(handle, n, pid) && n.isLeaf(); }

// Sets the back link of the leaf after `left` to `left`.
void FixBackLink(page::HandleDb* handle, const BtNode& left) {
  BtNode after;
  if (left.nextPage() != 0 && LoadLeaf(handle, after, left.nextPage())) after.setPrePage(left.pageID());
}

// Moves every entry of `right` to the end of `left`, which takes over
// right's place in the leaf chain; stores `left` and the next back link.
void AbsorbRight(page::HandleDb* handle, BtNode& left, const BtNode& right) {
  left.AppendEntries(right.Entries(0), right.count());
  left.setNextPage(right.nextPage());
  FixBackLink(handle, left);
  (void)left.Release();
}

// Whether leaves of `a` and `b` entries fit in one node.
bool FitsTogether(std::uint32_t a, std::uint32_t b) { return (a + b) * kEl + page::IndexHead::kSize <= btSplitThreshold(); }
bool FitsTogether(const BtNode& a, const BtNode& b) { return FitsTogether(a.count(), b.count()); }

// What a look at a node where it lies tells: nothing when it cannot be read
// as a node of this tree.
struct NodeLook {
  bool leaf = false;
  std::uint32_t count = 0;
  std::uint32_t pos = 0;  // of the child looked for, when asked
  page::PageId before = 0, after = 0;  // the children around it
};

template <typename Fn>
std::optional<NodeLook> Look(page::HandleDb* handle, page::PageId pid, Fn&& fn) {
  std::optional<NodeLook> look;
  const std::optional<BtNode> n = btLoad(handle, pid, kEl, kEl);
  if (!n) return look;
  look.emplace();
  look->leaf = n->isLeaf();
  look->count = n->count();
  fn(*n, *look);
  return look;
}

std::optional<NodeLook> LookAt(page::HandleDb* handle, page::PageId pid) {
  return Look(handle, pid, [](const BtNode&, NodeLook&) {});
}

// A sibling leaf's entry count, when it reads as a leaf of this tree.
std::optional<std::uint32_t> LeafCount(page::HandleDb* handle, page::PageId pid) {
  const std::optional<NodeLook> l = LookAt(handle, pid);
  if (!l || !l->leaf) return std::nullopt;
  return l->count;
}

// A non-root leaf that lost an entry and now holds `count`: merges it with a
// neighbour when the two fit in one node, and answers whether it did.
bool btTryMerge(page::HandleDb* handle, const std::vector<BtPathEntry>& path, page::PageId leaf_id,
                std::uint32_t count) {
  const page::PageId parent_id = path.back().nodePID;
  const std::optional<NodeLook> p = Look(handle, parent_id, [&](const BtNode& n, NodeLook& l) {
    if (n.isLeaf()) return;
    while (l.pos < n.count() && n.btPID(l.pos) != leaf_id) ++l.pos;
    if (l.pos == n.count()) return;
    if (l.pos > 0) l.before = n.btPID(l.pos - 1);
    if (l.pos + 1 < n.count()) l.after = n.btPID(l.pos + 1);
  });
  if (!p || p->leaf || p->pos == p->count) return false;
  std::uint32_t left_id = 0, right_id = 0, gone = 0;
  std::optional<std::uint32_t> sib;
  if (p->before != 0 && (sib = LeafCount(handle, p->before)) && FitsTogether(*sib, count)) {
    left_id = p->before, right_id = leaf_id, gone = p->pos;
  } else if (p->after != 0 && (sib = LeafCount(handle, p->after)) && FitsTogether(count, *sib)) {
    left_id = leaf_id, right_id = p->after, gone = p->pos + 1;
  } else {
    return false;
  }
  BtNode parent, left, right;
  if (!pkLoad(handle, parent, parent_id) || !LoadLeaf(handle, left, left_id) || !LoadLeaf(handle, right, right_id)) {
    return false;
  }
  AbsorbRight(handle, left, right);
  parent.btRmEntry(gone);
  (void)parent.Release();
  (void)right.Release();
  ReleaseNode(handle, right_id);
  return true;
}

// Copies the first key of `n` into the key of the parent's entry `i`.
void SetSeparator(BtNode& parent, std::uint32_t i, const BtNode& n) {
  const util::ByteView k = n.btKey(0);
  std::copy(k.begin(), k.end(), parent.btEntryMut(i).begin());
}

// The child of `parent`'s entry `child_idx` is an empty leaf: borrows an
// entry from a sibling, or merges it with one; an only child leaves the
// tree. The caller saves `parent`.
void btHandleUnderflow(page::HandleDb* handle, BtNode& parent, std::uint32_t child_idx, bool parent_is_root) {
  BtNode child, sib;
  if (!LoadLeaf(handle, child, parent.btPID(child_idx))) return;
  if (child_idx > 0 && LoadLeaf(handle, sib, parent.btPID(child_idx - 1)) && sib.count() > 1) {
    child.btInsEntry(sib.btEntry(sib.count() - 1), 0);
    sib.btRmEntry(sib.count() - 1);
    SetSeparator(parent, child_idx, child);
    return;
  }
  if (child_idx + 1 < parent.count() && LoadLeaf(handle, sib, parent.btPID(child_idx + 1)) && sib.count() > 1) {
    child.btInsEntry(sib.btEntry(0), 0);
    sib.btRmEntry(0);
    SetSeparator(parent, child_idx + 1, sib);
    return;
  }
  // btMergeChildren: the right one of two neighbours joins the left one.
  std::uint32_t sep_idx;
  if (child_idx > 0) {
    sep_idx = child_idx - 1;
  } else if (child_idx + 1 < parent.count()) {
    sep_idx = child_idx;
  } else {
    DropEmptyChild(handle, parent, child_idx, parent_is_root);
    return;
  }
  BtNode left, right;
  if (!LoadLeaf(handle, left, parent.btPID(sep_idx)) || !LoadLeaf(handle, right, parent.btPID(sep_idx + 1)) ||
      !FitsTogether(left, right)) {
    return;
  }
  AbsorbRight(handle, left, right);
  parent.btRmEntry(sep_idx + 1);
  // The parent that no longer names it is stored by the caller in this write.
  const page::PageId right_id = right.pageID();
  (void)right.Release();
  ReleaseNode(handle, right_id);
}

// The way a deletion went down: the internal nodes passed and the leaf.
struct LeafSpot {
  std::vector<BtPathEntry> path;
  page::PageId leaf = 0;
};

bool DescendFor(page::HandleDb* handle, page::PageId root, util::ByteView key, LeafSpot& spot) {
  spot.path.clear();
  return btDescendTo(handle, root, kEl, kEl, [&](const BtNode& n) { return btChildIdx(n, key); }, &spot.path,
                     [&](const BtNode& leaf) {
                       spot.leaf = leaf.pageID();
                       return true;
                     });
}

// After entries left the leaf that `key` routes to (reached along `path`),
// which now holds `left`: merges it with a neighbour, refills or drops an
// emptied child on the way up, saves every node on the path again, and
// collapses a root left with one child. Returns the root from now on.
util::Result<page::PageId> btRebalance(page::HandleDb* handle, page::PageId root, std::vector<BtPathEntry> path,
                                       page::PageId leaf_id, util::ByteView key, std::uint32_t left) {
  // Only a node that lost an entry can leave the root with one child.
  bool shrank = !path.empty() && left > 0 && btTryMerge(handle, path, leaf_id, left);
  while (!path.empty()) {
    const page::PageId pid = path.back().nodePID;
    path.pop_back();
    std::optional<BtNode> n = btLoad(handle, pid, kEl, kEl);
    if (!n || n->isLeaf() || n->count() == 0) return util::Status(ErrReloadNodeFailed);
    const std::uint32_t ci = btChildIdx(*n, key);
    const std::optional<NodeLook> child = LookAt(handle, n->btPID(ci));
    if (child && child->count == 0) {
      const std::uint32_t before = n->count();
      if (child->leaf) {
        btHandleUnderflow(handle, *n, ci, path.empty());
      } else {
        DropEmptyChild(handle, *n, ci, path.empty());  // its last child left the tree below
      }
      shrank = shrank || n->count() != before;
    }
    // Stored again, changed or not, as every node on the way is.
    n->MarkDirty();
  }
  return shrank ? CollapseRoot(handle, root, kEl) : root;
}

// Removes the entry of `key` from its leaf and rebalances; the data page
// the entry named.
util::Result<page::PageId> btDelete(page::HandleDb* handle, page::PageId* root, util::ByteView key) {
  LeafSpot spot;
  if (!DescendFor(handle, *root, key, spot)) return util::Status(ErrLoadFailed);
  page::PageId dp = 0;
  std::optional<std::uint32_t> left;
  if (std::optional<BtNode> leaf = btLoad(handle, spot.leaf, kEl, kEl); leaf && leaf->isLeaf()) {
    if (const std::optional<std::uint32_t> at = btLeafFind(*leaf, key)) {
      dp = leaf->btPID(*at);
      leaf->btRmEntry(*at);
      left = leaf->count();
    }
    (void)leaf->Release();  // as the whole save of the leaf, whose result is not reported
  }
  if (!left) return page::ErrNotFound;
  util::Result<page::PageId> r = btRebalance(handle, *root, std::move(spot.path), spot.leaf, key, *left);
  if (!r.ok()) return r.status();
  *root = *r;
  return dp;
}

// Removes every leaf entry with a key in [lo, hi] that names data page `dp`,
// leaf by leaf, rebalancing after each leaf that lost entries.
util::Status RemoveEntriesNaming(page::HandleDb* handle, page::PageId* root, page::PageId dp, std::uint64_t lo,
                                 std::uint64_t hi) {
  std::uint64_t from = lo;
  for (std::size_t leaves = 0; *root != 0 && from <= hi; ++leaves) {
    const util::Bytes cursor = util::U64ToBE(from);
    LeafSpot spot;
    if (!DescendFor(handle, *root, cursor, spot)) return util::Status(ErrLoadFailed);
    bool removed = false, more = false;
    std::uint64_t last = 0;
    std::uint32_t left = 0;
    page::PageId next = 0;
    // The leaf's entries are compacted in place once one of them goes;
    // a leaf that loses none is not changed.
    const auto compact = [&](BtNode* leaf) {
      const std::uint32_t n = leaf->count();
      if (n > 0) {
        last = util::LoadU64BE(leaf->btKey(n - 1), 0);
        next = leaf->nextPage();
        more = last < hi && next != 0;
      }
      std::uint32_t kept = 0;
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t k = util::LoadU64BE(leaf->btKey(i), 0);
        if (k >= lo && k <= hi && leaf->btPID(i) == dp) {
          removed = true;
          continue;
        }
        if (kept != i) {
          const util::ByteView e = leaf->btEntry(i);
          std::copy(e.begin(), e.end(), leaf->btEntryMut(kept).begin());
        }
        ++kept;
      }
      if (!removed) return;
      leaf->SetEntries(leaf->Entries(0), kept);
      left = kept;
    };
    if (std::optional<BtNode> leaf = btLoad(handle, spot.leaf, kEl, kEl); leaf && leaf->isLeaf()) {
      compact(&*leaf);
      (void)leaf->Release();  // as the whole save of the leaf, whose result is not reported
    }
    if (removed) {
      util::Result<page::PageId> r = btRebalance(handle, *root, std::move(spot.path), spot.leaf, cursor, left);
      if (!r.ok()) return r.status();
      *root = *r;
    }
    if (!more) break;
    if (last >= from) {
      from = last + 1;
      continue;
    }
    // The cursor lies past this leaf's last key but below the next leaf's
    // separator, so a descent for it comes back here: the range goes on at
    // the next leaf's first key.
    std::uint64_t resume = 0;
    const std::optional<NodeLook> after = Look(handle, next, [&](const BtNode& n, NodeLook&) {
      if (n.isLeaf() && n.count() > 0) resume = util::LoadU64BE(n.btKey(0), 0);
    });
    // Leaves out of order, or one that cannot be read: a damaged tree.
    if (!after || resume <= from) return util::Status(ErrLoadFailed);
    from = resume;
  }
  return util::Status();
}

// Takes data page `dp_id` out of the tree: every entry that names it among
// the row ids it ever held ([lo, hi]) goes, then the page is released.
util::Status ReleaseDataPage(page::HandleDb* handle, page::PageId* root, page::PageId dp_id, std::uint64_t lo,
                             std::uint64_t hi) {
  ORVL_RETURN_IF_ERROR(RemoveEntriesNaming(handle, root, dp_id, lo, hi));
  handle->FreePage(dp_id);
  return util::Status();
}

// The data pages that the entries of a primary leaf name, and its next link.
struct LeafPages {
  std::vector<page::PageId> pages;
  page::PageId next = 0;
};

void TakeLeafPages(const BtNode& leaf, LeafPages& out) {
  out.pages.clear();
  for (std::uint32_t i = 0; i < leaf.count(); ++i) out.pages.push_back(leaf.btPID(i));
  out.next = leaf.nextPage();
}

// Calls `try_page` for every data page that a leaf entry names, in leaf
// order, once each, until it gives a result (a change, or an error that ends
// the scan); nullopt means the page held no match or could not be read, and
// then `try_page` keeps the page's error in its second argument. The leaves
// are read where they lie. No match: the first page's error, else
// ErrLoadFailed when a leaf could not be reached, else page::ErrNotFound.
template <typename TryPage>
util::Status WalkDataPages(page::HandleDb* handle, page::PageId root, TryPage&& try_page) {
  LeafPages leaf;
  page::PageId first_id = 0;
  if (root == 0) return page::ErrNotFound;
  if (!btDescendTo(handle, root, kEl, kEl, [](const BtNode&) { return 0u; }, kNoPath, [&](const BtNode& first) {
        first_id = first.pageID();
        TakeLeafPages(first, leaf);
        return true;
      })) {
    return util::Status(ErrLoadFailed);
  }
  util::Status unreadable;
  std::unordered_set<page::PageId> tried;
  LeafChain chain(first_id);
  do {
    for (const page::PageId dp : leaf.pages) {
      // A page that held no match holds none the next time either.
      if (!tried.insert(dp).second) continue;
      if (std::optional<util::Status> s = try_page(dp, unreadable)) return *s;
    }
  } while (chain.StepInPlace(handle, leaf.next, kEl, [&](const BtNode& n) { TakeLeafPages(n, leaf); }));
  // The row may lie where the scan could not look.
  if (!unreadable.ok()) return unreadable;
  if (chain.broken()) return util::Status(ErrLoadFailed);
  return page::ErrNotFound;
}

// A scan's delete on one page: the save's result is not reported. A page
// that holds no live row at all (left so by a file written before emptied
// pages were released) is noted in `dead`, to be released after the walk.
std::optional<util::Status> ScanDelete(page::HandleDb* handle, page::PageId* root, page::PageId dp,
                                       util::ByteView index_key, util::ByteView pk_key_be,
                                       std::vector<page::PageId>& dead, util::Status& unreadable) {
  util::Status saved;
  const util::Result<bool> done = DeleteOnDataPage(handle, root, dp, index_key, pk_key_be, &saved);
  if (!done.ok()) return done.status();
  if (*done) return util::Status();
  if (!saved.ok()) {
    if (unreadable.ok()) unreadable = saved;
    return std::nullopt;
  }
  const util::Result<datapage::DataPage> p = datapage::DataPage::Load(handle, dp);
  if (p.ok() && p->AllDeleted()) dead.push_back(dp);
  return std::nullopt;
}

// A delete scan, then the release of the dead pages it met: the tree is
// not changed under the walk.
template <typename TryPage>
util::Status DeleteScan(page::HandleDb* handle, page::PageId* root, TryPage&& try_page) {
  std::vector<page::PageId> dead;
  const util::Status s = WalkDataPages(
      handle, *root, [&](page::PageId dp, util::Status& unreadable) { return try_page(dp, dead, unreadable); });
  for (page::PageId dp : dead) {
    const util::Result<bool> released = ReleaseDeadDataPage(handle, root, dp);
    if (!released.ok()) return released.status();
  }
  return s;
}

}  // namespace

util::Result<page::PageId> BTreePKDelete(page::HandleDb* handle, page::PageId* root, util::ByteView key) {
  if (*root == 0) return page::ErrNotFound;
  return btDelete(handle, root, key);
}

util::Result<bool> DeleteOnDataPage(page::HandleDb* handle, page::PageId* root, page::PageId dp_id,
                                    util::ByteView index_key, util::ByteView pk_key_be, util::Status* saved,
                                    std::uint32_t sparse_bytes, bool* left_sparse) {
  using datapage::DataPage;
  auto find = [&](const DataPage& dp) {
    DataPage::LiveFind f;
    if (!index_key.empty()) f = dp.FindLiveAmong(index_key, datapage::kFirstFieldOffset, sparse_bytes);
    return f.row ? f : dp.FindLiveAmong(pk_key_be, 0, sparse_bytes);
  };
  // Marks the row on the page as it is now.
  auto mark = [&]() -> util::Status {
    util::Result<DataPage> dp = DataPage::Load(handle, dp_id);
    if (!dp.ok()) return dp.status();
    if (const std::optional<DataPage::RowRef> r = find(*dp).row) dp->MarkDeleted(*r);
    return dp->Release();
  };
  bool found = false, last = false;
  std::uint64_t lo = 0, hi = 0;
  if (left_sparse != nullptr) *left_sparse = false;
  if (util::Result<DataPage> dp = DataPage::Load(handle, dp_id); !dp.ok()) {
    *saved = dp.status();
  } else {
    const DataPage::LiveFind f = find(*dp);
    found = f.row.has_value();
    // The page's last live row is marked only once its tree entry is gone.
    last = found && !f.others;
    if (!found || last) {
      lo = dp->MinPK();
      hi = dp->MaxPK();
    } else {
      if (left_sparse != nullptr) *left_sparse = f.others_within;
      dp->MarkDeleted(*f.row);
    }
    *saved = dp->Release();
  }
  if (!found) return false;
  if (!last) return true;
  const util::ByteView key = index_key.empty() ? pk_key_be : index_key;
  if (handle->CanFreePage()) {
    // The row's own entry must be there, as for the removal below; then the
    // page leaves the tree with every entry that still names it, the dead
    // rows' included, and goes back to the free list in this same write.
    if (!BTreePKSearch(handle, *root, key)) return page::ErrNotFound;
    ORVL_RETURN_IF_ERROR(RemoveEntriesNaming(handle, root, dp_id, lo, hi));
    // Marked all the same: a scan from whose callback this delete runs may
    // still read the page before it goes (the release waits for it).
    *saved = mark();
    handle->FreePage(dp_id);
    return true;
  }
  // A handle that cannot release pages keeps the page: entries of its
  // earlier rows may still name it.
  util::Result<page::PageId> removed = BTreePKDelete(handle, root, key);
  if (!removed.ok()) return removed.status();
  *saved = mark();
  return true;
}

util::Result<bool> ReleaseDeadDataPage(page::HandleDb* handle, page::PageId* root, page::PageId dp_id) {
  if (!handle->CanFreePage() || *root == 0) return false;
  std::uint64_t lo = 0, hi = 0;
  {
    const util::Result<datapage::DataPage> dp = datapage::DataPage::Load(handle, dp_id);
    if (!dp.ok() || !dp->AllDeleted()) return false;
    lo = dp->MinPK();
    hi = dp->MaxPK();
  }
  ORVL_RETURN_IF_ERROR(ReleaseDataPage(handle, root, dp_id, lo, hi));
  return true;
}

util::Status ScanAndDelete(page::HandleDb* handle, page::PageId* root, util::ByteView index_key,
                           util::ByteView pk_key_be) {
  return DeleteScan(handle, root, [&](page::PageId dp, std::vector<page::PageId>& dead, util::Status& unreadable) {
    return ScanDelete(handle, root, dp, index_key, pk_key_be, dead, unreadable);
  });
}

util::Status ScanAndDeleteByPK(page::HandleDb* handle, page::PageId* root, util::ByteView pk_key_be) {
  return DeleteScan(handle, root, [&](page::PageId dp, std::vector<page::PageId>& dead, util::Status& unreadable) {
    return ScanDelete(handle, root, dp, {}, pk_key_be, dead, unreadable);
  });
}

util::Status ScanAndUpdate(page::HandleDb* handle, page::PageId root, util::ByteView pk_key_be,
                           util::ByteView store_row_data) {
  return WalkDataPages(
      handle, root, [&](page::PageId dp, util::Status& unreadable) -> std::optional<util::Status> {
        // Every failure, a row too long for its place included, moves on.
        util::Status put = page::ErrNotFound, saved;
        if (util::Result<datapage::DataPage> p = datapage::DataPage::Load(handle, dp); p.ok()) {
          put = p->OverwriteByPK(pk_key_be, store_row_data);
          saved = p->Release();
        } else {
          saved = p.status();
        }
        if (!saved.ok() && unreadable.ok()) unreadable = saved;
        if (!put.ok() || !saved.ok()) return std::nullopt;
        return util::Status();
      });
}

}  // namespace orvl::btree
