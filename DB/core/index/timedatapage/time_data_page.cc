#include "DB/core/index/timedatapage/time_data_page.h"

#include <cstring>
#include <unordered_set>

#include "DB/core/index/datapage/data_page.h"
#include "DB/core/index/stored_row.h"

namespace orvl::timeindex {

using datapage::DataPage;

namespace {

int CompareKeys(util::ByteView a, util::ByteView b) { return std::memcmp(a.data(), b.data(), kTimeKeyLen); }

util::ByteView EntryAt(util::ByteView entries, std::uint16_t entry_len, std::uint32_t i) {
  return entries.subspan(std::size_t{i} * entry_len, entry_len);
}

std::uint32_t EntryCount(util::ByteView entries, std::uint16_t entry_len) {
  return entry_len < kTimeEntryLen ? 0 : static_cast<std::uint32_t>(entries.size() / entry_len);
}

// Calls `try_page` with the id of each data page a row of `key` can lie on,
// the chosen entry's first and then those of the entries before it, each
// page once, until it sets `taken`. `try_page` returns the error of reading
// the page, and such a page is passed over; when no page is taken, the first
// of their errors is returned.
template <typename TryPage>
util::Status ForEachCandidate(util::ByteView entries, std::uint16_t entry_len, util::ByteView key,
                              TryPage try_page) {
  const std::uint32_t n = EntryCount(entries, entry_len);
  if (n == 0 || key.size() < kTimeKeyLen) return util::Status();
  std::unordered_set<page::PageId> tried;
  util::Status unreadable;
  for (std::uint32_t i = FindEntryByTime(entries, entry_len, n, key) + 1; i-- > 0;) {
    const page::PageId id = EntryPage(EntryAt(entries, entry_len, i));
    if (id == 0 || !tried.insert(id).second) continue;
    bool taken = false;
    const util::Status read = try_page(id, taken);
    if (taken) return util::Status();
    if (!read.ok() && unreadable.ok()) unreadable = read;
  }
  // Not found on the pages that could be read: the row may lie on one that
  // could not, so the answer is that page's error.
  return unreadable;
}

// ForEachCandidate over the pages read: `fn` answers whether it found what
// it looks for.
template <typename Fn>
util::Status VisitCandidates(page::HandleDb* h, util::ByteView entries, std::uint16_t entry_len, util::ByteView key,
                             Fn fn) {
  return ForEachCandidate(entries, entry_len, key, [&](page::PageId id, bool& taken) {
    const util::Result<DataPage> dp = DataPage::Load(h, id);
    if (!dp.ok()) return dp.status();
    taken = fn(*dp);
    return util::Status();
  });
}

// ForEachCandidate over pages to change: `edit` answers whether it changed
// the page, which is then stored and ends the walk; `*stored` takes the
// store's result.
template <typename Edit>
util::Status EditCandidates(page::HandleDb* h, util::ByteView entries, std::uint16_t entry_len, util::ByteView key,
                            util::Status* stored, Edit edit) {
  return ForEachCandidate(entries, entry_len, key, [&](page::PageId id, bool& taken) {
    util::Result<DataPage> dp = DataPage::Load(h, id);
    if (!dp.ok()) return dp.status();
    taken = edit(*dp);
    const util::Status s = dp->Release();
    if (taken) *stored = s;
    return s;
  });
}

}  // namespace

bool HoldsLiveRow(const DataPage& dp, util::ByteView key, std::uint64_t pk_id) {
  bool found = false;
  dp.ForEachRow([&](const DataPage::RowRef& r) {
    util::ByteView k = RowKey(r.row);
    found = !r.deleted && !k.empty() && util::LoadU64BE(r.row, 0) == pk_id && CompareKeys(k, key) == 0;
    return !found;
  });
  return found;
}

util::ByteView RowKey(util::ByteView stored_row) {
  if (stored_row.size() < datapage::kFirstFieldOffset + kTimeKeyLen) return {};
  return stored_row.subspan(datapage::kFirstFieldOffset, kTimeKeyLen);
}

std::uint32_t EntryUpperBound(util::ByteView entries, std::uint16_t entry_len, std::uint32_t n, util::ByteView key) {
  std::uint32_t lo = 0, hi = n;
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (CompareKeys(EntryKey(EntryAt(entries, entry_len, mid)), key) <= 0) lo = mid + 1; else hi = mid;
  }
  return lo;
}

std::uint32_t FindEntryByTime(util::ByteView entries, std::uint16_t entry_len, std::uint32_t n, util::ByteView key) {
  const std::uint32_t ub = EntryUpperBound(entries, entry_len, n, key);
  return ub == 0 ? 0 : ub - 1;
}

util::Result<std::optional<page::PageId>> LocateRow(page::HandleDb* h, util::ByteView entries,
                                                    std::uint16_t entry_len, util::ByteView key,
                                                    std::uint64_t pk_id) {
  std::optional<page::PageId> at;
  ORVL_RETURN_IF_ERROR(VisitCandidates(h, entries, entry_len, key, [&](const DataPage& dp) {
    if (HoldsLiveRow(dp, key, pk_id)) at = dp.PageID();
    return at.has_value();
  }));
  return at;
}

