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

// Where the next record of a chain goes.
struct AppendSpot {
  page::PageId page = 0;
  std::size_t offset = 0;
};

// Reads the chain's last page `last` into `buf` and finds room for `need`
// bytes. When they do not fit, a new empty page of `kind` is saved, linked
// behind `last` (which is saved), and its image is left in `buf`. Fails with
// the read's error, or ErrPageCorrupt for a UseSize inside the page header,
// before anything is allocated.
util::Result<AppendSpot> PrepareAppend(page::HandleDb* handle, page::PageId last, page::PageType kind,
                                       std::size_t need, page::PageBuf& buf);

// Reads page `id` of a chain of `kind` pages into `buf` for loading its
// records, and returns its header. Fails with ErrPageCorrupt, the message
// naming the page as `what` and `id`, when the page cannot be read, is not
// a page of `kind` carrying its own id, or its UseSize lies outside the
// page or inside its header.
util::Result<page::PageHdr> ReadChainPage(page::HandleDb* handle, page::PageId id, page::PageType kind,
                                          std::string_view what, page::PageBuf& buf);

// After the caller has written `need` bytes at `spot` in `buf`: sets UseSize
// to the end of the record and saves the page.
util::Status FinishAppend(page::HandleDb* handle, const AppendSpot& spot, std::size_t need, page::PageBuf& buf);

}  // namespace orvl::core
