// TempDir: a fresh directory under the system's temporary directory for one
// test, removed with everything in it when the object goes away.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace orvl::testutil {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvl-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  // The path of `name` inside the directory.
  std::string Path(const std::string& name) const { return (path_ / name).string(); }
  // The directory's own path.
  std::string Root() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace orvl::testutil
