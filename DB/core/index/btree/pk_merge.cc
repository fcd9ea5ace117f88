#include "DB/core/index/btree/pk_merge.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "DB/core/index/btree/pk_delete.h"
#include "DB/core/index/btree/pk_internal.h"

namespace orvl::btree {

namespace {

using datapage::DataPage;

constexpr std::uint32_t kEl = kPKEntryLen;

// What a walk of a data page tells of its live rows.
struct LiveSummary {
  std::uint32_t bytes = 0;    // their records, length words included
  std::uint32_t records = 0;  // every record, live or not
  std::uint64_t lo = 0, hi = 0;  // the lowest and highest live row id
  bool any = false;
};

std::optional<LiveSummary> Summarise(page::HandleDb* handle, page::PageId id) {
  LiveSummary s;
  const util::Status read = DataPage::Visit(handle, id, [&](const DataPage& dp) {
    s.records = dp.Count();
    dp.ForEachRow([&](const DataPage::RowRef& r) {
      if (r.deleted || r.row.size() < 8) return true;
      const std::uint64_t key = util::LoadU64BE(r.row, 0);
      s.lo = s.any ? std::min(s.lo, key) : key;
      s.hi = s.any ? std::max(s.hi, key) : key;
      s.any = true;
      s.bytes += datapage::kLengthWordSize + static_cast<std::uint32_t>(r.row.size());
      return true;
    });
  });
  if (!read.ok()) return std::nullopt;
  return s;
}

// The data page named by the nearest leaf entry beyond `key` (above it when
// `up`, else below) that names a page other than `dp`. Entries naming `dp`
// are passed over, `dp`'s records at most (only its rows can have them); 0
// when none is found within that or a leaf cannot be read.
page::PageId NeighbourOf(page::HandleDb* handle, page::PageId root, page::PageId dp, std::uint64_t key, bool up,
                         std::uint32_t records) {
  const util::Bytes k = util::U64ToBE(key);
  BtNode leaf;
  if (!pkDescend(handle, root, leaf, util::ByteView(k)) || !leaf.isLeaf()) return 0;
  std::int64_t i = btLeafPos(leaf, k);
  if (up) {
    if (i < leaf.count() && btCmp(leaf.btKey(static_cast<std::uint32_t>(i)), k) == 0) ++i;
  } else {
    --i;
  }
  LeafChain chain(leaf.pageID());
  for (std::uint32_t passed = 0; passed <= records;) {
    if (i >= 0 && i < leaf.count()) {
      const page::PageId named = leaf.btPID(static_cast<std::uint32_t>(i));
      if (named != dp) return named;
      ++passed;
      i += up ? 1 : -1;
      continue;
    }
    if (!chain.Step(handle, leaf, up ? leaf.nextPage() : leaf.prePage())) return 0;
    i = up ? 0 : static_cast<std::int64_t>(leaf.count()) - 1;
  }
  return 0;
}

// A live row to be copied: its stored bytes, id and page.
struct Moving {
  std::uint64_t id = 0;
  page::PageId from = 0;
  util::Bytes row;
  bool repointed = false;
};

util::Status CollectLive(page::HandleDb* handle, page::PageId id, std::vector<Moving>& out) {
  return DataPage::Visit(handle, id, [&](const DataPage& dp) {
    dp.ForEachRow([&](const DataPage::RowRef& r) {
      if (!r.deleted && r.row.size() >= 8) {
        out.push_back({util::LoadU64BE(r.row, 0), id, util::Bytes(r.row.begin(), r.row.end()), false});
      }
      return true;
    });
  });
}

// Makes the leaf entry of each row in `rows` (ascending ids) name `to`
// where it names the row's own page, and marks the rows whose entry did.
// Leaf by leaf: a row whose entry is missing, or names another page, stays
// unmarked, and so does every row from a leaf that cannot be read or saved.
void Repoint(page::HandleDb* handle, page::PageId root, std::vector<Moving>& rows, page::PageId to) {
  std::size_t i = 0;
  while (i < rows.size()) {
    const util::Bytes k = util::U64ToBE(rows[i].id);
    page::PageId leaf_id = 0;
    if (!btDescendTo(handle, root, kEl, kEl, [&](const BtNode& n) { return btChildIdx(n, k); }, kNoPath,
                     [&](const BtNode& leaf) {
                       leaf_id = leaf.pageID();
                       return true;
                     })) {
      return;
    }
    const std::size_t first = i;
    const util::Status s = handle->EditInPlace(leaf_id, [&](page::PageView lent) {
      std::optional<BtNode> leaf = BtNode::Lend(leaf_id, lent, kEl, kEl);
      if (!leaf || !leaf->isLeaf()) return false;
      bool changed = false;
      std::uint32_t pos = btLeafPos(*leaf, k);
      while (i < rows.size() && pos < leaf->count()) {
        const std::uint64_t at = util::LoadU64BE(leaf->btKey(pos), 0);
        if (at < rows[i].id) {
          ++pos;
          continue;
        }
        // An entry above the id: the id has none in this leaf's range.
        if (at == rows[i].id && leaf->btPID(pos) == rows[i].from) {
          leaf->btSetPID(pos, to);
          rows[i].repointed = changed = true;
        }
        ++i;
      }
      return changed;
    });
    if (!s.ok()) {
      for (std::size_t j = first; j < i; ++j) rows[j].repointed = false;
      return;
    }
    // The first id's own leaf holds no entry of it.
    if (i == first) ++i;
  }
}

// Marks deleted, on page `id`, the copy of every row of `rows` that `stale`
// picks.
template <typename Stale>
util::Status MarkStale(page::HandleDb* handle, page::PageId id, const std::vector<Moving>& rows, Stale&& stale) {
  return DataPage::Edit(handle, id, [&](DataPage& dp) {
    bool marked = false;
    for (const Moving& m : rows) {
      if (!stale(m)) continue;
      if (const std::optional<DataPage::RowRef> r = dp.FindLive(util::ByteView(m.row).first(8), 0)) {
        dp.MarkDeleted(*r);
        marked = true;
      }
    }
    return marked;
  });
}

}  // namespace

util::Status MergeSparseDataPage(page::HandleDb* handle, page::PageId* root, page::PageId dp_id) {
  if (!handle->CanFreePage() || handle->ReadUnderWay() || *root == 0) return util::Status();
  const std::optional<LiveSummary> own = Summarise(handle, dp_id);
  if (!own || !own->any || own->bytes > kMergedPageLimit) return util::Status();
  page::PageId other = 0;
  for (const bool up : {true, false}) {
    const page::PageId n = NeighbourOf(handle, *root, dp_id, up ? own->hi : own->lo, up, own->records);
    if (n == 0) continue;
    const std::optional<LiveSummary> theirs = Summarise(handle, n);
    if (theirs && theirs->any && own->bytes + theirs->bytes <= kMergedPageLimit) {
      other = n;
      break;
    }
  }
  if (other == 0) return util::Status();

  std::vector<Moving> rows;
  if (!CollectLive(handle, dp_id, rows).ok() || !CollectLive(handle, other, rows).ok()) return util::Status();
  // A row id that a damaged file holds twice moves once at most: the other
  // copy stays where it is.
  std::stable_sort(rows.begin(), rows.end(), [](const Moving& a, const Moving& b) { return a.id < b.id; });
  rows.erase(std::unique(rows.begin(), rows.end(), [](const Moving& a, const Moving& b) { return a.id == b.id; }),
             rows.end());

  DataPage merged = DataPage::New(handle);
  for (const Moving& m : rows) {
    if (!merged.AppendRow(m.row).ok()) {
      handle->FreePage(merged.PageID());
      return util::Status();
    }
  }
  if (const util::Status saved = merged.Save(); !saved.ok()) {
    handle->FreePage(merged.PageID());
    return saved;
  }
  // Until an entry names the new page it is not the table's; from the
  // moment one does, that row's old copy is dead weight, marked below.
  Repoint(handle, *root, rows, merged.PageID());
  const bool any = std::any_of(rows.begin(), rows.end(), [](const Moving& m) { return m.repointed; });
  if (!any) {
    handle->FreePage(merged.PageID());
    return util::Status();
  }
  util::Status first;
  auto keep = [&](util::Status s) {
    if (first.ok() && !s.ok()) first = std::move(s);
  };
  // The new page drops the copies whose entry still names the old page,
  // and each old page those whose entry now names the new one.
  keep(MarkStale(handle, merged.PageID(), rows, [](const Moving& m) { return !m.repointed; }));
  for (const page::PageId old : {dp_id, other}) {
    keep(MarkStale(handle, old, rows, [&](const Moving& m) { return m.repointed && m.from == old; }));
    const util::Result<bool> released = ReleaseDeadDataPage(handle, root, old);
    if (!released.ok()) keep(released.status());
  }
  return first;
}

}  // namespace orvl::btree
