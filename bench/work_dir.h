// The directory a benchmark keeps its files in: a fresh one under the
// system's temporary directory, or the one the user named (made when it is
// missing, one level only), so that everything a run makes is removed again.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace orvl::bench {

class WorkDir {
 public:
  // `named` empty: a new directory "<prefix>.XXXXXX" under the temporary
  // directory. Prints why and gives nullopt when it cannot be made.
  static std::optional<WorkDir> Make(const std::string& named, const std::string& prefix) {
    WorkDir d;
    if (named.empty()) {
      std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
      if (mkdtemp(tmpl.data()) == nullptr) {
        std::perror("mkdtemp");
        return std::nullopt;
      }
      d.path_ = tmpl;
      d.made_ = true;
      return d;
    }
    d.path_ = named;
    std::error_code ec;
    d.made_ = std::filesystem::create_directory(d.path_, ec);
    if (ec) {
      std::fprintf(stderr, "--dir %s: %s\n", named.c_str(), ec.message().c_str());
      return std::nullopt;
    }
    return d;
  }

  const std::filesystem::path& path() const { return path_; }

  // Removes the directory when this run made it (it must be empty by then).
  void RemoveIfMade() const {
    std::error_code ec;
    if (made_) std::filesystem::remove(path_, ec);
  }

 private:
  std::filesystem::path path_;
  bool made_ = false;
};

}  // namespace orvl::bench
