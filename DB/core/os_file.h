// OsFile is the one door between the engine and the operating system's file:
// positioned reads and writes of whole buffers, forcing to stable storage,
// and the size. File talks only to this interface, so tests can put a
// fault-injecting file (tests/testutil/fault_file.h) in place of the real one
// and stop a commit at any write or sync.
//
// Writes, syncs and size queries come one at a time. Reads come from several
// threads at once, and beside a write, only when the OsFile says it takes
// them (ReadsFromManyThreads: the read-ahead threads read while the scan's
// thread may write); File serialises them otherwise. An OsFile owns its
// descriptor and closes it when destroyed.
//
// A database file has one owner. The database opens its file with
// FileLock::kExclusive: an advisory lock on the open file, taken before a
// byte is read or written and held until the descriptor is closed (Close,
// or destruction; also when the process dies). A second exclusive open of
// the same file, from this process or another, fails at once with
// ErrFileLocked. A child made by fork shares the descriptor and so holds
// the lock with its parent until both have closed it; exec closes it.
// Opens without the lock (FileLock::kNone, for tests and tools) neither
// take it nor wait for it, and nothing keeps them from writing to a file
// that a database owns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "DB/core/util/bytes.h"
#include "DB/core/util/result.h"

namespace orvl::core {

// An exclusive open of a file that another open already holds locked.
inline constexpr util::ErrorKind ErrFileLocked{"file is locked by another open file"};

// Whether an open takes the file's exclusive lock.
enum class FileLock { kNone, kExclusive };

class OsFile {
 public:
  OsFile() = default;
  OsFile(const OsFile&) = delete;
  OsFile& operator=(const OsFile&) = delete;
  virtual ~OsFile() = default;

  // Fills `buf` from byte `offset`. A read that reaches the end of the file
  // before the buffer is full fails with util::ErrEOF.
  virtual util::Status ReadAt(std::uint64_t offset, util::MutableByteView buf) = 0;

  // Writes all of `buf` at byte `offset`, growing the file when needed.
  virtual util::Status WriteAt(std::uint64_t offset, util::ByteView buf) = 0;

  // Forces what was written to stable storage.
  virtual util::Status Sync() = 0;

  // The size of the file in bytes.
  virtual util::Result<std::uint64_t> Size() = 0;

  // Releases the descriptor; later calls fail. Returns the result of closing.
  virtual util::Status Close() = 0;

  // Whether ReadAt may run on other threads at the same time as any call
  // but Close and the destructor. A read that overlaps a write may see
  // either bytes or a mix; the reader has to know when to discard it.
  virtual bool ReadsFromManyThreads() const { return false; }
};

// Opens `path` for reading and writing, creating it with permission 0644
// when it does not exist. With FileLock::kExclusive the file is locked
// before it is returned, without waiting: ErrFileLocked when another open
// holds the lock; nothing was read or written then.
// The returned file holds the lock until it is closed or destroyed; a
// wrapper around it holds it as long as it keeps the file.
util::Result<std::unique_ptr<OsFile>> OpenOsFile(const std::string& path, FileLock lock = FileLock::kNone);

// Forces the directory that holds `path` to stable storage, so that a file
// created there is still named by it after a power cut.
util::Status SyncDirectoryOf(const std::string& path);

}  // namespace orvl::core
