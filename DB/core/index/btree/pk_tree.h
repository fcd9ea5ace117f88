// The primary B+ tree: maps a row id (8 bytes big-endian) to the data page
// that holds the stored row with that id.
//
// Node entries are 12 bytes: key (8, BE) | page id (4, BE); in a leaf the
// page id names a data page, in an internal node a child. Leaves hold unique
// keys in ascending order and form a doubly linked chain through PrePage and
// NextPage. An internal entry's key is a lower bound of the keys under its
// child, except the first entry's, which routing never consults: keys below
// every separator go to the first child.
//
// The tree has no object of its own: its identity is the root page id, which
// the caller keeps and replaces with the one that an insertion or deletion
// returns. Every node change is saved at once through the page handle;
// deletions release the nodes they leave unused (pk_delete.h). No locks of its own: searches and scans of one tree may run on
// several threads at once under the shared database lock; an insertion or
// deletion runs under the exclusive one.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "DB/core/page/handle_db.h"
#include "DB/core/page/page_visitor.h"
#include "DB/core/util/bytes.h"
#include "DB/core/util/result.h"

namespace orvl::btree {

// A node on an insertion's way down could not be read; nothing changed.
inline constexpr util::ErrorKind ErrLoadFailed{"load failed"};
// After a split the parent could not be read: the split halves are saved
// but no parent entry leads to the new right node.
inline constexpr util::ErrorKind ErrParentLoadFailed{"parent load failed"};

// Entry length of every primary node.
inline constexpr std::uint16_t kPKEntryLen = 12;
inline constexpr std::size_t kPKKeyLen = 8;

// A scan bound: absent leaves that side open; a present bound, even an empty
// one, takes part in every comparison.
using Bound = std::optional<util::ByteView>;

struct PKInsertResult {
  page::PageId root = 0;         // the tree's root from now on
  page::PageId existing_dp = 0;  // when found: the data page of the present entry
  bool found = false;            // the key was already present; nothing written
};

// Inserts (key, dp_id); the key's first 8 bytes are stored, zero-padded.
// On error the caller keeps its old root.
util::Result<PKInsertResult> BTreePKInsert(page::HandleDb* handle, page::PageId root, util::ByteView key,
                                           page::PageId dp_id);

// Stores the row of a new key and receives the data page it went to; is
// given the data page named by the last entry of the key's leaf (nullopt when
// there is none or the leaf cannot be reached).
using PKStoreRow = page::FnRef<util::Result<page::PageId>(std::optional<page::PageId> last_dp)>;

// Where the last insertion at the end of a tree went, so that the next key
// above every key goes straight to the last leaf instead of down from the
// root: the tree's root then, its last leaf and that leaf's last key. Before
// it is trusted it is checked against the leaf itself (a primary leaf, no
// right sibling, the same last key, room for one more entry), and the root
// must be the same; the one who keeps it must Forget it whenever anything
// other than BTreePKInsertStored with this hint writes to the tree.
struct PKAppendHint {
  page::PageId root = 0;
  page::PageId leaf = 0;
  std::array<std::uint8_t, kPKKeyLen> last_key{};
  bool valid = false;

  void Forget() { valid = false; }
};

// BTreePKInsert of a key whose row is not stored yet, in one descent: when
// the key is present, returns found and calls nothing; else calls `store`,
// then enters (key, its data page) in the leaf already read. An error of
// `store` is returned and the tree is left as it was. When a node on the way
// cannot be read, `store` is still called (with nullopt) before the insert
// fails with ErrLoadFailed, as a search, a store and an insert in turn do.
//
// With `hint`, a key above the hint's last key goes to the hint's leaf when
// the checks hold, with no descent and the same outcome; the hint is kept up
// to date, or forgotten when it did not hold.
util::Result<PKInsertResult> BTreePKInsertStored(page::HandleDb* handle, page::PageId root, util::ByteView key,
                                                 PKStoreRow store, PKAppendHint* hint = nullptr);

// The data page named by the key's leaf entry; nullopt for an empty tree, a
// missing key or an unreadable node. A key that is not 8 bytes long never
// equals a stored key.
std::optional<page::PageId> BTreePKSearch(page::HandleDb* handle, page::PageId root, util::ByteView key);

// BTreePKSearch that tells an unreadable node (ErrLoadFailed) from a
// missing key (none).
util::Result<std::optional<page::PageId>> BTreePKLookup(page::HandleDb* handle, page::PageId root,
                                                        util::ByteView key);

// The last leaf of the tree, 0 when a node on the way cannot be read.
page::PageId BTreeFindRightmostLeaf(page::HandleDb* handle, page::PageId root);

// Receives a stored row (row id, version byte, fields), owned by the
// callback; returns false to stop the scan.
using PKRowCallback = std::function<bool(util::Bytes row)>;

// Hands the stored rows of the entries in range to `callback`, in key order
// (descending when `reverse`). For each entry the row is the first live row
// of its data page whose first field equals the entry's key; entries whose
// row is gone are skipped. Each data page is read once per run of entries
// that name it, so rows reflect the pages as the scan first read them: the
// callback must not change the tree or its data pages. A node that cannot
// be read gives ErrLoadFailed, a data page that cannot be read its error;
// the rows handed out before it stand.
util::Status BTreePKRangeScan(page::HandleDb* handle, page::PageId root, Bound start_key, Bound end_key,
                              bool start_inc, bool end_inc, bool reverse, const PKRowCallback& callback);

// The data page named by the last entry of the leaf where `key` belongs;
// nullopt for an empty tree or leaf, or an unreadable node. Reads no data
// page, so a caller that goes on to load that page reads it once.
std::optional<page::PageId> LastLeafDP(page::HandleDb* handle, page::PageId root, util::ByteView key);

// The data page named by the last entry of the leaf where `key` belongs, when
// a stored row of `row_size` bytes still fits there (the page is not IsFull
// for it); nullopt otherwise, and the caller starts a new data page.
std::optional<page::PageId> FindLastLeafDP(page::HandleDb* handle, page::PageId root, std::uint32_t row_size,
                                           util::ByteView key);

// Every data page named by a leaf entry, once, in leaf order (so in
// ascending key order of the first entry naming each). A node that cannot
// be read gives ErrLoadFailed, not a shorter list. With `at_most`, only the
// first that many pages, and no leaf beyond the one that names the last of
// them.
util::Result<std::vector<page::PageId>> GetDataPageIDs(page::HandleDb* handle, page::PageId root,
                                                       std::size_t at_most = SIZE_MAX);

}  // namespace orvl::btree
