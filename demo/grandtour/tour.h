// The feature walk: employees and orders through the model layer, secondary
// indexes through the engine, queries, update, delete, reopen, the debounced
// auto-commit and a dropped table's pages coming back to the free list. One
// line per check, then a tally.
#pragma once

namespace orvl::grandtour {

// Runs the walk on "grandtour.db" in the working directory, which it
// removes first and leaves in place. Returns the exit status: 0 when the
// walk ran to its end, whatever the checks found. A failure that stops the
// walk (open, binding, a bulk insert, the first commit) ends the program.
int Run();

}  // namespace orvl::grandtour
