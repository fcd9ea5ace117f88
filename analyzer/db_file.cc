/*
 * Opens a database file and serves bounded reads of its pages and header. The constructor fixes
 * the size and the read allowance once; ReadPage and ReadPageStart draw on that allowance before
 * they call ReadAt. A failed open leaves fd_ at -1, which later reads test before touching the
 * file.
 */
#include "analyzer/db_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orvl::analyzer {

namespace {
// Reads up to `len` bytes at `off`; the number of bytes read.
std::size_t ReadAt(int fd, std::uint8_t* dst, std::size_t len, std::uint64_t off) {
  std::size_t done = 0;
  // pread may return fewer bytes than asked, so one call is not enough to fill the buffer.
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
  // c_str() would end at an embedded NUL and name a different file.
  if (path.find('\0') != std::string::npos) return;
  do {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) return;
  struct stat st {};
  // Testing the open descriptor, not the path, judges the very file that will be read.
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
  // A file of 10 pages allows 104 page reads.
  reads_left_ = 4 * page_count() + 64;
}

std::uint64_t DbFile::page_count() const {
  // The size test keeps the unsigned subtraction from wrapping; a partial last page is not
  // counted.
  return size_ < kFileHeaderSize ? 0 : (size_ - kFileHeaderSize) / kPageSize;
}

DbFile::~DbFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool DbFile::TakeRead() const {
  if (reads_left_ == 0) return false;
  --reads_left_;
  return true;
}

bool DbFile::ReadPage(PageId id, Page& out) const {
  // The allowance is taken last, so a refused id costs nothing.
  if (id == 0 || fd_ < 0 || !TakeRead()) return false;
  return ReadAt(fd_, out.data(), out.size(), PageOffset(id)) == out.size();
}

bool DbFile::ReadPageStart(PageId id, std::uint8_t* out, std::size_t n) const {
  if (id == 0 || fd_ < 0 || id > page_count() || n > kPageSize || !TakeRead()) return false;
  return ReadAt(fd_, out, n, PageOffset(id)) == n;
}

HeaderImage DbFile::ReadHeader() const {
  HeaderImage img{};
  if (fd_ >= 0) ReadAt(fd_, img.data(), img.size(), 0);
  return img;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDatabaseFile(const std::string& path) {
  const DbFile file(path);
  if (!file.ok() || file.size() < kFileHeaderSize) return false;
  const HeaderImage h = file.ReadHeader();
  // The end iterator limits the comparison to four bytes, leaving out the literal's terminating
  // zero.
  return std::equal(h.begin() + hdr::kMagic, h.begin() + hdr::kMagic + 4, "ORVL") &&
         Le32(h, hdr::kPageSize) == kPageSize;
}

HeaderImage ReadHeaderImage(const std::string& path) { return DbFile(path).ReadHeader(); }

}  // namespace orvl::analyzer
