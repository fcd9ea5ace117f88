// DbFile: a database file opened read-only for one decoder operation.
//
// The analyzer never writes and never locks the file and keeps no page
// cache: each operation opens the file, reads every page it needs into a
// fresh buffer and closes it again, so it sees what is on disk at that
// moment. One DbFile belongs to one operation on one thread.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "analyzer/format.h"

namespace orvl::analyzer {

class DbFile {
 public:
  // Opens `path` read-only; ok() tells whether that worked.
  explicit DbFile(const std::string& path);
  ~DbFile();
  DbFile(const DbFile&) = delete;
  DbFile& operator=(const DbFile&) = delete;

  bool ok() const { return fd_ >= 0; }

  // Reads page `id` whole into `out`. False for page 0, a file that is not
  // open, and a page that the file does not hold whole.
  bool ReadPage(PageId id, Page& out) const;

  // Reads the first 4096 bytes; bytes the file does not hold stay zero.
  HeaderImage ReadHeader() const;

 private:
  int fd_ = -1;
};

// The ids a walk along page links has visited. Every chain walk stops at a
// link of 0 and at a page it has already seen, so a looping chain in a
// damaged file ends after each page once.
class VisitedPages {
 public:
  // True when `id` is not 0 and was not seen before; it is marked seen.
  bool Enter(PageId id) { return id != 0 && seen_.insert(id).second; }

 private:
  std::unordered_set<PageId> seen_;
};

// The header image of `path` (all zero when it cannot be opened).
HeaderImage ReadHeaderImage(const std::string& path);

}  // namespace orvl::analyzer
