// Where one commit's log chain goes: over the log area that the header on
// disk names, grown when the chain needs more pages than the area holds.
//
// A commit may overwrite only pages that the header on disk names as log.
// Over an area big enough, or grown from the high-water mark (pages that
// header does not count at all), the chain is written at once. Pages taken
// from the free list are different: the header on disk lists them as free
// until a header that names them as log is on disk, so growing into them
// is a step of its own, made durable before the chain is written (the
// "take"), once per growth of the area:
//
//   1. when the area holds pages, they go to the free list: each gets a
//      free-page image (as releasing the area writes them), forced;
//   2. the take header, forced: the header on disk as it was, but for the
//      free list, which now begins past the taken pages (under the old
//      area's pages), and the log pointers, which name the taken run.
//
// The taken run is the top of the free list the header on disk holds, as
// its own links thread it: first the pages this transaction already took
// from it for table work (they stay untouched until they go home, after
// the commit point, and only a crash before it gives them back), then the
// pages for the chain. Recovery walks the run back from LastWALPage (the
// old head) along the free-page links to FirstWALPage (the last taken
// page). The chain, led by any pages it needs from the high-water mark,
// runs along the run from FirstWALPage towards the table work's pages, and
// its last page links on to the nearest of them; so every page of the run
// reads as its free-page image or as a chain page linking to its
// neighbours, whichever has landed. Once the commit's header is down, the
// chain alone is the area.
//
// Not thread safe: runs inside the commit, which holds the database alone.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "DB/core/file.h"
#include "DB/core/header_page.h"
#include "DB/core/wal_writer.h"

namespace orvl::core {

struct ChainLayout {
  // The chain's pages in chain order, and what its last page links on to.
  std::vector<page::PageId> ids;
  page::PageId tail = 0;
  // The area that the commit's header names, front (FirstWALPage) to back
  // (LastWALPage); the chain is its front part.
  std::vector<page::PageId> area;

  // Set when the area grows into the free list: the take header, and the
  // old area's pages, which get free-page images leading from the front
  // page to `released_below` before it goes down (empty when there was no
  // area).
  std::optional<HeaderPage> take_header;
  std::vector<page::PageId> released;
  page::PageId released_below = 0;

  // The entry of the released page whose link the take changed (0: the
  // header's FreePageStart changed instead), and the link it had; put back
  // when the commit gives everything back.
  page::PageId relinked = 0;
  page::PageId relinked_from = 0;
};

// Lays out a chain of `pages` pages over `area` (front to back, as the
// header on disk names it) for the commit whose entries `w` holds. When the
// area is too small it grows: from the free list when the pages there that
// this transaction has not taken number more than the area holds (the
// take), else from the high-water mark. Changes the in-memory `header`
// (high-water mark, free list, and a relinked free-page image among the
// entries) as the commit will leave it; any part of the free list that
// cannot be proven sound from the disk is simply not taken.
ChainLayout LayOutChain(File& file, HeaderPage& header, const std::vector<page::PageId>& area, WALWriter& w,
                        std::size_t pages);

// Undoes the relink that LayOutChain made among the entries (the caller
// restores the header itself).
void UndoRelink(const ChainLayout& layout, WALWriter& w);

}  // namespace orvl::core
