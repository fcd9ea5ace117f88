// Recovery of the write-ahead log at open: settles the log area that the
// header on disk still names (wal_writer.h).
//
// The area is proven page by page before anything is written: walking back
// from LastWALPage to FirstWALPage, each page must be a log page with its
// own id whose links lead along the area, one way or the other (the chain
// that wrote it last ran forward or back over it), or a free-page image
// linking to the page before it: the image that releasing the area leaves,
// or a page taken from the free list that no chain has overwritten yet,
// still linked as the free list threaded it (wal_layout.h). At the ends a
// chain may reach past the area: on past its first page, from pages above
// the high-water mark before it, and from its last page on to the page
// below the run it took from the free list (never back into the area). A
// header that names anything else is a damaged file: ErrPageCorrupt, and
// nothing is written.
//
// The chain that FirstWALPage starts is the last commit. When it reads back
// whole (every entry it counts, each with a good checksum, on pages linked
// forward from a first page of the transaction before the header's next
// one, carrying the committed mark) it is replayed: every page it logs is
// written home and forced. Otherwise the next commit or the release had
// begun to overwrite it, which only happens once its pages are home. Then
// the area is released to the free list. Not thread safe; runs before
// anything else touches the database.
#pragma once

#include "DB/core/file.h"
#include "DB/core/header_page.h"
#include "DB/core/util/status.h"

namespace orvl::core {

// Replays the last commit when needed and releases the log area that
// `header` names; the header then names none and is written and forced. A
// header naming no log: nothing to do. Fails with ErrPageCorrupt when the
// area cannot be proven (nothing is written then), or with the error of a
// write or sync.
util::Status RecoverWAL(File& file, HeaderPage& header);

}  // namespace orvl::core
