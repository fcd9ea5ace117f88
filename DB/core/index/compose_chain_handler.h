// The compose index (kind 4): keys mapped to row ids in a chain of chain
// pages.
//
// Each page of the chain is sorted in itself (composepage); an entry goes to
// the first page of the chain that has room, so pages are not in key order
// among themselves. Search and Delete walk the chain from its first page; a
// range scan merges the sorted pages and hands out every in-bound row id in
// key order. The chain only grows: emptied pages stay, and their room is
// reused by later inserts.
//
// Stateless but for insert hints (chain_hint.h), which change no byte
// written; safe to share between threads that use different databases.
#pragma once

#include "DB/core/index/chain_hint.h"
#include "DB/core/index/entry_codec.h"
#include "DB/core/index/index_handler.h"

namespace orvl::index {

// The registry's description of the compose kind: its page codec.
class ComposeEntry final : public IEntry {
 public:
  const IDateEntry& DataEntry() const override;
};

class ComposeChainHandler final : public IndexHandler {
 public:
  // Removes the entry of `pk_id` (any entry with the key when absent) from
  // the first page that holds one. ErrNotFound at the end of the chain.
  util::Status Delete(page::HandleDb* h, page::PageId* entry_page, util::ByteView key, int key_len,
                      std::optional<std::uint64_t> pk_id) override;
  util::Result<std::vector<page::PageId>> GetDataPageIDs(page::HandleDb* h, page::PageId entry_page) override;
  // Adds (key cut or zero-padded to `key_len` bytes, row id) to the first
  // page with room, or to a new page linked at the end of the chain.
  util::Result<page::PageId> Insert(page::HandleDb* h, page::PageId* entry_page, util::ByteView index_key,
                                    std::uint64_t pk_id, util::ByteView row_data, int key_len) override;
  // Row ids of every in-bound entry of every page that could be read, in key
  // order (bytewise, the shorter of two strings first when it is a prefix).
  util::Status RangeScan(page::HandleDb* h, page::PageId entry_page, KeyBound start_key, KeyBound end_key,
                         bool start_inclusive, bool end_inclusive, bool reverse,
                         const RowCallback& callback) override;
  util::Result<std::vector<util::Bytes>> ReadDataPageRows(page::HandleDb* h, page::PageId dp_id) override;
  // The row id (8 bytes) of an entry with the key in the first page that
  // has one. A page that cannot be read ends the search with nothing.
  util::Result<std::optional<util::Bytes>> Search(page::HandleDb* h, page::PageId entry_page,
                                                  util::ByteView index_key, int key_len) override;
  // Moves the entry of `pk_id` from `old_key` to `new_key`; nothing to do
  // when the keys are equal. ErrNotFound, with nothing changed, when the
  // index holds no entry (old key, row id).
  util::Status Update(page::HandleDb* h, page::PageId* entry_page, util::ByteView old_key, util::ByteView new_key,
                      util::ByteView row_data, std::uint64_t pk_id, int key_len) override;

 private:
  ChainHints hints_;
};

}  // namespace orvl::index
