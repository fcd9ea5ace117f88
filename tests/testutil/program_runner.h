// RunProgram: runs a console program in a given working directory and
// collects what it prints on standard output, for tests of the programs'
// exact texts.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace orvl::testutil {

struct ProgramRun {
  std::string out;
  int exit_code = -1;  // -1 when the program did not end normally
};

// Runs `program` (an absolute path) with `dir` as its working directory.
inline ProgramRun RunProgram(const std::string& program, const std::string& dir) {
  ProgramRun run;
  const std::string cmd = "cd '" + dir + "' && '" + program + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return run;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) run.out.append(buf, n);
  const int status = ::pclose(p);
  if (status != -1 && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

}  // namespace orvl::testutil
