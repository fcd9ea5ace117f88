// The memory test: 200,000 records with the debounced auto-commit off, so
// that only the dirty-page threshold commits, with the engine's debug dump
// and the process's memory figures every 20,000 records; then a commit,
// counts before and after a reopen, two records read back and a verdict on
// the heap in use.
#pragma once

namespace orvl::footprint {

// Runs the test on "footprint.db" in the working directory, removed first
// and at the end. Returns the exit status, 0 when the test ran to its end;
// a failed open, binding, insert, commit or count ends the program.
int Run();

}  // namespace orvl::footprint
