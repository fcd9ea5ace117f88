// The secondary indexes (kinds 3 String and 5 BTree): keys mapped to row ids
// in a secondary B+ tree. Entries are the key cut or zero-padded to the
// column's width, then the row id 8 bytes big-endian; keys may repeat, and
// an entry is always removed by its key and row id together, so that rows
// sharing a key keep their own entries.
//
// Stateless; safe to share between threads, each inside an operation of
// the database it works on (index_handler.h).
#pragma once

#include "DB/core/index/index_handler.h"

namespace orvl::index {

class BTreeHandler final : public IndexHandler {
 public:
  // Removes the entry (key, `pk_id`); without a row id, the entry of the row
  // that Search finds. ErrNotFound when there is no such entry.
  util::Status Delete(page::HandleDb* h, page::PageId* entry_page, util::ByteView key, int key_len,
                      std::optional<std::uint64_t> pk_id) override;
  util::Result<std::vector<page::PageId>> GetDataPageIDs(page::HandleDb* h, page::PageId entry_page) override;
  util::Result<page::PageId> Insert(page::HandleDb* h, page::PageId* entry_page, util::ByteView index_key,
                                    std::uint64_t pk_id, util::ByteView row_data, int key_len) override;
  // Row ids of the entries within the bounds, in key order; the views point
  // into the node being read and are valid during the call.
  util::Status RangeScan(page::HandleDb* h, page::PageId entry_page, KeyBound start_key, KeyBound end_key,
                         bool start_inclusive, bool end_inclusive, bool reverse,
                         const RowCallback& callback) override;
  util::Result<std::vector<util::Bytes>> ReadDataPageRows(page::HandleDb* h, page::PageId dp_id) override;
  // The row id (8 bytes big-endian) of the first entry with the key.
  util::Result<std::optional<util::Bytes>> Search(page::HandleDb* h, page::PageId entry_page,
                                                  util::ByteView index_key, int key_len) override;
  // Moves the entry of `pk_id` from `old_key` to `new_key`; nothing to do
  // when they are equal. ErrNotFound, with nothing changed, when the index
  // holds no entry (old key, row id).
  util::Status Update(page::HandleDb* h, page::PageId* entry_page, util::ByteView old_key, util::ByteView new_key,
                      util::ByteView row_data, std::uint64_t pk_id, int key_len) override;
};

}  // namespace orvl::index
