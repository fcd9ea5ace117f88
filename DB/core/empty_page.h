// Saving a page whose only content is its PageHdr: the empty catalogue,
// registry, data and heap pages that a new database and a new table start
// with.
#pragma once

#include "DB/core/page/handle_db.h"

namespace orvl::core {

// Saves page `id` as 16384 zero bytes with a PageHdr of `kind`, its id and
// UseSize 20.
util::Status SaveEmptyPage(page::HandleDb* handle, page::PageId id, page::PageType kind);

}  // namespace orvl::core
