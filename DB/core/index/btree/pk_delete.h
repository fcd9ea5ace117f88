// Deletion from the primary B+ tree, and the fallback scans that the primary
// index uses when the direct way through the tree does not reach a row.
//
// A leaf that lost an entry merges with a neighbour when the two fit in one
// node; a leaf that became empty borrows an entry from a sibling or merges
// into one. The root never changes and the tree never loses a level; nodes
// that a merge takes out of the tree stay allocated and are not freed. Every
// change is saved at once through the page handle. No locks.
#pragma once

#include "DB/core/index/btree/pk_tree.h"

namespace orvl::btree {

// An internal node could not be read back after the deletion below it; the
// levels below are saved.
inline constexpr util::ErrorKind ErrReloadNodeFailed{"reload node failed"};

// Removes the entry of `key` and returns the data page it named. The root
// never changes. page::ErrNotFound for an empty tree or a missing key;
// ErrLoadFailed for a node on the way down that cannot be read.
util::Result<page::PageId> BTreePKDelete(page::HandleDb* handle, page::PageId root, util::ByteView key);

// Marks deleted, on data page `dp_id`, the first live row whose first field
// equals `index_key` (when not empty), else the first whose row id equals
// `pk_key_be`. When that row is the page's last live one, the tree entry of
// `index_key` (else of `pk_key_be`) is removed first: its error is returned
// and nothing is marked. False when the page cannot be read or holds no such
// row. The save's result goes to `*saved`. The page is read and marked
// where the page handle keeps it.
util::Result<bool> DeleteOnDataPage(page::HandleDb* handle, page::PageId root, page::PageId dp_id,
                                    util::ByteView index_key, util::ByteView pk_key_be, util::Status* saved);

// The fallback scans walk every leaf entry in order and try the data page it
// names (each page once). They return ok when they changed a row and
// page::ErrNotFound when no row matched; when a data page or a leaf could
// not be read, where the row may lie, that page's error or ErrLoadFailed.
//
// ScanAndDelete marks the first live row whose first field equals
// `index_key`, else the first whose row id equals `pk_key_be`; when that
// empties the page, the tree entry of `index_key` is removed first (its error
// is returned and the mark is not saved). ScanAndDeleteByPK does the same by
// row id alone. ScanAndUpdate overwrites the row of `pk_key_be` in place; a
// replacement longer than the stored row finds no place and ends as
// page::ErrNotFound.
util::Status ScanAndDelete(page::HandleDb* handle, page::PageId root, util::ByteView index_key,
                           util::ByteView pk_key_be);
util::Status ScanAndDeleteByPK(page::HandleDb* handle, page::PageId root, util::ByteView pk_key_be);
util::Status ScanAndUpdate(page::HandleDb* handle, page::PageId root, util::ByteView pk_key_be,
                           util::ByteView store_row_data);

}  // namespace orvl::btree
