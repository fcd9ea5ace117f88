// Deletion from the primary B+ tree, and the fallback scans that the primary
// index uses when the direct way through the tree does not reach a row.
//
// A leaf that lost an entry merges with a neighbour when the two fit in one
// node; a leaf that became empty borrows an entry from a sibling or merges
// into one, and an empty leaf that is its parent's only child leaves the
// tree, as does an internal node left without children. A root left with a
// single child gives way to it, so the root can change. Nodes taken out of
// the tree go back to the free list (tree_shrink.h).
//
// A data page whose last live row is deleted leaves too: every leaf entry
// that names it (those of its dead rows as well) is removed and the page is
// released, all in the deleting write. Rows are never moved. A handle that
// cannot release pages keeps every page, as files written before did. Every
// change is saved at once through the page handle. No locks.
#pragma once

#include "DB/core/index/btree/pk_tree.h"

namespace orvl::btree {

// An internal node could not be read back after the deletion below it; the
// levels below are saved.
inline constexpr util::ErrorKind ErrReloadNodeFailed{"reload node failed"};

// Removes the entry of `key` and returns the data page it named; `*root`
// takes the root from now on. page::ErrNotFound for an empty tree or a
// missing key; ErrLoadFailed for a node on the way down that cannot be read.
util::Result<page::PageId> BTreePKDelete(page::HandleDb* handle, page::PageId* root, util::ByteView key);

// Marks deleted, on data page `dp_id`, the first live row whose first field
// equals `index_key` (when not empty), else the first whose row id equals
// `pk_key_be`. When that row is the page's last live one, the tree entry of
// `index_key` (else of `pk_key_be`) must exist (page::ErrNotFound, nothing
// marked, when it does not); the page then leaves the tree with every entry
// naming it and goes back to the free list. False when the page cannot be
// read or holds no such row. The save's result goes to `*saved`; `*root`
// takes the root from now on. The page is read and marked where the page
// handle keeps it. With `left_sparse`, it tells whether the page kept live
// rows whose records take at most `sparse_bytes` (learnt in the walk that
// finds the row).
util::Result<bool> DeleteOnDataPage(page::HandleDb* handle, page::PageId* root, page::PageId dp_id,
                                    util::ByteView index_key, util::ByteView pk_key_be, util::Status* saved,
                                    std::uint32_t sparse_bytes = 0, bool* left_sparse = nullptr);

// Releases data page `dp_id` with every entry that names it when it holds
// no live row (a file written before emptied pages were released has such
// pages, and a row moved or taken back leaves one); true when it did. Not
// for a handle that cannot release pages (false).
util::Result<bool> ReleaseDeadDataPage(page::HandleDb* handle, page::PageId* root, page::PageId dp_id);

// The fallback scans walk every leaf entry in order and try the data page it
// names (each page once). They return ok when they changed a row and
// page::ErrNotFound when no row matched; when a data page or a leaf could
// not be read, where the row may lie, that page's error or ErrLoadFailed.
//
// ScanAndDelete marks the first live row whose first field equals
// `index_key`, else the first whose row id equals `pk_key_be`, as
// DeleteOnDataPage does; pages met on the way that hold no live row are
// released after the walk. ScanAndDeleteByPK does the same by row id alone. ScanAndUpdate overwrites the row of `pk_key_be` in place; a
// replacement longer than the stored row finds no place and ends as
// page::ErrNotFound.
util::Status ScanAndDelete(page::HandleDb* handle, page::PageId* root, util::ByteView index_key,
                           util::ByteView pk_key_be);
util::Status ScanAndDeleteByPK(page::HandleDb* handle, page::PageId* root, util::ByteView pk_key_be);
util::Status ScanAndUpdate(page::HandleDb* handle, page::PageId root, util::ByteView pk_key_be,
                           util::ByteView store_row_data);

}  // namespace orvl::btree
