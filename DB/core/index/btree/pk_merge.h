// Merging the sparse data pages of a primary tree.
//
// A deleted row keeps its place in its data page (rows are never moved or
// compacted inside a page), and a page goes back to the free list only with
// its last live row. Under random deletes most pages keep a few live rows
// each for a long time: a table that holds its size would spread over four
// and more times the pages its rows need, and a full scan would read them
// all. So after a delete, a data page whose live rows and those of its
// neighbour in key order take at most three quarters of a page is merged
// with it: the live rows of both are copied into a new page, their tree
// entries are made to name it, and the two old pages leave the tree with
// every entry that still names them, as an emptied page does (pk_delete.h).
// Three quarters rather than a whole page: a merged page keeps room for the
// rows after it, and a page beside a full one, as deletes in key order
// leave it, is never merged, so those deletes copy no row.
//
// Rows keep their ids; only the page their entry names changes. At every
// step each row has one live copy, the one its entry names, so a failure
// part-way leaves the table whole, merged or not. Nothing moves while a
// read of the deleting thread is under way (its scan may still walk the old
// pages), nor over a handle that cannot release pages. Every change is made
// inside the deleting write and reaches the file with its commit. No locks.
#pragma once

#include <cstdint>

#include "DB/core/index/btree/pk_tree.h"
#include "DB/core/index/datapage/data_page.h"

namespace orvl::btree {

// The row-record bytes (length words included) that two pages merged into
// one may hold together.
inline constexpr std::uint32_t kMergedPageLimit =
    (static_cast<std::uint32_t>(page::kPageSize) - datapage::kRowsOffset) * 3 / 4;

// Merges data page `dp_id` of the tree at `*root` with the data page named
// next to its rows, after them or else before them, when the live rows of
// the two fit in kMergedPageLimit; does nothing otherwise, and for a page
// that cannot be read or holds no live row. `*root` takes the root from now
// on. An error is a save or a node that failed part-way; the rows are whole
// then, some of them perhaps on the new page.
util::Status MergeSparseDataPage(page::HandleDb* handle, page::PageId* root, page::PageId dp_id);

}  // namespace orvl::btree
