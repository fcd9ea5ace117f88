// Reading a console program's output in tests: a run that ended normally
// and reported no failure, and lines looked for whole or by their start (the
// part before a timing or another figure that changes from run to run).
// Failures are reported through GoogleTest, one per line missing.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "testutil/program_runner.h"

namespace orvl::demotest {

// The lines that report a failed check, a failed or wrong lookup, an error,
// or a warning verdict, in the words the programs use for them, each with
// its line end; empty when there is none.
inline std::string FailureLines(const std::vector<std::string>& lines) {
  static constexpr std::string_view kMarks[] = {"❌", "⚠️", "FAIL", "ERROR", "error"};
  std::string failed;
  for (const std::string& line : lines) {
    for (std::string_view mark : kMarks) {
      if (line.find(mark) != std::string::npos) {
        failed += line + "\n";
        break;
      }
    }
  }
  return failed;
}

// Expects the program to have ended with status 0 and printed no line that
// reports a failure.
inline void ExpectCleanRun(const testutil::ProgramRun& run, const std::vector<std::string>& lines) {
  EXPECT_EQ(run.exit_code, 0);
  const std::string failed = FailureLines(lines);
  EXPECT_TRUE(failed.empty()) << failed;
}

inline bool HasLineStarting(const std::vector<std::string>& lines, std::string_view prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
    return std::string_view(l).substr(0, prefix.size()) == prefix;
  });
}

// Expects each of `want` to be one of `lines`, whole.
inline void ExpectLines(const std::vector<std::string>& lines, std::initializer_list<const char*> want) {
  for (const char* w : want) {
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), w) != lines.end()) << "missing: " << w;
  }
}

// Expects each of `want` to begin one of `lines`.
inline void ExpectLinesStarting(const std::vector<std::string>& lines,
                                std::initializer_list<const char*> want) {
  for (const char* w : want) EXPECT_TRUE(HasLineStarting(lines, w)) << "missing: " << w << "...";
}

}  // namespace orvl::demotest
