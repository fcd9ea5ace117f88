// The time index (kind 1): a table's rows in data pages, found through a
// chain of chain pages whose 12-byte entries map a time to the data page
// that took the rows from that time on (timedatapage).
//
// The handler sees the chain as one sorted run of entries, the entries of
// every chain page merged, so data pages are chosen over the whole chain and
// rows whose keys fall between pages or arrived out of order are still
// found. New entries go to the last chain page, or to a new page linked
// after it when it is full. A data page whose last live row is deleted goes
// back to the free list in the deleting write, with every entry naming it;
// a chain page left without entries leaves the chain and goes back too, so
// the entry page can change.
//
// Without a TimeDirectory (time_directory.h) each operation reads the chain
// and merges it. Given one, the handler keeps it in step with the inserts,
// updates, deletes and releases it makes; an insert, in or out of time
// order, then reads the chain page of its entry and the last chain page
// instead of the chain; scans and lookups read only the data pages whose
// rows can reach their keys instead of every page; and a delete or update
// of a row goes to the page the directory names for its row id, once that
// page is seen to hold the row, instead of reading the chain.
//
// Keys are the 8-byte column value (big-endian); other key lengths are
// refused with timeindex::ErrBadTimeKey. Safe to share between threads, each
// inside an operation of the database it works on (index_handler.h).
#pragma once

#include <memory>

#include "DB/core/index/chain_page.h"
#include "DB/core/index/entry_codec.h"
#include "DB/core/index/index_handler.h"
#include "DB/core/index/time_directory.h"

namespace orvl::index {

// The registry's description of the time kind: its page codec.
class IndexTimeEntry final : public IEntry {
 public:
  const IDateEntry& DataEntry() const override;
};

class TimeIndexHandler final : public IndexHandler {
 public:
  // Reads the index at `entry_page` (not 0) into a directory: its chain
  // pages, and with `rows` every data page too. The error of a page that
  // cannot be read; ErrBadChainPage when the pages cannot be summed up (a
  // damaged chain page, a row id live twice, too many runs).
  util::Result<std::unique_ptr<TimeDirectory>> BuildDirectory(page::HandleDb* h, page::PageId entry_page,
                                                              bool rows = true);

  // The operations below, kept in step with or answered from `dir` (the
  // directory of this index; null: none). A failed write leaves `dir` to be
  // dropped by the caller. Insert finds the row's page and the chain's last
  // page through `dir` (which need not know the rows) instead of reading
  // the chain; ErrBadChainPage when the chain does not hold what `dir`
  // says, before anything is written. Search and RangeScan need a `dir`
  // that knows the rows; Delete and Update read the chain unless `dir`
  // knows them, and give ErrBadChainPage, before anything is written, when
  // the page `dir` names for the row does not hold it.
  util::Result<page::PageId> Insert(page::HandleDb* h, page::PageId* entry_page, util::ByteView index_key,
                                    std::uint64_t pk_id, util::ByteView row_data, int key_len, TimeDirectory* dir);
  util::Status Update(page::HandleDb* h, page::PageId* entry_page, util::ByteView old_key, util::ByteView new_key,
                      util::ByteView row_data, std::uint64_t pk_id, int key_len, TimeDirectory* dir);
  util::Status Delete(page::HandleDb* h, page::PageId* entry_page, util::ByteView key, int key_len,
                      std::optional<std::uint64_t> pk_id, TimeDirectory* dir);
  // The first live row under `index_key`, trying the pages in the order the
  // chain walk does but only those whose keys reach it; the error of a page
  // that cannot be read.
  util::Result<std::optional<util::Bytes>> Search(page::HandleDb* h, util::ByteView index_key, int key_len,
                                                  const TimeDirectory& dir);
  // Reads only the data pages that the directory says may hold rows in the
  // bounds; a page that cannot be read is reported.
  util::Status RangeScan(page::HandleDb* h, page::PageId entry_page, KeyBound start_key, KeyBound end_key,
                         bool start_inclusive, bool end_inclusive, bool reverse, const RowCallback& callback,
                         const TimeDirectory* dir);

