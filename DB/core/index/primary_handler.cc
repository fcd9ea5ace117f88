#include "DB/core/index/primary_handler.h"

#include <array>

#include "DB/core/index/btree/pk_delete.h"
#include "DB/core/index/btree/pk_merge.h"
#include "DB/core/index/btree/pk_tree.h"
#include "DB/core/index/datapage/data_page.h"
#include "DB/core/index/stored_row.h"

namespace orvl::index {

using datapage::DataPage;

util::Result<page::PageId> PrimaryHandler::StoreRow(page::HandleDb* h, page::PageId root, util::ByteView tree_key,
                                                    util::ByteView stored_row) {
  // The first 8 bytes are read as the row id and the rest goes on as the encoded row, so a shorter
  // input would be read past its end.
  if (stored_row.size() < 8) return datapage::ErrRowDoesNotFit;
  return StoreRowAfter(h, btree::LastLeafDP(h, root, tree_key), util::LoadU64BE(stored_row, 0),
                       stored_row.subspan(8));
}

util::Result<page::PageId> PrimaryHandler::StoreRowAfter(page::HandleDb* h, std::optional<page::PageId> last,
                                                         std::uint64_t pk_id, util::ByteView row_data) {
  const std::size_t stored_size = 8 + row_data.size();
  if (stored_size > datapage::kMaxStoredRow) return datapage::ErrRowDoesNotFit;
  if (last) {
    // A page that cannot be read or has no room is left alone.
    util::Result<DataPage> dp = DataPage::Load(h, *last);
    if (dp.ok() && !dp->IsFull(stored_size) && dp->AppendStoredRow(pk_id, row_data).ok()) {
      ORVL_RETURN_IF_ERROR(dp->Release());
      return *last;
    }
  }
  DataPage fresh = DataPage::New(h);
  const page::PageId id = fresh.PageID();
  ORVL_RETURN_IF_ERROR(fresh.AppendStoredRow(pk_id, row_data));
  ORVL_RETURN_IF_ERROR(fresh.Release());
  return id;
}

util::Result<page::PageId> PrimaryHandler::Insert(page::HandleDb* h, page::PageId* entry_page, util::ByteView,
                                                  std::uint64_t pk_id, util::ByteView row_data, int) {
  return InsertWithHint(h, entry_page, pk_id, row_data, nullptr);
}

util::Result<page::PageId> PrimaryHandler::InsertWithHint(page::HandleDb* h, page::PageId* entry_page,
                                                          std::uint64_t pk_id, util::ByteView row_data,
                                                          btree::PKAppendHint* hint) {
  std::array<std::uint8_t, 8> key_bytes;
  util::StoreU64BE(key_bytes, 0, pk_id);
  const util::ByteView key(key_bytes);
  // One descent serves the test for a present id (a second row under it
  // would be stored where no lookup finds it), the choice of data page and
  // the tree entry.
  std::optional<page::PageId> dp;
  util::Result<btree::PKInsertResult> ins =
      btree::BTreePKInsertStored(h, *entry_page, key, [&](std::optional<page::PageId> last) {
        util::Result<page::PageId> stored = StoreRowAfter(h, last, pk_id, row_data);
        if (stored.ok()) dp = *stored;
        return stored;
      }, hint);
  if (ins.ok() && ins->found) return ErrDuplicateRowId;
  if (!ins.ok()) {
    if (hint != nullptr) hint->Forget();
    // No tree entry leads to the row: take it back, so that no full scan
    // meets a row the insert reported as failed.
    if (!dp) return ins.status();
    util::Result<DataPage> p = DataPage::Load(h, *dp);
    if (!p.ok()) return ins.status();
    (void)p->DeleteByPK(key);
    // A page that held only this row is named by no entry: it goes back.
    const bool empty = p->Count() == 1 && p->AllDeleted();
    (void)p->Release();
    if (empty && h->CanFreePage()) h->FreePage(*dp);
    return ins.status();
  }
  *entry_page = ins->root;
  return ins->root;
}

util::Result<std::optional<util::Bytes>> PrimaryHandler::Search(page::HandleDb* h, page::PageId entry_page,
                                                                util::ByteView index_key, int) {
  using Found = std::optional<util::Bytes>;
  if (entry_page == 0 || index_key.size() != 8) return Found();
  // Each node is read where the page handle keeps it, not copied.
  util::Result<std::optional<page::PageId>> dp_id = btree::BTreePKLookup(h, entry_page, index_key);
  if (!dp_id.ok()) return dp_id.status();
  if (!*dp_id) return Found();
  const util::Result<DataPage> dp = DataPage::Load(h, **dp_id);
  if (!dp.ok()) return dp.status();
  return dp->FindRowByIndexKey(index_key, datapage::kFirstFieldOffset);
}

util::Status PrimaryHandler::DeleteRow(page::HandleDb* h, page::PageId* entry_page, util::ByteView key,
                                       bool by_first_field) {
  if (*entry_page == 0) return page::ErrNotFound;
  if (std::optional<page::PageId> dp_id = btree::BTreePKSearch(h, *entry_page, key)) {
    util::Status saved;
    bool sparse = false;
    util::Result<bool> done = btree::DeleteOnDataPage(h, entry_page, *dp_id, by_first_field ? key : util::ByteView(),
                                                      key, &saved, btree::kSparsePageBytes, &sparse);
    if (!done.ok()) return done.status();
    if (*done) return saved.ok() && sparse ? btree::MergeSparseDataPage(h, entry_page, *dp_id) : saved;
    // The key's entry leads to a page without the row: a page whose rows
    // were all deleted before emptied pages were released goes now.
    util::Result<bool> released = btree::ReleaseDeadDataPage(h, entry_page, *dp_id);
    if (!released.ok()) return released.status();
  }
  return by_first_field ? btree::ScanAndDelete(h, entry_page, key, key) : btree::ScanAndDeleteByPK(h, entry_page, key);
}

util::Status PrimaryHandler::Delete(page::HandleDb* h, page::PageId* entry_page, util::ByteView key, int,
                                    std::optional<std::uint64_t>) {
  return DeleteRow(h, entry_page, key, true);
}

util::Status PrimaryHandler::DeleteByPK(page::HandleDb* h, page::PageId* entry_page, std::uint64_t pk_id) {
  return DeleteRow(h, entry_page, util::U64ToBE(pk_id), false);
}

util::Status PrimaryHandler::Update(page::HandleDb* h, page::PageId* entry_page, util::ByteView, util::ByteView,
                                    util::ByteView row_data, std::uint64_t pk_id, int) {
  if (*entry_page == 0) return page::ErrNotFound;
  const util::Bytes row = MakeStoredRow(pk_id, row_data);
  const util::ByteView key = util::ByteView(row).first(8);
  if (std::optional<page::PageId> dp_id = btree::BTreePKSearch(h, *entry_page, key)) {
    util::Status put = page::ErrNotFound, saved;
    if (util::Result<DataPage> dp = DataPage::Load(h, *dp_id); dp.ok()) {
      put = dp->OverwriteByPK(key, row);
      saved = dp->Release();
    } else {
      saved = dp.status();
    }
    if (put.ok() && saved.ok()) return saved;
    if (put.Is(datapage::ErrRowTooLarge)) return MoveRow(h, entry_page, key, row);
  }
  return btree::ScanAndUpdate(h, *entry_page, key, row);
}

// The new copy is stored first and the tree entry pointed at it before the
// old copy is marked, so a failure part-way never loses the row.
util::Status PrimaryHandler::MoveRow(page::HandleDb* h, page::PageId* entry_page, util::ByteView key,
                                     util::ByteView stored_row) {
  std::optional<page::PageId> old_dp = btree::BTreePKSearch(h, *entry_page, key);
  if (!old_dp) return page::ErrNotFound;
  util::Result<page::PageId> new_dp = StoreRow(h, *entry_page, key, stored_row);
  if (!new_dp.ok()) return new_dp.status();
  if (*new_dp != *old_dp) {
    util::Result<page::PageId> removed = btree::BTreePKDelete(h, entry_page, key);
    if (!removed.ok()) return removed.status();
    util::Result<btree::PKInsertResult> ins = btree::BTreePKInsert(h, *entry_page, key, *new_dp);
    if (!ins.ok()) return ins.status();
    *entry_page = ins->root;
  }
  // The old copy precedes any new copy on the same page, and DeleteByPK
  // marks the first live row of the id.
  util::Result<DataPage> old_page = DataPage::Load(h, *old_dp);
  if (!old_page.ok()) return old_page.status();
  const bool marked = old_page->DeleteByPK(key);
  ORVL_RETURN_IF_ERROR(old_page->Release());
  if (!marked) return page::ErrNotFound;
  // The old copy may have been its page's last live row, or left it sparse.
  if (*new_dp == *old_dp) return util::Status();
  util::Result<bool> released = btree::ReleaseDeadDataPage(h, entry_page, *old_dp);
  if (!released.ok() || *released) return released.status();
  return btree::MergeSparseDataPage(h, entry_page, *old_dp);
}

util::Result<std::vector<page::PageId>> PrimaryHandler::GetDataPageIDs(page::HandleDb* h, page::PageId entry_page) {
  return btree::GetDataPageIDs(h, entry_page);
}

util::Result<std::vector<util::Bytes>> PrimaryHandler::ReadDataPageRows(page::HandleDb* h, page::PageId dp_id) {
  util::Result<DataPage> dp = DataPage::Load(h, dp_id);
  if (!dp.ok()) return dp.status();
  return dp->GetAllRows();
}

util::Status PrimaryHandler::RangeScan(page::HandleDb* h, page::PageId entry_page, KeyBound start_key,
                                       KeyBound end_key, bool start_inclusive, bool end_inclusive, bool reverse,
                                       const RowCallback& callback) {
  // The wrapper owns the row it is handed and lends `callback` a view that ends with the call; the
  // callback's answer is passed back to the scan.
  return btree::BTreePKRangeScan(h, entry_page, start_key, end_key, start_inclusive, end_inclusive, reverse,
                                 [&](util::Bytes row) { return callback(row); });
}

}  // namespace orvl::index
