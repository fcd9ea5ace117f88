// The work that peer_bench runs through two databases: the rows, column
// widths, commit points and queries of the scale test (table "test", a
// million rows) and of the feature walk (table "employee" with indexes on
// Age and Dept). Each side implements the same phases; the driver times
// them and alternates the sides run by run.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

namespace orvl::peer {

// One row of either table: a key, a 32-byte name, two 8-byte integers and
// a 16-byte department.
struct Row {
  std::uint64_t id = 0;
  std::string name;
  std::int64_t age = 0;
  std::int64_t score = 0;
  std::string dept;
};

inline std::string EmpName(std::uint64_t i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "Emp%07" PRIu64, i);
  return buf;
}

// Row i of the scale test's table.
inline Row ScaleRow(std::uint64_t i) {
  return {i, EmpName(i), static_cast<std::int64_t>(i % 50 + 20), static_cast<std::int64_t>(i % 1000),
          "dept_" + std::to_string(i % 10)};
}

// Row i of the feature walk's employee table.
inline Row TourRow(std::uint64_t i) {
  static const char* const kDepts[] = {"Eng", "Sales", "HR", "Fin", "Ops"};
  return {i, EmpName(i), static_cast<std::int64_t>(i % 50 + 20), static_cast<std::int64_t>(i % 1000),
          kDepts[i % 5]};
}

// One database under test. Every phase ends the program on an error; the
// query phases return how many rows they produced, which the driver checks
// against the other side's.
class Side {
 public:
  virtual ~Side() = default;
  virtual const char* Name() const = 0;

  // A fresh database at `path` with the scale table, or the employee table
  // and its two indexes.
  virtual void OpenScale(const std::string& path) = 0;
  virtual void OpenTour(const std::string& path) = 0;
  virtual void Close() = 0;

  // Inserts rows 1..n of `row(i)` and commits. `commits` is how many commits
  // the side must make in all, evenly spaced, for a side whose commits the
  // caller chooses; a side that commits by itself ignores it. Returns the
  // number of commits made.
  virtual int InsertAll(std::uint64_t n, Row (*row)(std::uint64_t), int commits) = 0;

  virtual std::int64_t Count() = 0;
  // Reads every row and checks its name and age; the number of bad rows.
  virtual std::int64_t ScanCheck() = 0;
  // The rows whose Age is `age`, built as records.
  virtual std::int64_t FindAge(std::int64_t age) = 0;
  // The first `n` rows ordered by Age, built as records.
  virtual std::int64_t FirstByAge(std::int64_t n) = 0;
};

}  // namespace orvl::peer