util::Result<page::PageId> TimeDataPage::CreateDataPage(page::HandleDb* h, util::ByteView, std::uint64_t pk_id,
                                                        util::ByteView row_data) const {
  const util::Bytes row = index::MakeStoredRow(pk_id, row_data);
  if (row.size() > datapage::kMaxStoredRow) return datapage::ErrRowDoesNotFit;
  DataPage dp = DataPage::New(h);
  const page::PageId id = dp.PageID();
  ORVL_RETURN_IF_ERROR(dp.AppendRow(row));
  ORVL_RETURN_IF_ERROR(dp.Release());
  return id;
}

util::Status TimeDataPage::Insert(page::HandleDb* h, util::MutableByteView entries, std::uint16_t entry_len,
                                  std::uint32_t count, util::ByteView key, std::uint64_t pk_id,
                                  util::ByteView row_data) const {
  if (key.size() < kTimeKeyLen) return ErrBadTimeKey;
  if (entry_len < kTimeEntryLen || entries.size() < std::size_t{count} * entry_len + 4) {
    return util::Status::Error("time entry insert: no room for the new page id");
  }
  const util::Bytes row = index::MakeStoredRow(pk_id, row_data);
  if (row.size() > datapage::kMaxStoredRow) return datapage::ErrRowDoesNotFit;
  if (count > 0) {
    const page::PageId chosen = EntryPage(EntryAt(entries, entry_len, FindEntryByTime(entries, entry_len, count, key)));
    // A full page, and one that cannot be read, hand the row to a new page.
    if (chosen != 0) {
      util::Result<DataPage> dp = DataPage::Load(h, chosen);
      if (dp.ok() && !dp->IsFull(row.size()) && dp->AppendRow(row).ok()) return dp->Release();
    }
  }
  DataPage fresh = DataPage::New(h);
  const page::PageId id = fresh.PageID();
  ORVL_RETURN_IF_ERROR(fresh.AppendRow(row));
  ORVL_RETURN_IF_ERROR(fresh.Release());
  util::StoreU32BE(entries, std::size_t{count} * entry_len, id);
  return ErrNeedNewEntry;
}

util::Result<std::optional<util::Bytes>> TimeDataPage::Search(page::HandleDb* h, util::ByteView entries,
                                                              std::uint16_t entry_len, util::ByteView key) const {
  std::optional<util::Bytes> row;
  ORVL_RETURN_IF_ERROR(VisitCandidates(h, entries, entry_len, key, [&](const DataPage& dp) {
    row = dp.FindRowByIndexKey(key.first(kTimeKeyLen), datapage::kFirstFieldOffset);
    return row.has_value();
  }));
  return row;
}

util::Status TimeDataPage::Delete(page::HandleDb* h, util::MutableByteView entries, std::uint16_t entry_len,
                                  util::ByteView key, std::optional<std::uint64_t> pk_id) const {
  page::PageId marked = 0;
  bool emptied = false;
  return DeleteRow(h, entries, entry_len, key, pk_id, &marked, &emptied);
}

util::Status TimeDataPage::DeleteRow(page::HandleDb* h, util::ByteView entries, std::uint16_t entry_len,
                                     util::ByteView key, std::optional<std::uint64_t> pk_id, page::PageId* marked,
                                     bool* emptied) const {
  util::Status result = ErrRowNotFound;
  *marked = 0;
  *emptied = false;
  const util::Status walk = EditCandidates(h, entries, entry_len, key, &result, [&](DataPage& dp) {
    // Row ids are unique, so the first live row of the id is the one held.
    const bool done = pk_id ? HoldsLiveRow(dp, key, *pk_id) && dp.DeleteByPK(util::U64ToBE(*pk_id))
                            : dp.DeleteByIndexKey(key.first(kTimeKeyLen), datapage::kFirstFieldOffset);
    if (done) {
      *marked = dp.PageID();
      *emptied = dp.AllDeleted();
    }
    return done;
  });
  return walk.ok() ? result : walk;
}

util::Status TimeDataPage::Update(page::HandleDb* h, util::ByteView entries, std::uint16_t entry_len,
                                  util::ByteView key, std::uint64_t pk_id, util::ByteView row_data) const {
  util::Status result = ErrRowNotFound;
  const util::Bytes row = index::MakeStoredRow(pk_id, row_data);
  const util::Status walk = ForEachCandidate(entries, entry_len, key, [&](page::PageId id, bool& taken) {
    util::Result<DataPage> dp = DataPage::Load(h, id);
    if (!dp.ok()) return dp.status();
    if (!HoldsLiveRow(*dp, key, pk_id)) return util::Status();
    taken = true;
    const util::Status put = dp->OverwriteByPK(util::U64ToBE(pk_id), row);
    const util::Status s = dp->Release();
    result = put.ok() ? s : put;
    return s;
  });
  return walk.ok() ? result : walk;
}

}  // namespace orvl::timeindex
