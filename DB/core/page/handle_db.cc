#include "DB/core/page/handle_db.h"

#include <algorithm>
#include <memory>

#include "DB/core/page/page_buf.h"

namespace orvl::page {

util::Status HandleDb::PatchPage(PageId id, std::size_t offset, util::ByteView bytes) {
  if (!util::Fits(kPageSize, offset, bytes.size())) return util::Status::Error("page edit past the page end");
  auto buf = std::make_unique<PageBuf>();
  ORVL_RETURN_IF_ERROR(ReadPage(id, *buf));
  std::copy(bytes.begin(), bytes.end(), buf->begin() + static_cast<std::ptrdiff_t>(offset));
  return SavePage(id, *buf);
}

util::Status HandleDb::ReadInPlace(PageId id, PageVisitor visit) {
  PageBufPtr buf = NewPageBuf(PageFill::kAny);
  ORVL_RETURN_IF_ERROR(ReadPage(id, *buf));
  visit(*buf);
  return util::Status();
}

util::Status HandleDb::EditInPlace(PageId id, PageEditor edit) {
  PageBufPtr buf = NewPageBuf(PageFill::kAny);
  ORVL_RETURN_IF_ERROR(ReadPage(id, *buf));
  if (!edit(*buf)) return util::Status();
  return SavePage(id, *buf);
}

}  // namespace orvl::page
