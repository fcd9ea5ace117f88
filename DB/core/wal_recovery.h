// Recovery of the write-ahead log: settles the log chain that the header
// still names, either at open (a commit was cut short by a crash) or before
// the next commit (a commit failed and left its chain behind).
//
// A chain whose first page carries the committed mark is replayed: every
// page it logs is written home and forced to disk. A chain without the mark
// is discarded. Either way its log pages then go back to the free list and
// the header stops naming it.
//
// Nothing read is trusted: page ids are checked against the file, the walk
// stops at a page it has seen or that is not a log page of this chain, and
// an entry that fails its checksum ends the reading (entries before it are
// kept). Not thread safe; runs before anything else touches the database.
#pragma once

#include "DB/core/file.h"
#include "DB/core/header_page.h"
#include "DB/core/util/status.h"

namespace orvl::core {

// Replays (if marked) and releases the chain that `header` names, clears the
// header's chain pointers and writes the header. A header naming no chain:
// nothing to do. Fails when the chain's first page cannot be read for a
// reason other than lying past the end of the file, when a replayed page
// cannot be written or forced, or when the header cannot be written.
util::Status RecoverWAL(File& file, HeaderPage& header);

}  // namespace orvl::core
