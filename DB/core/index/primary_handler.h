// The primary index (kind 2): a table's rows in data pages, found through the
// primary B+ tree, which maps each row id (8 bytes big-endian) to the data
// page that holds the row.
//
// The index is built on the table's first column, which holds the row id, so
// its keys are row ids: lookups descend the tree with the key and pick the
// row whose first field equals it. New rows go to the data page named by the
// last entry of their leaf while they fit, so rows inserted in id order fill
// pages one after the other. A data page whose last live row is deleted
// goes back to the free list, with every tree entry that names it (those of
// its earlier, deleted rows too), in the deleting write (pk_delete.h).
//
// Stateless; safe to share between threads, each inside an operation of
// the database it works on (index_handler.h).
#pragma once

#include "DB/core/index/btree/pk_tree.h"
#include "DB/core/index/index_handler.h"

namespace orvl::index {

// An insert of a row id that the tree already holds; nothing was written.
inline constexpr util::ErrorKind ErrDuplicateRowId{"row id already stored"};

class PrimaryHandler final : public IndexHandler {
 public:
  // Marks the row deleted; when its page has no live row left, the key's
  // tree entry goes too. Falls back to a walk of every data page when the
  // tree does not lead to the row. `pk_id` is not used: the key is the row id.
  util::Status Delete(page::HandleDb* h, page::PageId* entry_page, util::ByteView key, int key_len,
                      std::optional<std::uint64_t> pk_id) override;
  // Deletes the row whose row id is `pk_id`, as Delete does.
  util::Status DeleteByPK(page::HandleDb* h, page::PageId* entry_page, std::uint64_t pk_id);
  // Each data page named by a leaf entry, once, in ascending row id order.
  util::Result<std::vector<page::PageId>> GetDataPageIDs(page::HandleDb* h, page::PageId entry_page) override;
  // Stores (row id, row) and enters the row id in the tree; `index_key` is
  // not used. A row id already in the tree fails with ErrDuplicateRowId.
  util::Result<page::PageId> Insert(page::HandleDb* h, page::PageId* entry_page, util::ByteView index_key,
                                    std::uint64_t pk_id, util::ByteView row_data, int key_len) override;
  // Insert that goes through `hint` (see btree::PKAppendHint), which the
  // caller keeps for this index and forgets whenever it changes the index
  // in any other way. A failed insert forgets it.
  util::Result<page::PageId> InsertWithHint(page::HandleDb* h, page::PageId* entry_page, std::uint64_t pk_id,
                                            util::ByteView row_data, btree::PKAppendHint* hint);
  util::Status RangeScan(page::HandleDb* h, page::PageId entry_page, KeyBound start_key, KeyBound end_key,
                         bool start_inclusive, bool end_inclusive, bool reverse,
                         const RowCallback& callback) override;
  util::Result<std::vector<util::Bytes>> ReadDataPageRows(page::HandleDb* h, page::PageId dp_id) override;
  util::Result<std::optional<util::Bytes>> Search(page::HandleDb* h, page::PageId entry_page,
                                                  util::ByteView index_key, int key_len) override;
  // Overwrites the row `pk_id` in place; a longer row moves to another data
  // page and its tree entry follows it. The keys are not used.
  util::Status Update(page::HandleDb* h, page::PageId* entry_page, util::ByteView old_key, util::ByteView new_key,
                      util::ByteView row_data, std::uint64_t pk_id, int key_len) override;

 private:
  // Appends the stored row to the leaf's last data page when it fits, else
  // to a new page; returns the page's id.
  util::Result<page::PageId> StoreRow(page::HandleDb* h, page::PageId root, util::ByteView tree_key,
                                      util::ByteView stored_row);
  // StoreRow of the stored row (`pk_id`, `row_data`) with the leaf's last
  // data page already known (nullopt: none).
  util::Result<page::PageId> StoreRowAfter(page::HandleDb* h, std::optional<page::PageId> last, std::uint64_t pk_id,
                                           util::ByteView row_data);
  util::Status DeleteRow(page::HandleDb* h, page::PageId* entry_page, util::ByteView key, bool by_first_field);
  util::Status MoveRow(page::HandleDb* h, page::PageId* entry_page, util::ByteView tree_key,
                       util::ByteView stored_row);
};

}  // namespace orvl::index
