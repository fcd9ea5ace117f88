#include "DB/core/index/time_index_handler.h"

#include <algorithm>
#include <cstring>
#include <queue>
#include <unordered_set>

#include "DB/core/index/datapage/data_page.h"
#include "DB/core/index/stored_row.h"
#include "DB/core/index/timedatapage/time_data_page.h"

namespace orvl::index {

namespace ti = timeindex;
using datapage::DataPage;

namespace {

const ti::TimeDataPage& Codec() {
  static const ti::TimeDataPage codec;
  return codec;
}

int CompareKeys(util::ByteView a, util::ByteView b) { return std::memcmp(a.data(), b.data(), ti::kTimeKeyLen); }

util::Status CheckKey(util::ByteView key, int key_len) {
  if (key_len != static_cast<int>(ti::kTimeKeyLen) || key.size() < ti::kTimeKeyLen) return ti::ErrBadTimeKey;
  return util::Status();
}

std::uint64_t KeyValue(util::ByteView key) { return util::LoadU64BE(key, 0); }

// A bound as the greatest (start) or smallest (end) 8-byte key that every
// key within it reaches: its first 8 bytes, zero filled.
std::optional<std::uint64_t> BoundValue(KeyBound b) {
  if (!b) return std::nullopt;
  util::Bytes k(ti::kTimeKeyLen, 0);
  std::copy_n(b->begin(), std::min(b->size(), k.size()), k.begin());
  return util::LoadU64BE(k, 0);
}

util::Bytes NewEntry(util::ByteView key, page::PageId dp) {
  util::Bytes e(key.begin(), key.begin() + ti::kTimeKeyLen);
  e.resize(ti::kTimeEntryLen);
  util::StoreU32BE(e, ti::kTimeKeyLen, dp);
  return e;
}

// Whether chain page `p` holds the time entry `entry`; as its first entry
// when `first` (the first entry of the merged run is the first of its page).
bool HoldsEntry(const ChainPage& p, util::ByteView entry, bool first) {
  if (p.EntryLen() != ti::kTimeEntryLen) return false;
  if (first) return p.Count() > 0 && std::equal(entry.begin(), entry.end(), p.Entry(0).begin());
  const page::PageId dp = ti::EntryPage(entry);
  for (std::uint32_t i = ti::EntryUpperBound(p.Entries(), ti::kTimeEntryLen, p.Count(), entry); i-- > 0;) {
    const util::ByteView e = p.Entry(i);
    if (CompareKeys(e, entry) != 0) return false;
    if (ti::EntryPage(e) == dp) return true;
  }
  return false;
}

}  // namespace

const IDateEntry& IndexTimeEntry::DataEntry() const { return Codec(); }

// Every entry of a chain as one sorted run, with where each entry lives.
struct TimeIndexHandler::Chain {
  struct Loc {
    page::PageId page = 0;
    std::uint32_t slot = 0;
  };
  util::Bytes entries;  // count entries, then 4 spare bytes for the codec
  std::uint32_t count = 0;
  std::vector<Loc> locs;
  page::PageId last = 0;  // the last page read
  util::Status status;  // what ended the walk early, ok when it reached the end

  util::ByteView Entry(std::uint32_t i) const {
    return util::ByteView(entries).subspan(std::size_t{i} * ti::kTimeEntryLen, ti::kTimeEntryLen);
  }
  util::MutableByteView Entries() { return util::MutableByteView(entries); }
  util::ByteView Sorted() const { return util::ByteView(entries).first(std::size_t{count} * ti::kTimeEntryLen); }

