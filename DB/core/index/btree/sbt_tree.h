// The secondary B+ tree: maps the key of a secondary index (the indexed
// column's bytes, K of them) to the row ids of the rows that hold it. Keys
// may repeat; the caller resolves row ids through the primary index.
//
// Leaf entry: key (K) | row id (8, BE). Internal entry: separator key (K) |
// four zero bytes | child page id (4, BE); its first K + 4 bytes are its
// routing key. EntryLen is K + 8 in every node of a tree, fixed by the first
// entry. Leaves are sorted, a new entry going after the equal keys of its
// leaf, and form a doubly linked chain; a run of equal keys may span leaves.
// Comparisons with a search key cover the key's own length only, so a
// shorter key matches every entry that begins with it.
//
// The tree's identity is its root page id, which the caller keeps and
// replaces with the one that an insertion or deletion returns. A deletion
// that leaves a leaf empty takes it out of the tree, and one that leaves it
// sparse merges it with a neighbour that it fits in with; the nodes that
// leave go back to the free list (tree_shrink.h), and a root left with one
// child gives way to it. Every change is saved at once; no locks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "DB/core/index/btree/pk_tree.h"
#include "DB/core/page/handle_db.h"
#include "DB/core/util/result.h"

namespace orvl::btree {

// A node on the insertion's way down could not be read; nothing changed.
inline constexpr util::ErrorKind ErrSbtLoadFailed{"sbt load failed"};
// During promotion the parent could not be read: the split halves are saved
// but the new right node has no parent entry.
inline constexpr util::ErrorKind ErrSbtParentLoadFailed{"sbt parent load failed"};
// The entry's length does not suit the tree: shorter than a row id, too
// long for three entries to share a node, or unlike the tree's entry length.
inline constexpr util::ErrorKind ErrSbtEntryLen{"sbt entry length does not fit the tree"};

// The longest entry a tree takes: an internal node must hold three.
inline constexpr std::size_t kSbtMaxEntryLen = (page::kPageSize - page::IndexHead::kSize) / 3;

// Inserts `entry` (key, then the 8-byte big-endian row id) and returns the
// root from now on. On error the caller keeps its old root.
util::Result<page::PageId> SBTInsert(page::HandleDb* handle, page::PageId root, util::ByteView entry);

// The row id of the first entry, in key order, whose key matches `key`;
// nullopt for an empty tree or no match; ErrSbtLoadFailed for a node on the
// way that cannot be read or followed.
util::Result<std::optional<std::uint64_t>> SBTSearch(page::HandleDb* handle, page::PageId root, util::ByteView key);

// Removes the entry that carries `key` and `pk_id`, wherever in a run of
// equal keys it lies; `*root` takes the root from now on. page::ErrNotFound
// for an empty tree or no such entry; ErrSbtLoadFailed for a node on the way
// that cannot be read or followed, and nothing changes then.
util::Status SBTDeleteWithPKID(page::HandleDb* handle, page::PageId* root, util::ByteView key, std::uint64_t pk_id);

// Receives the 8 row-id bytes of one entry, a view valid during the call;
// returns false to stop the scan.
using SBTCallback = std::function<bool(util::ByteView pk_id)>;

// Hands the row ids of the entries within the bounds to `callback`, in key
// order (reverse key order when `reverse`), every entry of a run of equal
// keys included. Bounds compare over their own length. Always returns ok.
util::Status SBTRangeScan(page::HandleDb* handle, page::PageId root, Bound start_key, Bound end_key, bool start_inc,
                          bool end_inc, bool reverse, const SBTCallback& callback);

// Receives one whole leaf entry (the key at the tree's key width, then the
// 8-byte row id), a view valid during the call; false stops the scan.
using SBTEntryCallback = std::function<bool(util::ByteView entry)>;

// SBTRangeScan handing out whole entries.
util::Status SBTRangeScanEntries(page::HandleDb* handle, page::PageId root, Bound start_key, Bound end_key,
                                 bool start_inc, bool end_inc, bool reverse, const SBTEntryCallback& callback);

// Receives the entries of one leaf, packed at `entry_len` bytes each in key
// order: a view into the page where the page handle keeps it, valid during
// the call only, in which the handle must not be used. False stops the walk.
using SBTLeafCallback = std::function<bool(util::ByteView entries, std::uint16_t entry_len)>;

// Hands every leaf to `fn`, from the first along the chain (from the last,
// backward, when `reverse`), none copied. ErrSbtLoadFailed when a node on
// the way cannot be read or the chain cannot be followed; the leaves handed
// out before that are then only a part.
util::Status SBTWalkLeaves(page::HandleDb* handle, page::PageId root, bool reverse, const SBTLeafCallback& fn);

}  // namespace orvl::btree
