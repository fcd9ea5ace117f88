// FlagReader: the command line of a benchmark program with flags of its
// own, read one flag at a time.
//
// A line the program cannot follow is refused whole before any work
// starts: a flag it does not know, a flag without its value (at the end of
// the line, or followed by another flag), and a value that is not the
// number the flag wants. The refusal names what is wrong, prints the usage
// on standard error and ends the process with status 2. --help and -h print
// the usage on standard output and end it with status 0.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace orvl::bench {

class FlagReader {
 public:
  // `usage` prints the program's usage to the stream it is given.
  FlagReader(int argc, char** argv, std::function<void(std::FILE*)> usage)
      : argc_(argc), argv_(argv), usage_(std::move(usage)) {
    const std::string path = argc > 0 ? argv[0] : "bench";
    program_ = path.substr(path.find_last_of('/') + 1);
  }

  // Moves to the next flag; false at the end of the line.
  bool Next() {
    if (++at_ >= argc_) return false;
    flag_ = argv_[at_];
    if (flag_ == "--help" || flag_ == "-h") {
      usage_(stdout);
      std::exit(0);
    }
    return true;
  }

  // The flag Next moved to.
  const std::string& flag() const { return flag_; }

  // The current flag's value, the argument after it.
  std::string Text() {
    if (at_ + 1 >= argc_ || std::string(argv_[at_ + 1]).starts_with("--")) Refuse(flag_ + " needs a value");
    return argv_[++at_];
  }

  // The value as a count: decimal digits only, at most `max`.
  std::uint64_t Count(std::uint64_t max = UINT64_MAX) {
    const std::string v = Text();
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(v.c_str(), &end, 10);
    if (v.empty() || v[0] < '0' || v[0] > '9' || *end != '\0' || errno == ERANGE || n > max) {
      Refuse(flag_ + " takes a whole number up to " + std::to_string(max) + ", not \"" + v + "\"");
    }
    return n;
  }

  // The value as whole numbers separated by commas, none empty.
  std::vector<std::uint64_t> Counts() {
    const std::string v = Text();
    std::vector<std::uint64_t> out;
    for (std::size_t at = 0; at <= v.size();) {
      const std::size_t comma = std::min(v.find(',', at), v.size());
      const std::string one = v.substr(at, comma - at);
      errno = 0;
      const unsigned long long n = std::strtoull(one.c_str(), nullptr, 10);
      if (one.empty() || one.find_first_not_of("0123456789") != std::string::npos || errno == ERANGE) {
        Refuse(flag_ + " takes whole numbers separated by commas, not \"" + v + "\"");
      }
      out.push_back(n);
      at = comma + 1;
    }
    return out;
  }

  // The value as a decimal number.
  double Number() {
    const std::string v = Text();
    char* end = nullptr;
    errno = 0;
    const double d = std::strtod(v.c_str(), &end);
    if (v.empty() || *end != '\0' || errno == ERANGE) Refuse(flag_ + " takes a number, not \"" + v + "\"");
    return d;
  }

  // Refuses the current flag as one the program does not know.
  [[noreturn]] void Unknown() { Refuse("unknown flag " + flag_); }

  // Refuses the line for `why`.
  [[noreturn]] void Refuse(const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", program_.c_str(), why.c_str());
    usage_(stderr);
    std::exit(2);
  }

 private:
  int argc_;
  char** argv_;
  std::function<void(std::FILE*)> usage_;
  std::string program_;
  int at_ = 0;
  std::string flag_;
};

}  // namespace orvl::bench
