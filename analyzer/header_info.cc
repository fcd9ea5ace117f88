/*
 * Converts the fixed-offset fields of the file header into an HdrInfo, with times as local text.
 * ReadHdrInfo opens the file and passes its image to DecodeHdrInfo, which does not check the magic
 * or version.
 */
#include "analyzer/header_info.h"

#include <ctime>

#include "analyzer/db_file.h"

namespace orvl::analyzer {

std::string FormatLocalTime(std::int64_t nanos) {
  // Floor division, so that instants before 1970 fall in the right second.
  std::int64_t secs = nanos / 1'000'000'000;
  // Division truncates toward zero: -1 ns gives 0 seconds and remainder -1, so it becomes second
  // -1.
  if (nanos % 1'000'000'000 < 0) --secs;
  const auto t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return "";
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

HdrInfo DecodeHdrInfo(const HeaderImage& img) {
  const ByteSpan b(img);
  HdrInfo h;
  // The explicit length keeps zero bytes in the magic instead of ending the text there.
  h.magic = std::string(reinterpret_cast<const char*>(img.data()), 4);
  h.version = Le32(b, hdr::kVersion);
  h.page_size = Le32(b, hdr::kPageSize);
  h.next_free = Le32(b, hdr::kNextFree);
  h.table_page = Le32(b, hdr::kTablePage);
  h.table_count = Le32(b, hdr::kTableCount);
  h.create_time = FormatLocalTime(static_cast<std::int64_t>(Le64(b, hdr::kCreateTime)));
  h.modify_time = FormatLocalTime(static_cast<std::int64_t>(Le64(b, hdr::kModifyTime)));
  h.free_start = Le32(b, hdr::kFreeStart);
  h.free_count = Le32(b, hdr::kFreeCount);
  h.global_flags = Le64(b, hdr::kGlobalFlags);
  h.comment = TrimZeros(b.subspan(hdr::kComment, hdr::kCommentSize));
  return h;
}

std::optional<HdrInfo> ReadHdrInfo(const std::string& path) {
  DbFile file(path);
  if (!file.ok()) return std::nullopt;
  return DecodeHdrInfo(file.ReadHeader());
}

}  // namespace orvl::analyzer
