#include "analyzer/db_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace orvl::analyzer {

namespace {
// Reads up to `len` bytes at `off`; the number of bytes read.
std::size_t ReadAt(int fd, std::uint8_t* dst, std::size_t len, std::uint64_t off) {
  std::size_t done = 0;
  while (done < len) {
    const ssize_t n = ::pread(fd, dst + done, len - done, static_cast<off_t>(off + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}
}  // namespace

DbFile::DbFile(const std::string& path) {
  do {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
}

DbFile::~DbFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool DbFile::ReadPage(PageId id, Page& out) const {
  if (id == 0 || fd_ < 0) return false;
  return ReadAt(fd_, out.data(), out.size(), PageOffset(id)) == out.size();
}

HeaderImage DbFile::ReadHeader() const {
  HeaderImage img{};
  if (fd_ >= 0) ReadAt(fd_, img.data(), img.size(), 0);
  return img;
}

HeaderImage ReadHeaderImage(const std::string& path) { return DbFile(path).ReadHeader(); }

}  // namespace orvl::analyzer
