#include "DB/core/page/handle_db.h"

#include <algorithm>
#include <memory>

namespace orvl::page {

util::Status HandleDb::PatchPage(PageId id, std::size_t offset, util::ByteView bytes) {
  if (!util::Fits(kPageSize, offset, bytes.size())) return util::Status::Error("page edit past the page end");
  auto buf = std::make_unique<PageBuf>();
  ORVL_RETURN_IF_ERROR(ReadPage(id, *buf));
  std::copy(bytes.begin(), bytes.end(), buf->begin() + static_cast<std::ptrdiff_t>(offset));
  return SavePage(id, *buf);
}

}  // namespace orvl::page