  // Marks deleted the first live row under `key` (the row `pk_id` when
  // given). ErrNotFound when no live row has the key.
  util::Status Delete(page::HandleDb* h, page::PageId* entry_page, util::ByteView key, int key_len,
                      std::optional<std::uint64_t> pk_id) override {
    return Delete(h, entry_page, key, key_len, pk_id, nullptr);
  }
  // Each data page named by an entry, once, in chain order.
  util::Result<std::vector<page::PageId>> GetDataPageIDs(page::HandleDb* h, page::PageId entry_page) override;
  util::Result<page::PageId> Insert(page::HandleDb* h, page::PageId* entry_page, util::ByteView index_key,
                                    std::uint64_t pk_id, util::ByteView row_data, int key_len) override {
    return Insert(h, entry_page, index_key, pk_id, row_data, key_len, nullptr);
  }
  // Stored rows whose key lies within the bounds, ascending by key (ties in
  // the order the pages were written), the exact reverse with `reverse`.
  // A chain or data page that cannot be read ends the scan with its error.
  util::Status RangeScan(page::HandleDb* h, page::PageId entry_page, KeyBound start_key, KeyBound end_key,
                         bool start_inclusive, bool end_inclusive, bool reverse,
                         const RowCallback& callback) override {
    return RangeScan(h, entry_page, start_key, end_key, start_inclusive, end_inclusive, reverse, callback, nullptr);
  }
  util::Result<std::vector<util::Bytes>> ReadDataPageRows(page::HandleDb* h, page::PageId dp_id) override;
  util::Result<std::optional<util::Bytes>> Search(page::HandleDb* h, page::PageId entry_page,
                                                  util::ByteView index_key, int key_len) override;
  // Replaces the row `pk_id` stored under `old_key`. When the key changes, or
  // the new row is longer than the stored one, the row moves: the new row is
  // inserted under `new_key` first and the old one marked deleted after.
  // ErrNotFound when the row is not stored.
  util::Status Update(page::HandleDb* h, page::PageId* entry_page, util::ByteView old_key, util::ByteView new_key,
                      util::ByteView row_data, std::uint64_t pk_id, int key_len) override {
    return Update(h, entry_page, old_key, new_key, row_data, pk_id, key_len, nullptr);
  }

 private:
  struct Chain;
  // A live row: the page that holds it and its row id.
  struct RowAt {
    page::PageId page = 0;
    std::uint64_t pk = 0;
  };
  // The live row under `key` (the row `pk_id` when given) through `dir`,
  // which knows the rows, checked on its page; none when `dir` knows no
  // such row, ErrBadChainPage when the page named does not hold it.
  util::Result<std::optional<RowAt>> FindRow(page::HandleDb* h, util::ByteView key,
                                             std::optional<std::uint64_t> pk_id, const TimeDirectory& dir);
  util::Status DeleteThroughDirectory(page::HandleDb* h, page::PageId* entry_page, util::ByteView key,
                                      std::optional<std::uint64_t> pk_id, TimeDirectory* dir);
  util::Result<page::PageId> InsertThroughDirectory(page::HandleDb* h, page::PageId entry_page, util::ByteView key,
                                                    std::uint64_t pk_id, util::ByteView row_data,
                                                    TimeDirectory* dir);
  util::Result<page::PageId> InsertSlow(page::HandleDb* h, page::PageId* entry_page, util::ByteView key,
                                        std::uint64_t pk_id, util::ByteView row_data);
  util::Status AddEntry(page::HandleDb* h, page::PageId entry_page, const Chain& chain, util::ByteView entry);
  // Data page `dp` holds no live row: its entries leave the chain (and the
  // chain pages they leave empty with them), then it goes back to the free
  // list. `*entry_page` and `dir` follow.
  util::Status ReleaseDataPage(page::HandleDb* h, page::PageId* entry_page, page::PageId dp, TimeDirectory* dir);
};

}  // namespace orvl::index
