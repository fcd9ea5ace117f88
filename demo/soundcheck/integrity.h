// The integrity test at scale: a million records through the model layer,
// a commit, key lookups, a full scan checking every record, two queries, an
// update, a delete, a reopen, then file size, space and memory figures and
// a verdict.
#pragma once

namespace orvl::soundcheck {

// Runs the test on "soundcheck.db" in the working directory, removed first
// and again at the end. Returns the exit status: 0 when the test ran to its
// end, whatever the checks found. A failure that stops the test (open,
// binding, an insert, the first commit) ends the program and leaves the
// file behind.
int Run();

}  // namespace orvl::soundcheck
