/*
 * Fallbacks for a handle that keeps no pages in memory: each call reads the whole page into a
 * recycled buffer, runs the callable there, and saves only when an edit reports a change.
 */
#include "DB/core/page/handle_db.h"

#include <algorithm>
#include <memory>

#include "DB/core/page/page_buf.h"

namespace orvl::page {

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

bool HandleDb::EditIfKept(PageId, PageEditor) { return false; }

}  // namespace orvl::page
