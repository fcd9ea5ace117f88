// Appending records to a chain of pages (the table catalogue, an index
// registry): a record goes behind UseSize of the chain's last page, and one
// that does not fit there starts a new empty page linked behind it through
// NextPage. Records never span pages and are never moved.
#pragma once

#include <cstddef>
#include <string_view>

#include "DB/core/page/handle_db.h"
#include "DB/core/util/result.h"

namespace orvl::core {

// Where the next record of a chain goes: the page, pinned, and the offset.
struct AppendSpot {
  page::PageRef page;
  std::size_t offset = 0;
};

// Pins the chain's last page `last` and finds room for `need` bytes. When
// they do not fit, a new empty page of `kind` is stored, linked behind
// `last` (which is stored), and the spot is on the new page. Fails with the
// read's error, or ErrPageCorrupt for a UseSize inside the page header,
// before anything is allocated.
util::Result<AppendSpot> PrepareAppend(page::HandleDb* handle, page::PageId last, page::PageType kind,
                                       std::size_t need);

// A page of a record chain, pinned, and its checked header.
struct RecordPage {
  page::PageRef ref;
  page::PageHdr hdr;
};

// Pins page `id` of a chain of `kind` pages for loading its records. Fails
// with ErrPageCorrupt, the message naming the page as `what` and `id`, when
// the page cannot be read, is not a page of `kind` carrying its own id, or
// its UseSize lies outside the page or inside its header.
util::Result<RecordPage> ReadChainPage(page::HandleDb* handle, page::PageId id, page::PageType kind,
                                       std::string_view what);

// After the caller has written `need` bytes at the spot, in the bytes
// spot.page.MarkDirty() gave it: sets UseSize to the end of the record and
// stores the page, which the spot then no longer holds.
util::Status FinishAppend(AppendSpot& spot, std::size_t need);

}  // namespace orvl::core
