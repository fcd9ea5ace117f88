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
  std::uint32_t bytes = 0;       // their records, length words included
  std::uint32_t records = 0;     // every record, live or not
  std::uint64_t lo = 0, hi = 0;  // the lowest and highest live row id
  bool any = false;
};

// The live rows of page `id`, walked only while their bytes stay within
// `budget`: nullopt once they pass it (most pages, whose walk then ends
// early), and for a page that cannot be read.
std::optional<LiveSummary> Summarise(page::HandleDb* handle, page::PageId id, std::uint32_t budget) {
  LiveSummary s;
  bool within = true;
  const util::Result<DataPage> dp = DataPage::Load(handle, id);
  if (!dp.ok()) return std::nullopt;
  s.records = dp->Count();
  dp->ForEachRow([&](const DataPage::RowRef& r) {
    if (r.deleted || r.row.size() < 8) return true;
    s.bytes += datapage::kLengthWordSize + static_cast<std::uint32_t>(r.row.size());
    if (s.bytes > budget) return within = false;
    const std::uint64_t key = util::LoadU64BE(r.row, 0);
    s.lo = s.any ? std::min(s.lo, key) : key;
    s.hi = s.any ? std::max(s.hi, key) : key;
    s.any = true;
    return true;
  });
  if (!within) return std::nullopt;
  return s;
}

// The data page named by the nearest leaf entry beyond `key` (above it when
// `up`, else below) that names a page other than `dp`. Entries naming `dp`
// are passed over, `dp`'s records at most (only its rows can have them); 0
// when none is found within that or a leaf cannot be read. Leaves are read
// where the page handle keeps them.
page::PageId NeighbourOf(page::HandleDb* handle, page::PageId root, page::PageId dp, std::uint64_t key, bool up,
                         std::uint32_t records) {
  const util::Bytes k = util::U64ToBE(key);
  page::PageId found = 0, next = 0, first_leaf = 0;
  std::uint32_t passed = 0;
  // Looks along `leaf` from entry `i` on; answers whether the search is over.
  auto look = [&](const BtNode& leaf, std::int64_t i) {
    for (; i >= 0 && i < leaf.count(); i += up ? 1 : -1) {
      const page::PageId named = leaf.btPID(static_cast<std::uint32_t>(i));
      if (named != dp) {
        found = named;
        return true;
      }
      if (++passed > records) return true;
    }
    next = up ? leaf.nextPage() : leaf.prePage();
    return next == 0;
  };
  bool over = false;
  if (!btDescendTo(handle, root, kEl, kEl, [&](const BtNode& n) { return btChildIdx(n, k); }, kNoPath,
                   [&](const BtNode& leaf) {
                     first_leaf = leaf.pageID();
                     std::int64_t i = btLeafPos(leaf, k);
                     if (!up) {
                       --i;
                     } else if (i < leaf.count() && btCmp(leaf.btKey(static_cast<std::uint32_t>(i)), k) == 0) {
                       ++i;
                     }
                     over = look(leaf, i);
                     return true;
                   })) {
    return 0;
  }
  LeafChain chain(first_leaf);
  while (!over) {
    if (!chain.StepInPlace(handle, next, kEl, [&](const BtNode& leaf) {
          over = look(leaf, up ? 0 : static_cast<std::int64_t>(leaf.count()) - 1);
        })) {
      return 0;
    }
  }
  return found;
}

// A live row copied to the merged page: its id, its page and record there,
// its record on the merged page, and whether its entry names that page yet.
struct Moving {
  std::uint64_t id = 0;
  page::PageId from = 0;
  std::uint32_t at = 0;
  std::uint32_t copy_at = 0;
  bool repointed = false;
};

// Appends every live row of page `id` to `merged`, noting each in `out`.
// False when the page cannot be read or a row does not fit.
bool CopyLive(page::HandleDb* handle, page::PageId id, DataPage& merged, std::vector<Moving>& out) {
  bool fits = true;
  const util::Result<DataPage> dp = DataPage::Load(handle, id);
  if (!dp.ok()) return false;
  dp->ForEachRow([&](const DataPage::RowRef& r) {
    if (r.deleted || r.row.size() < 8) return true;
    const std::uint32_t copy_at = merged.DataEnd();
    if (!merged.AppendRow(r.row).ok()) return fits = false;
    out.push_back({util::LoadU64BE(r.row, 0), id, r.offset, copy_at, false});
    return true;
  });
  return fits;
}

