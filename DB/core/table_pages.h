// The pages a table owns, gathered so that a dropped table's pages can go
// back to the free list once its drop is durable.
//
// Only pages reached through the table's own records and checked to be of
// the kind expected where they are found are listed, each once: a damaged
// link can make the list shorter (pages then stay allocated, unused), never
// name a page of something else. Pages that nothing reaches any more went
// back to the free list when they stopped being reached, but for those a
// file written before deletes gave space back left behind (tree nodes that
// merges took out): they are not found and stay allocated. Not thread-safe:
// run under the database lock.
#pragma once

#include <vector>

#include "DB/core/page/handle_db.h"
#include "DB/core/table.h"

namespace orvl::core {

// The table's registry pages, schema overflow pages, its creation-time data
// and heap pages, and the pages of each of its indexes, in no set order.
std::vector<page::PageId> CollectTablePages(page::HandleDb* h, const Table& t);

}  // namespace orvl::core
