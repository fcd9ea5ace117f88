// The schema synchronisation demo: one table, "person", bound in turn to
// three versions of a person record and back to the first, so that binding
// alone adds and drops columns; after each stage the live columns and every
// stored record are printed, rows of all schema versions side by side.
#pragma once

namespace orvl::modelsync {

// Runs the demo on "modelsync.db" in the working directory, removed first
// and left in place. Returns the exit status, always 0.
int Run();

}  // namespace orvl::modelsync