// Makes the leaf entry of each row in `rows` (ascending ids) name `to`
// where it names the row's own page, and marks the rows whose entry did.
// Leaf by leaf: a row whose entry is missing, or names another page, stays
// unmarked, and so does every row from a leaf that cannot be read or saved.
void Repoint(page::HandleDb* handle, page::PageId root, std::vector<Moving>& rows, page::PageId to) {
  std::size_t i = 0;
  while (i < rows.size()) {
    const util::Bytes k = util::U64ToBE(rows[i].id);
    BtNode leaf;
    if (!btDescend(handle, root, kEl, kEl, leaf, [&](const BtNode& n) { return btChildIdx(n, k); })) return;
    const std::size_t first = i;
    std::uint32_t pos = btLeafPos(leaf, k);
    while (i < rows.size() && pos < leaf.count()) {
      const std::uint64_t at = util::LoadU64BE(leaf.btKey(pos), 0);
      if (at < rows[i].id) {
        ++pos;
        continue;
      }
      // An entry above the id: the id has none in this leaf's range.
      if (at == rows[i].id && leaf.btPID(pos) == rows[i].from) {
        leaf.btSetPID(pos, to);
        rows[i].repointed = true;
      }
      ++i;
    }
    const util::Status s = leaf.Release();
    if (!s.ok()) {
      for (std::size_t j = first; j < i; ++j) rows[j].repointed = false;
      return;
    }
    // The first id's own leaf holds no entry of it.
    if (i == first) ++i;
  }
}

// Marks deleted, on page `id`, the records of `rows` that `record_of`
// places there (nullopt: none), in one walk of the page; a record is marked
// only while it is still the live row of that id.
template <typename RecordOf>
util::Status MarkRecords(page::HandleDb* handle, page::PageId id, const std::vector<Moving>& rows,
                         RecordOf&& record_of) {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> marks;  // record, row id
  for (const Moving& m : rows) {
    if (const std::optional<std::uint32_t> at = record_of(m)) marks.emplace_back(*at, m.id);
  }
  if (marks.empty()) return util::Status();
  std::sort(marks.begin(), marks.end());
  util::Result<DataPage> dp = DataPage::Load(handle, id);
  if (!dp.ok()) return dp.status();
  std::size_t next = 0;
  std::vector<DataPage::RowRef> hits;
  dp->ForEachRow([&](const DataPage::RowRef& r) {
    while (next < marks.size() && marks[next].first < r.offset) ++next;
    if (next == marks.size()) return false;
    if (marks[next].first == r.offset && !r.deleted && r.row.size() >= 8 &&
        util::LoadU64BE(r.row, 0) == marks[next].second) {
      hits.push_back(r);
    }
    return true;
  });
  for (const DataPage::RowRef& r : hits) dp->MarkDeleted(r);
  return dp->Release();
}

}  // namespace

util::Status MergeSparseDataPage(page::HandleDb* handle, page::PageId* root, page::PageId dp_id) {
  if (!handle->CanFreePage() || handle->ReadUnderWay() || *root == 0) return util::Status();
  const std::optional<LiveSummary> own = Summarise(handle, dp_id, kSparsePageBytes);
  if (!own || !own->any) return util::Status();
  page::PageId other = 0;
  for (const bool up : {true, false}) {
    const page::PageId n = NeighbourOf(handle, *root, dp_id, up ? own->hi : own->lo, up, own->records);
    if (n != 0 && Summarise(handle, n, kMergedPageLimit - own->bytes)) {
      other = n;
      break;
    }
  }
  if (other == 0) return util::Status();

  std::vector<Moving> rows;
  DataPage merged = DataPage::New(handle);
  const page::PageId merged_id = merged.PageID();
  if (!CopyLive(handle, dp_id, merged, rows) || !CopyLive(handle, other, merged, rows)) {
    // Let go of first, so that the release's free-page image is the last
    // word on the page.
    (void)merged.Release();
    handle->FreePage(merged_id);
    return util::Status();
  }
  if (const util::Status saved = merged.Release(); !saved.ok()) {
    handle->FreePage(merged_id);
    return saved;
  }
  // Until an entry names the new page it is not the table's; from the
  // moment one does, that row's old copy is dead weight, marked below. Of
  // two copies of one id (a damaged file) the one its entry names moves.
  std::stable_sort(rows.begin(), rows.end(), [](const Moving& a, const Moving& b) { return a.id < b.id; });
  Repoint(handle, *root, rows, merged_id);
  if (std::none_of(rows.begin(), rows.end(), [](const Moving& m) { return m.repointed; })) {
    handle->FreePage(merged_id);
    return util::Status();
  }
  util::Status first;
  auto keep = [&](util::Status s) {
    if (first.ok() && !s.ok()) first = std::move(s);
  };
  // The new page drops the copies whose entry still names the old page,
  // and each old page those whose entry now names the new one.
  keep(MarkRecords(handle, merged_id, rows,
                   [](const Moving& m) { return m.repointed ? std::nullopt : std::optional(m.copy_at); }));
  for (const page::PageId old : {dp_id, other}) {
    keep(MarkRecords(handle, old, rows, [&](const Moving& m) {
      return m.repointed && m.from == old ? std::optional(m.at) : std::nullopt;
    }));
    const util::Result<bool> released = ReleaseDeadDataPage(handle, root, old);
    if (!released.ok()) keep(released.status());
  }
  return first;
}

}  // namespace orvl::btree
