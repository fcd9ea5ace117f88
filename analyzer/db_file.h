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
  // Opens `path` read-only; ok() tells whether that worked. Only a regular
  // file is opened: a device, FIFO, socket or directory is not, and the open
  // never waits (a FIFO without a writer would block it).
  explicit DbFile(const std::string& path);
  ~DbFile();
  DbFile(const DbFile&) = delete;
  DbFile& operator=(const DbFile&) = delete;

  bool ok() const { return fd_ >= 0; }

  // The file's size and the number of whole pages after the header when it
  // was opened.
  std::uint64_t size() const { return size_; }
  std::uint64_t page_count() const;

  // Reads page `id` whole into `out`. False for page 0, a file that is not
  // open, and a page that the file does not hold whole. One operation reads
  // at most four times the file's pages (and a few more): walks that damaged
  // links send over the same pages again and again end there.
  bool ReadPage(PageId id, Page& out) const;

  // Reads the first `n` bytes of page `id` into `out`, for walks that need a
  // page's header or link alone. False where ReadPage would be false for a
  // page that lies beyond the file's size at the open.
  bool ReadPageStart(PageId id, std::uint8_t* out, std::size_t n) const;

  // Reads the first 4096 bytes; bytes the file does not hold stay zero.
  HeaderImage ReadHeader() const;

 private:
  // Takes one read from the operation's allowance; false when none is left.
  bool TakeRead() const;

  int fd_ = -1;
  std::uint64_t size_ = 0;
  mutable std::uint64_t reads_left_ = 0;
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

// True when `path` names a regular file (following links).
bool IsRegularFile(const std::string& path);

// True when `path` begins with a whole header of the engine's format: at
// least 4096 bytes, the magic "ORVL" and the page size 16384, the fields
// that make a file a database at all. Nothing else of it is judged, so a
// damaged database still opens to be looked at.
bool IsDatabaseFile(const std::string& path);

// The header image of `path` (all zero when it cannot be opened).
HeaderImage ReadHeaderImage(const std::string& path);

}  // namespace orvl::analyzer
