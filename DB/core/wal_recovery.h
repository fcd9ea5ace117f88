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
#include "DB/core/util/result.h"
#include "DB/core/wal_writer.h"

namespace orvl::core {

// What settling the log area that a header names will write: the images of
// the last commit that go home (no header image and no page of the area
// itself), in order, and the area to release.
struct PendingLog {
  std::vector<WalEntry> replay;
  LogArea area;
};

// Proves the log area that `header` names and reads the last commit from
// it, writing nothing, so that the caller can look at the pages as the
// replay will leave them before anything is written. A header naming no
// log: nothing pending. Fails with ErrPageCorrupt when the area cannot be
// proven.
util::Result<PendingLog> ReadPendingLog(File& file, const HeaderPage& header);

// Writes what ReadPendingLog found: the replayed pages home, forced, then
// the area released; the header then names no log and is written and
// forced. Nothing pending: nothing written. Fails with the error of a write
// or sync.
util::Status SettlePendingLog(File& file, HeaderPage& header, PendingLog log);

// ReadPendingLog, then SettlePendingLog.
util::Status RecoverWAL(File& file, HeaderPage& header);

}  // namespace orvl::core
