// The compose index (kind 4): keys mapped to row ids in a chain of chain
// pages.
//
// Each page of the chain is sorted in itself (composepage); an entry goes to
// the first page of the chain that has room, so pages are not in key order
// among themselves. Search and Delete walk the chain from its first page; a
// range scan merges the sorted pages and hands out every in-bound row id in
// key order. A page that a deletion leaves without entries leaves the chain
// and goes back to the free list in that write, so the entry page can
// change (to 0 when the last page goes). Given a ComposeDirectory
// (compose_directory.h), the handler keeps it in step with its writes; an
// insert then goes straight to the first page with room, and lookups and
// range scans read only the pages it names. Without one, an insert walks
// the chain from its first page to the first page with room.
//
// Stateless; safe to share between threads, each inside an operation of the
// database it works on (index_handler.h).
#pragma once

#include <memory>

#include "DB/core/index/chain_page.h"
#include "DB/core/index/compose_directory.h"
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
  // Reads the whole chain at `entry_page` (not 0) into a directory; the
  // error of a page that cannot be read or checked, ErrBadChainPage for
  // pages of different entry lengths or too many entries.
  util::Result<std::unique_ptr<ComposeDirectory>> BuildDirectory(page::HandleDb* h, page::PageId entry_page);

  // The operations below, kept in step with or answered from `dir` (the
  // directory of this index; null: none): lookups read only the pages it
  // names, and report a page they cannot read. Insert writes to the page
  // `dir` names as the first with room, or links a new page after the one
  // it names as the last, once that page is seen to be what `dir` says (of
  // this index's entry length, with room, or the last and full);
  // ErrBadChainPage, with nothing written, when it is not. A failed write
  // leaves `dir` to be dropped by the caller.
  util::Status Delete(page::HandleDb* h, page::PageId* entry_page, util::ByteView key, int key_len,
                      std::optional<std::uint64_t> pk_id, ComposeDirectory* dir);
  util::Result<page::PageId> Insert(page::HandleDb* h, page::PageId* entry_page, util::ByteView index_key,
                                    std::uint64_t pk_id, int key_len, ComposeDirectory* dir);
  util::Status RangeScan(page::HandleDb* h, page::PageId entry_page, KeyBound start_key, KeyBound end_key,
                         bool start_inclusive, bool end_inclusive, bool reverse, const RowCallback& callback,
                         const ComposeDirectory* dir);
  util::Result<std::optional<util::Bytes>> Search(page::HandleDb* h, util::ByteView index_key, int key_len,
                                                  const ComposeDirectory& dir);
  util::Status Update(page::HandleDb* h, page::PageId* entry_page, util::ByteView old_key, util::ByteView new_key,
                      std::uint64_t pk_id, int key_len, ComposeDirectory* dir);

  // Removes the entry of `pk_id` (any entry with the key when absent) from
  // the first page that holds one. ErrNotFound at the end of the chain.
  util::Status Delete(page::HandleDb* h, page::PageId* entry_page, util::ByteView key, int key_len,
                      std::optional<std::uint64_t> pk_id) override {
    return Delete(h, entry_page, key, key_len, pk_id, nullptr);
  }
  util::Result<std::vector<page::PageId>> GetDataPageIDs(page::HandleDb* h, page::PageId entry_page) override;
  // Adds (key cut or zero-padded to `key_len` bytes, row id) to the first
  // page with room, or to a new page linked at the end of the chain.
  util::Result<page::PageId> Insert(page::HandleDb* h, page::PageId* entry_page, util::ByteView index_key,
                                    std::uint64_t pk_id, util::ByteView, int key_len) override {
    return Insert(h, entry_page, index_key, pk_id, key_len, nullptr);
  }
  // Row ids of every in-bound entry of every page that could be read, in key
  // order (bytewise, the shorter of two strings first when it is a prefix).
  util::Status RangeScan(page::HandleDb* h, page::PageId entry_page, KeyBound start_key, KeyBound end_key,
                         bool start_inclusive, bool end_inclusive, bool reverse,
                         const RowCallback& callback) override {
    return RangeScan(h, entry_page, start_key, end_key, start_inclusive, end_inclusive, reverse, callback, nullptr);
  }
  util::Result<std::vector<util::Bytes>> ReadDataPageRows(page::HandleDb* h, page::PageId dp_id) override;
  // The row id (8 bytes) of an entry with the key in the first page that
  // has one. A page that cannot be read ends the search with nothing.
  util::Result<std::optional<util::Bytes>> Search(page::HandleDb* h, page::PageId entry_page,
                                                  util::ByteView index_key, int key_len) override;
  // Moves the entry of `pk_id` from `old_key` to `new_key`; nothing to do
  // when the keys are equal. ErrNotFound, with nothing changed, when the
  // index holds no entry (old key, row id).
  util::Status Update(page::HandleDb* h, page::PageId* entry_page, util::ByteView old_key, util::ByteView new_key,
                      util::ByteView, std::uint64_t pk_id, int key_len) override {
    return Update(h, entry_page, old_key, new_key, pk_id, key_len, nullptr);
  }

 private:
  // Chain page `id`, left without entries, leaves the chain and goes back to
  // the free list; `*entry_page` and `dir` follow.
  util::Status Unlink(page::HandleDb* h, page::PageId* entry_page, page::PageId id, ComposeDirectory* dir);
  // Insert's work on a chain that has pages, given `dir`; `entry` is the
  // whole entry (key part, row id).
  util::Result<page::PageId> InsertThroughDirectory(page::HandleDb* h, page::PageId* entry_page,
                                                    util::ByteView entry, ComposeDirectory* dir);
  // Chain page `id`, just written with the one entry whose key part is
  // `part`, joins `dir` at the end of the chain.
  util::Status NoteNewPage(page::HandleDb* h, page::PageId id, util::ByteView part, ComposeDirectory* dir);
};

}  // namespace orvl::index