  static Chain Read(page::HandleDb* h, page::PageId entry_page) {
    Chain c;
    util::Bytes raw;
    std::vector<Loc> raw_locs;
    util::Status mismatch;
    util::Status walk = WalkChain(h, entry_page, [&](const ChainPage& p, std::size_t) {
      if (p.EntryLen() != ti::kTimeEntryLen) {
        mismatch = util::Status::Error(ErrBadChainPage, "time chain page " + std::to_string(p.Id()) +
                                                            " has entries of " + std::to_string(p.EntryLen()) +
                                                            " bytes");
        return false;
      }
      c.last = p.Id();
      util::ByteView e = p.Entries();
      raw.insert(raw.end(), e.begin(), e.end());
      for (std::uint32_t s = 0; s < p.Count(); ++s) raw_locs.push_back({p.Id(), s});
      return true;
    });
    c.status = walk.ok() ? mismatch : walk;
    std::vector<std::uint32_t> order(raw_locs.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    auto key = [&](std::uint32_t i) { return util::ByteView(raw).subspan(std::size_t{i} * ti::kTimeEntryLen); };
    // Pages are sorted in themselves and chain order breaks ties, so a
    // stable sort by key alone merges them.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return CompareKeys(key(a), key(b)) < 0; });
    c.count = static_cast<std::uint32_t>(order.size());
    c.entries.reserve(std::size_t{c.count} * ti::kTimeEntryLen + 4);
    for (std::uint32_t i : order) {
      util::ByteView e = key(i).first(ti::kTimeEntryLen);
      c.entries.insert(c.entries.end(), e.begin(), e.end());
      c.locs.push_back(raw_locs[i]);
    }
    c.entries.resize(c.entries.size() + 4);
    return c;
  }
};

util::Result<page::PageId> TimeIndexHandler::Insert(page::HandleDb* h, page::PageId* entry_page,
                                                    util::ByteView index_key, std::uint64_t pk_id,
                                                    util::ByteView row_data, int key_len, TimeDirectory* dir) {
  ORVL_RETURN_IF_ERROR(CheckKey(index_key, key_len));
  if (dir != nullptr && *entry_page != 0 && !dir->entries().empty()) {
    return InsertThroughDirectory(h, *entry_page, index_key, pk_id, row_data, dir);
  }
  return InsertSlow(h, entry_page, index_key, pk_id, row_data);
}

// The directory names the entry the row goes to, the chain page that holds
// it and the chain's last page, which takes a new entry; both pages are read
// to see that they are what the directory says before anything is written,
// so a directory out of step with its chain gives an error, not a row on a
// page the chain would not lead to.
util::Result<page::PageId> TimeIndexHandler::InsertThroughDirectory(page::HandleDb* h, page::PageId entry_page,
                                                                    util::ByteView key, std::uint64_t pk_id,
                                                                    util::ByteView row_data, TimeDirectory* dir) {
  const std::uint64_t k = KeyValue(key);
  const TimeDirectory::Entry chosen = dir->entries()[dir->EntryFor(k)];
  const bool below_all = k < chosen.key;  // only the first entry can lie above the key
  util::Bytes view = NewEntry(util::U64ToBE(chosen.key), chosen.page);
  bool held = false;
  {
    util::Result<ChainPage> p = ChainPage::Load(h, chosen.chain);
    if (!p.ok()) return p.status();
    held = HoldsEntry(*p, view, below_all);
  }
  if (!held) {
    return util::Status::Error(ErrBadChainPage, "time chain page " + std::to_string(chosen.chain) +
                                                    " does not hold the entry of data page " +
                                                    std::to_string(chosen.page));
  }
  bool last = false;
  {
    util::Result<ChainPage> p = ChainPage::Load(h, dir->last_chain());
    if (!p.ok()) return p.status();
    last = p->Next() == 0 && p->EntryLen() == ti::kTimeEntryLen;
  }
  if (!last) {
    return util::Status::Error(ErrBadChainPage,
                               "time chain page " + std::to_string(dir->last_chain()) + " is not the chain's last");
  }

  view.resize(view.size() + 4);
  util::Status st = Codec().Insert(h, view, ti::kTimeEntryLen, 1, key, pk_id, row_data);
  if (st.ok()) {
    if (below_all) {
      // The row went to the first entry's page under a smaller key: lower
      // that entry's key so that every row of a page is at or above its
      // entry's key.
      util::Result<ChainPage> p = ChainPage::Load(h, chosen.chain);
      if (!p.ok()) return p.status();
      if (p->EntryLen() == ti::kTimeEntryLen && p->Count() > 0) {
        std::copy_n(key.begin(), ti::kTimeKeyLen, p->MutableEntry(0).begin());
        ORVL_RETURN_IF_ERROR(p->Release());
      }
      dir->FirstKeyLowered(k);
    }
    dir->RowStored(chosen.page, k, pk_id);
    return entry_page;
  }
  if (!st.Is(ti::ErrNeedNewEntry)) return st;

  const page::PageId dp = util::LoadU32BE(view, ti::kTimeEntryLen);
  const util::Bytes entry = NewEntry(key, dp);
  // The codec changed only data pages: the last page is as it was checked.
  bool entered = false;
  {
    util::Result<ChainPage> p = ChainPage::Load(h, dir->last_chain());
    if (!p.ok()) return p.status();
    if (p->HasRoom()) {
      p->InsertAt(ti::EntryUpperBound(p->Entries(), ti::kTimeEntryLen, p->Count(), entry), entry);
      ORVL_RETURN_IF_ERROR(p->Release());
      entered = true;
    }
  }
  page::PageId chain = dir->last_chain();
  if (!entered) {
    page::PageId ep = entry_page;
    util::Result<page::PageId> id = WriteToNewIndexPage(h, &ep, entry, chain);
    if (!id.ok()) return id.status();
    chain = *id;
  }
  dir->EntryAdded(k, dp, chain);
  dir->RowStored(dp, k, pk_id);
  return entry_page;
}

util::Result<page::PageId> TimeIndexHandler::InsertSlow(page::HandleDb* h, page::PageId* entry_page,
                                                        util::ByteView key, std::uint64_t pk_id,
                                                        util::ByteView row_data) {
  if (*entry_page == 0) {
    util::Result<page::PageId> dp = Codec().CreateDataPage(h, key, pk_id, row_data);
    if (!dp.ok()) return dp.status();
    page::PageId ep = 0;
    util::Result<page::PageId> id = WriteToNewIndexPage(h, &ep, NewEntry(key, *dp), 0);
    if (!id.ok()) return id.status();
    *entry_page = ep;
    return ep;
  }

  Chain chain = Chain::Read(h, *entry_page);
  if (!chain.status.ok()) return chain.status;
  const bool below_all = chain.count > 0 && CompareKeys(key, ti::EntryKey(chain.Entry(0))) < 0;
  util::Status st = Codec().Insert(h, chain.Entries(), ti::kTimeEntryLen, chain.count, key, pk_id, row_data);
  if (st.ok() && below_all) {
    // The row went to the first entry's page under a smaller key: lower that
    // entry's key so that every row of a page is at or above its entry's key.
    const Chain::Loc& first = chain.locs[0];
    util::Result<ChainPage> p = ChainPage::Load(h, first.page);
    if (!p.ok()) return p.status();
    if (first.slot >= p->Count() || p->EntryLen() != ti::kTimeEntryLen) return ErrBadChainPage;
    std::copy_n(key.begin(), ti::kTimeKeyLen, p->MutableEntry(first.slot).begin());
    ORVL_RETURN_IF_ERROR(p->Release());
  }
  if (st.Is(ti::ErrNeedNewEntry)) {
    const page::PageId dp = util::LoadU32BE(chain.entries, std::size_t{chain.count} * ti::kTimeEntryLen);
    const util::Bytes entry = NewEntry(key, dp);
    ORVL_RETURN_IF_ERROR(AddEntry(h, *entry_page, chain, entry));
  } else if (!st.ok()) {
    return st;
  }
  return *entry_page;
}

util::Status TimeIndexHandler::AddEntry(page::HandleDb* h, page::PageId entry_page, const Chain& chain,
                                        util::ByteView entry) {
  {
    util::Result<ChainPage> last = ChainPage::Load(h, chain.last);
    if (!last.ok()) return last.status();
    if (last->HasRoom()) {
      last->InsertAt(ti::EntryUpperBound(last->Entries(), ti::kTimeEntryLen, last->Count(), entry), entry);
      return last->Release();
    }
  }
  page::PageId ep = entry_page;
  util::Result<page::PageId> id = WriteToNewIndexPage(h, &ep, entry, chain.last);
  return id.ok() ? util::Status() : id.status();
}

// The pages a row of `key` may lie on, in the order the chain walk tries
// them: the chosen entry's page first, then those of the entries before it.
// Each once.
static std::vector<page::PageId> PagesUnder(std::uint64_t key, const TimeDirectory& dir) {
  const std::vector<std::uint32_t> at = dir.EntriesFor(key, key);
  std::vector<page::PageId> pages;
  std::unordered_set<page::PageId> tried;
  for (auto it = at.rbegin(); it != at.rend(); ++it) {
    const page::PageId id = dir.entries()[*it].page;
    if (tried.insert(id).second) pages.push_back(id);
  }
  return pages;
}

util::Result<std::optional<util::Bytes>> TimeIndexHandler::Search(page::HandleDb* h, util::ByteView index_key,
                                                                  int key_len, const TimeDirectory& dir) {
  if (!CheckKey(index_key, key_len).ok()) return std::optional<util::Bytes>();
  for (page::PageId id : PagesUnder(KeyValue(index_key), dir)) {
    const util::Result<DataPage> dp = DataPage::Load(h, id);
    if (!dp.ok()) return dp.status();
    std::optional<util::Bytes> row =
        dp->FindRowByIndexKey(index_key.first(ti::kTimeKeyLen), datapage::kFirstFieldOffset);
    if (row) return row;
  }
  return std::optional<util::Bytes>();
}

util::Result<std::optional<util::Bytes>> TimeIndexHandler::Search(page::HandleDb* h, page::PageId entry_page,
                                                                  util::ByteView index_key, int key_len) {
  if (!CheckKey(index_key, key_len).ok() || entry_page == 0) return std::optional<util::Bytes>();
  Chain chain = Chain::Read(h, entry_page);
  ORVL_RETURN_IF_ERROR(chain.status);
  return Codec().Search(h, chain.Sorted(), ti::kTimeEntryLen, index_key);
}

util::Status TimeIndexHandler::Delete(page::HandleDb* h, page::PageId* entry_page, util::ByteView key, int key_len,
                                      std::optional<std::uint64_t> pk_id, TimeDirectory* dir) {
  ORVL_RETURN_IF_ERROR(CheckKey(key, key_len));
  if (*entry_page == 0) return page::ErrNotFound;
  if (dir != nullptr && dir->rows_known()) return DeleteThroughDirectory(h, entry_page, key, pk_id, dir);
  Chain chain = Chain::Read(h, *entry_page);
  if (!chain.status.ok()) return chain.status;
  page::PageId marked = 0;
  bool emptied = false;
  util::Status st = Codec().DeleteRow(h, chain.Sorted(), ti::kTimeEntryLen, key, pk_id, &marked, &emptied);
  if (st.Is(ti::ErrRowNotFound)) return page::ErrNotFound;
  if (!st.ok() || !emptied) return st;
  return ReleaseDataPage(h, entry_page, marked, dir);
}

namespace {

util::Status OutOfStep(page::PageId page, std::uint64_t pk) {
  return util::Status::Error(ErrBadChainPage, "the time directory names data page " + std::to_string(page) +
                                                  " for row " + std::to_string(pk) + ", which it does not hold");
}

}  // namespace

util::Result<std::optional<TimeIndexHandler::RowAt>> TimeIndexHandler::FindRow(page::HandleDb* h, util::ByteView key,
                                                                                std::optional<std::uint64_t> pk_id,
                                                                                const TimeDirectory& dir) {
  using Found = std::optional<RowAt>;
  if (pk_id) {
    // The directory names the one page; it is checked before it is used.
    const std::optional<page::PageId> at = dir.PageOfRow(*pk_id);
    if (!at) return Found();
    const util::Result<DataPage> dp = DataPage::Load(h, *at);
    if (!dp.ok()) return dp.status();
    if (!ti::HoldsLiveRow(*dp, key, *pk_id)) return OutOfStep(*at, *pk_id);
    return Found(RowAt{*at, *pk_id});
  }
  for (page::PageId id : PagesUnder(KeyValue(key), dir)) {
    const util::Result<DataPage> dp = DataPage::Load(h, id);
    if (!dp.ok()) return dp.status();
    const std::optional<DataPage::RowRef> r =
        dp->FindLive(key.first(ti::kTimeKeyLen), datapage::kFirstFieldOffset);
    if (r && r->row.size() >= 8) return Found(RowAt{id, util::LoadU64BE(r->row, 0)});
  }
  return Found();
}

// Row ids are unique among live rows, so the first live row of the id on
// the page found is the row, and DeleteByPK marks just it.
util::Status TimeIndexHandler::DeleteThroughDirectory(page::HandleDb* h, page::PageId* entry_page,
                                                      util::ByteView key, std::optional<std::uint64_t> pk_id,
                                                      TimeDirectory* dir) {
  util::Result<std::optional<RowAt>> found = FindRow(h, key, pk_id, *dir);
  if (!found.ok()) return found.status();
  if (!*found) return page::ErrNotFound;
  const RowAt at = **found;
  util::Result<DataPage> dp = DataPage::Load(h, at.page);
  if (!dp.ok()) return dp.status();
  const bool marked = ti::HoldsLiveRow(*dp, key, at.pk) && dp->DeleteByPK(util::U64ToBE(at.pk));
  const bool emptied = marked && dp->AllDeleted();
  ORVL_RETURN_IF_ERROR(dp->Release());
  if (!marked) return OutOfStep(at.page, at.pk);
  dir->RowDeleted(at.pk);
  return emptied ? ReleaseDataPage(h, entry_page, at.page, dir) : util::Status();
}

util::Status TimeIndexHandler::ReleaseDataPage(page::HandleDb* h, page::PageId* entry_page, page::PageId dp,
                                               TimeDirectory* dir) {
  if (!h->CanFreePage() || dp == 0) return util::Status();
  std::unordered_set<page::PageId> emptied;
  ORVL_RETURN_IF_ERROR(EditChain(h, *entry_page, [&](ChainPage& p, std::size_t) {
    if (p.EntryLen() != ti::kTimeEntryLen) return true;
    bool removed = false;
    for (std::uint32_t i = p.Count(); i-- > 0;) {
      if (ti::EntryPage(p.Entry(i)) != dp) continue;
      p.RemoveAt(i);
      removed = true;
    }
    if (removed && p.Count() == 0) emptied.insert(p.Id());
    return true;
  }));
  // Chain pages left without entries leave the chain once no link names them.
  std::vector<page::PageId> gone;
  page::PageId prev = 0;
  std::unordered_set<page::PageId> seen;
  for (page::PageId id = *entry_page; id != 0 && seen.insert(id).second;) {
    page::PageId next = 0;
    {
      util::Result<ChainPage> p = ChainPage::Load(h, id);
      if (!p.ok()) return p.status();
      next = p->Next();
    }
    if (emptied.contains(id)) {
      if (prev == 0) {
        *entry_page = next;
      } else {
        util::Result<ChainPage> p = ChainPage::Load(h, prev);
        if (!p.ok()) return p.status();
        p->SetNext(next);
        ORVL_RETURN_IF_ERROR(p->Release());
      }
      gone.push_back(id);
    } else {
      prev = id;
    }
    id = next;
  }
  for (page::PageId id : gone) h->FreePage(id);
  // No entry names the data page any more.
  h->FreePage(dp);
  if (dir) {
    dir->PageReleased(dp);
    dir->ChainRelinked(*entry_page, prev);
  }
  return util::Status();
}

util::Status TimeIndexHandler::Update(page::HandleDb* h, page::PageId* entry_page, util::ByteView old_key,
                                      util::ByteView new_key, util::ByteView row_data, std::uint64_t pk_id,
                                      int key_len, TimeDirectory* dir) {
  ORVL_RETURN_IF_ERROR(CheckKey(old_key, key_len));
  ORVL_RETURN_IF_ERROR(CheckKey(new_key, key_len));
  if (*entry_page == 0) return page::ErrNotFound;
  std::optional<page::PageId> old_page;
  if (dir != nullptr && dir->rows_known()) {
    util::Result<std::optional<RowAt>> found = FindRow(h, old_key, pk_id, *dir);
    if (!found.ok()) return found.status();
    if (!*found) return page::ErrNotFound;
    old_page = (*found)->page;
    if (CompareKeys(old_key, new_key) == 0) {
      // In place when it fits; the key, all the directory knows of the row,
      // stays.
      const util::Bytes row = MakeStoredRow(pk_id, row_data);
      util::Result<DataPage> dp = DataPage::Load(h, *old_page);
      if (!dp.ok()) return dp.status();
      const util::Status put = dp->OverwriteByPK(util::U64ToBE(pk_id), row);
      ORVL_RETURN_IF_ERROR(dp->Release());
      if (!put.Is(datapage::ErrRowTooLarge)) return put;
    }
  } else {
    Chain chain = Chain::Read(h, *entry_page);
    if (!chain.status.ok()) return chain.status;
    if (CompareKeys(old_key, new_key) == 0) {
      util::Status st = Codec().Update(h, chain.Sorted(), ti::kTimeEntryLen, old_key, pk_id, row_data);
      if (st.Is(ti::ErrRowNotFound)) return page::ErrNotFound;
      if (!st.Is(datapage::ErrRowTooLarge)) return st;
    }
    util::Result<std::optional<page::PageId>> at =
        ti::LocateRow(h, chain.Sorted(), ti::kTimeEntryLen, old_key, pk_id);
    if (!at.ok()) return at.status();
    if (!*at) return page::ErrNotFound;
    old_page = *at;
  }
  // The row moves. It was found before anything was written, and the new
  // copy is stored before the old one is marked, so a failure loses nothing.
  util::Result<page::PageId> ins = Insert(h, entry_page, new_key, pk_id, row_data, key_len, dir);
  if (!ins.ok()) return ins.status();
  // The old copy lies before any new copy on the same page, and DeleteByPK
  // marks the first live row of the id.
  util::Result<DataPage> old_dp = DataPage::Load(h, *old_page);
  if (!old_dp.ok()) return old_dp.status();
  const bool marked = old_dp->DeleteByPK(util::U64ToBE(pk_id));
  const bool emptied = marked && old_dp->AllDeleted();
  ORVL_RETURN_IF_ERROR(old_dp->Release());
  if (!marked) return page::ErrNotFound;
  // The old copy may have been its page's last live row.
  return emptied ? ReleaseDataPage(h, entry_page, *old_page, dir) : util::Status();
}

util::Result<std::vector<page::PageId>> TimeIndexHandler::GetDataPageIDs(page::HandleDb* h,
                                                                         page::PageId entry_page) {
  std::vector<page::PageId> ids;
  std::unordered_set<page::PageId> seen;
  util::Status bad;
  const util::Status walk = WalkChain(h, entry_page, [&](const ChainPage& p, std::size_t) {
    if (p.EntryLen() != ti::kTimeEntryLen) {
      bad = ErrBadChainPage;
      return false;
    }
    for (std::uint32_t i = 0; i < p.Count(); ++i) {
      const page::PageId id = ti::EntryPage(p.Entry(i));
      if (id != 0 && seen.insert(id).second) ids.push_back(id);
    }
    return true;
  });
  ORVL_RETURN_IF_ERROR(walk);
  ORVL_RETURN_IF_ERROR(bad);
  return ids;
}

util::Result<std::vector<util::Bytes>> TimeIndexHandler::ReadDataPageRows(page::HandleDb* h, page::PageId dp_id) {
  util::Result<DataPage> dp = DataPage::Load(h, dp_id);
  if (!dp.ok()) return dp.status();
  return dp->GetAllRows();
}

util::Result<std::unique_ptr<TimeDirectory>> TimeIndexHandler::BuildDirectory(page::HandleDb* h,
                                                                             page::PageId entry_page, bool rows) {
  Chain chain = Chain::Read(h, entry_page);
  if (!chain.status.ok()) return chain.status;
  std::vector<TimeDirectory::Entry> entries;
  entries.reserve(chain.count);
  for (std::uint32_t i = 0; i < chain.count; ++i) {
    entries.push_back({KeyValue(chain.Entry(i)), ti::EntryPage(chain.Entry(i)), chain.locs[i].page});
  }
  auto dir = std::make_unique<TimeDirectory>(entry_page, std::move(entries), chain.last, rows);
  if (!rows) return dir;
  std::unordered_set<page::PageId> seen;
  for (const TimeDirectory::Entry& e : dir->entries()) {
    if (e.page == 0 || !seen.insert(e.page).second) continue;
    const util::Result<DataPage> dp = DataPage::Load(h, e.page);
    if (!dp.ok()) return dp.status();
    dp->ForEachRow([&](const DataPage::RowRef& r) {
      util::ByteView k = ti::RowKey(r.row);
      if (k.empty()) return true;
      std::optional<std::uint64_t> live;
      if (!r.deleted) live = util::LoadU64BE(r.row, 0);
      dir->NoteBuiltRow(e.page, KeyValue(k), live);
      return true;
    });
  }
  if (!dir->FinishBuild()) return ErrBadChainPage;
  return dir;
}

util::Status TimeIndexHandler::RangeScan(page::HandleDb* h, page::PageId entry_page, KeyBound start_key,
                                         KeyBound end_key, bool start_inclusive, bool end_inclusive, bool reverse,
                                         const RowCallback& callback, const TimeDirectory* dir) {
  if (entry_page == 0) return util::Status();
  auto in_bounds = [&](util::ByteView k) {
    if (start_key) {
      const int c = CompareToBound(k, *start_key);
      if (c < 0 || (c == 0 && !start_inclusive)) return false;
    }
    if (end_key) {
      const int c = CompareToBound(k, *end_key);
      if (c > 0 || (c == 0 && !end_inclusive)) return false;
    }
    return true;
  };

  // The data pages to read, in entry order, each with a key that no row on
  // it lies below. Rows of a page lie at or above its entry's key (the first
  // entry's page also takes rows of files written before keys were lowered,
  // so it counts as lying below everything); a directory knows each page's
  // lowest key. Pages whose entry lies past the end bound hold no row in
  // range.
  struct Visit {
    page::PageId page;
    std::uint64_t floor;
  };
  std::vector<Visit> visits;
  std::unordered_set<page::PageId> taken;
  auto visit = [&](std::uint32_t pos, util::ByteView key, page::PageId page, std::uint64_t floor) {
    if (page == 0) return;
    if (pos > 0 && end_key) {
      const int c = CompareToBound(key, *end_key);
      if (c > 0 || (c == 0 && !end_inclusive)) return;
    }
    if (taken.insert(page).second) visits.push_back({page, floor});
  };
  if (dir) {
    for (std::uint32_t i : dir->EntriesFor(BoundValue(start_key), BoundValue(end_key))) {
      const TimeDirectory::Entry& e = dir->entries()[i];
      visit(i, util::U64ToBE(e.key), e.page, dir->LowestKeyOn(e.page));
    }
  } else {
    Chain chain = Chain::Read(h, entry_page);
    ORVL_RETURN_IF_ERROR(chain.status);
    for (std::uint32_t i = 0; i < chain.count; ++i) {
      util::ByteView e = chain.Entry(i);
      visit(i, ti::EntryKey(e), ti::EntryPage(e), i == 0 ? 0 : KeyValue(e));
    }
  }
  // floor_after[v]: no row on visit v or a later one lies below it.
  std::vector<std::uint64_t> floor_after(visits.size() + 1, UINT64_MAX);
  for (std::size_t v = visits.size(); v-- > 0;) floor_after[v] = std::min(floor_after[v + 1], visits[v].floor);

  // Rows go out ascending by key, ties in the order they were read. A row
  // that no row still to come lies below goes out as it is read; the others
  // wait, copied, until nothing below them can come any more.
  struct Row {
    util::Bytes bytes;
    std::uint64_t seq;
    std::uint64_t Key() const { return KeyValue(ti::RowKey(bytes)); }
  };
  auto before = [](const Row& a, const Row& b) {
    const std::uint64_t ka = a.Key(), kb = b.Key();
    return ka != kb ? ka < kb : a.seq < b.seq;
  };
  auto after = [&](const Row& a, const Row& b) { return before(b, a); };
  std::priority_queue<Row, std::vector<Row>, decltype(after)> pending(after);
  std::vector<Row> all;
  std::uint64_t seq = 0;
  struct Found {
    util::ByteView row;
    std::uint64_t key;
  };
  std::vector<Found> found;
  std::vector<std::uint64_t> lowest_after;

  for (std::size_t v = 0; v < visits.size(); ++v) {
    if (!reverse) {
      while (!pending.empty() && pending.top().Key() < floor_after[v]) {
        if (!callback(pending.top().bytes)) return util::Status();
        pending.pop();
      }
    }
    util::Result<DataPage> dp = DataPage::Load(h, visits[v].page);
    if (!dp.ok()) return dp.status();
    found.clear();
    dp->ForEachRow([&](const DataPage::RowRef& r) {
      util::ByteView k = ti::RowKey(r.row);
      if (!r.deleted && !k.empty() && in_bounds(k)) found.push_back({r.row, KeyValue(k)});
      return true;
    });
    if (reverse) {
      for (const Found& f : found) all.push_back({util::Bytes(f.row.begin(), f.row.end()), seq++});
      continue;
    }
    lowest_after.assign(found.size() + 1, floor_after[v + 1]);
    for (std::size_t i = found.size(); i-- > 0;) lowest_after[i] = std::min(lowest_after[i + 1], found[i].key);
    for (std::size_t i = 0; i < found.size(); ++i) {
      const std::uint64_t k = found[i].key;
      if (k <= lowest_after[i + 1] && (pending.empty() || k < pending.top().Key())) {
        ++seq;
        if (!callback(found[i].row)) return util::Status();
      } else {
        pending.push({util::Bytes(found[i].row.begin(), found[i].row.end()), seq++});
      }
    }
  }
  if (!reverse) {
    for (; !pending.empty(); pending.pop()) {
      if (!callback(pending.top().bytes)) return util::Status();
    }
    return util::Status();
  }
  std::sort(all.begin(), all.end(), before);
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (!callback(it->bytes)) return util::Status();
  }
  return util::Status();
}

}  // namespace orvl::index
