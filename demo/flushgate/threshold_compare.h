// The dirty-page threshold comparison: for each of five thresholds, 50,000
// records into a fresh database with the debounced auto-commit off, so that
// only the threshold commits; one line of elapsed time and file size each.
#pragma once

namespace orvl::flushgate {

// Runs the comparison on "flushgate.db" in the working directory, which
// the last run leaves in place. Returns the exit status, 0 when every run
// completed; a failed open, binding or insert ends the program.
int Run();

}  // namespace orvl::flushgate
