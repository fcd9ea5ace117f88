#include "DB/core/os_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace orvl::core {
namespace {

// The POSIX file: pread and pwrite looped over short counts and EINTR, and
// fdatasync, which forces the data and the size without the other metadata.
class PosixFile final : public OsFile {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  util::Status ReadAt(std::uint64_t offset, util::MutableByteView buf) override {
    std::size_t done = 0;
    while (done < buf.size()) {
      const ssize_t n = ::pread(fd_, buf.data() + done, buf.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return util::Status::FromErrno("read " + path_, errno);
      }
      if (n == 0) return util::ErrEOF;
      done += static_cast<std::size_t>(n);
    }
    return util::Status();
  }

  util::Status WriteAt(std::uint64_t offset, util::ByteView buf) override {
    std::size_t done = 0;
    while (done < buf.size()) {
      const ssize_t n = ::pwrite(fd_, buf.data() + done, buf.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return util::Status::FromErrno("write " + path_, errno);
      }
      // A write that makes no progress would loop for ever; the disk is full
      // or the device refuses more.
      if (n == 0) return util::Status::FromErrno("write " + path_, ENOSPC);
      done += static_cast<std::size_t>(n);
    }
    return util::Status();
  }

  util::Status Sync() override {
    while (::fdatasync(fd_) != 0) {
      if (errno != EINTR) return util::Status::FromErrno("sync " + path_, errno);
    }
    return util::Status();
  }

  util::Result<std::uint64_t> Size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return util::Status::FromErrno("stat " + path_, errno);
    return static_cast<std::uint64_t>(st.st_size);
  }

  util::Status Close() override {
    if (fd_ < 0) return util::Status::Error("close " + path_ + ": file already closed");
    const int fd = fd_;
    fd_ = -1;
    // Retrying close after EINTR may close a descriptor another thread just
    // opened, so the first result stands.
    if (::close(fd) != 0) return util::Status::FromErrno("close " + path_, errno);
    return util::Status();
  }

  // pread keeps no file position.
  bool ReadsFromManyThreads() const override { return true; }

 private:
  int fd_;
  std::string path_;
};

// flock locks the open file description, not the process: a second open of
// the same path in this process gets a description of its own and is
// refused like one from another process. The lock goes with the last
// descriptor of the description, so closing the file releases it.
util::Status LockExclusive(int fd, const std::string& path) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return util::Status::Error(ErrFileLocked, "lock " + path + ": " + std::string(ErrFileLocked.message));
    }
    if (errno != EINTR) return util::Status::FromErrno("lock " + path, errno);
  }
  return util::Status();
}

}  // namespace

util::Status SyncDirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd;
  do {
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return util::Status::FromErrno("open directory " + dir, errno);
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return util::Status::FromErrno("sync directory " + dir, err);
  return util::Status();
}

util::Result<std::unique_ptr<OsFile>> OpenOsFile(const std::string& path, FileLock lock) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return util::Status::FromErrno("open " + path, errno);
  // Owned from here, so every failure below closes the descriptor.
  auto file = std::make_unique<PosixFile>(fd, path);
  if (lock == FileLock::kExclusive) ORVL_RETURN_IF_ERROR(LockExclusive(fd, path));
  return std::unique_ptr<OsFile>(std::move(file));
}

}  // namespace orvl::core
