// The work the fuzz target does on a database opened from damaged bytes:
// the reads of every table through every path the engine has (scans,
// counts, ordered runs, a condition on each column, a lookup through each
// index) and the row, index, schema and table changes, each bounded so that
// one input stays fast on a file of a few pages.
//
// Every status is an answer: a damaged file may refuse anything. What is
// not, and ends the process through Fail() so that the fuzzer keeps the
// input, is an answer that breaks its own promise: a row that an equality
// condition hands out with another value in its column, a row that a key
// lookup hands out under another key. Crashes, sanitizer reports, leaks and
// hangs the fuzzer sees on its own.
//
// Everything here runs on the calling thread, on one database at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DB/core/db.h"
#include "DB/core/row_order.h"

namespace orvl::fuzz {

// The choices an input makes beyond its bytes as a file: the last eight
// bytes of the file header, which the engine never reads, so that a
// mutation there changes what is done to the file, not the file. Zeros (a
// file the engine wrote) give the default of each choice.
struct Plan {
  std::uint8_t index_kind = 0;    // the kind of the index made on each table
  std::uint8_t index_column = 0;  // which live column it keys
  std::uint8_t drop_column = 0;   // which live column is dropped
  std::uint8_t drop_table = 0;    // nonzero: the first table is dropped
  std::uint8_t descending = 0;    // ordered runs go backward

  // The plan of an input: its bytes 4088 to 4095 when it has them.
  static Plan Of(const std::uint8_t* data, std::size_t size);
};

// A few rows of one table, kept from its reads for the changes that follow.
struct TableSample {
  std::string name;
  std::vector<core::Row> rows;
};

// The names of the live tables, as the catalogue lists them; at most a
// handful, so that the work per input stays bounded.
std::vector<std::string> TableNames(core::DB& db);

// Reads every table named by TableNames; the rows met first, per table.
std::vector<TableSample> ReadAll(core::DB& db, const Plan& plan);

// Inserts, updates and deletes rows of each sampled table, makes an index,
// adds and drops a column, creates a table and fills it, and drops a table
// when the plan says so. Commits nothing.
void WriteAll(core::DB& db, const Plan& plan, const std::vector<TableSample>& samples);

// Reports `what` on standard error and aborts: a broken promise found.
[[noreturn]] void Fail(const std::string& what);

}  // namespace orvl::fuzz
