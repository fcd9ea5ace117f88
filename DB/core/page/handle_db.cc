/*
 * Page access built on private whole-page copies: reads fill one through ReadPage, and a change
 * reaches the store only when SavePage takes the whole copy.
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
  // When the editor returns false, nothing is saved and its changes vanish with the copy.
  if (!edit(*buf)) return util::Status();
  return SavePage(id, *buf);
}

bool HandleDb::EditIfKept(PageId, PageEditor) { return false; }

util::Result<PageRef> HandleDb::Pin(PageId id) {
  auto buf = std::make_shared_for_overwrite<PageBuf>();
  ORVL_RETURN_IF_ERROR(ReadPage(id, *buf));
  // Fetched first, because argument order is unspecified and `buf` may already be moved from.
  const std::uint8_t* data = buf->data();
  return MakeRef(id, data, std::move(buf));
}

PageRef HandleDb::PinNew(PageId id) {
  // Unlike the overwrite form in Pin, this zeroes the buffer, as PinNew promises.
  auto buf = std::make_shared<PageBuf>();
  std::uint8_t* data = buf->data();
  return MakeDirtyRef(id, data, std::move(buf));
}

HandleDb::Writable HandleDb::MarkRefDirty(PageId, ConstPageView current, const std::shared_ptr<const void>& keep) {
  // No one else holds the buffer of this class's refs.
  return Writable{const_cast<std::uint8_t*>(current.data()), keep};
}

// A ref's destructor discards this status; Release() returns it.
util::Status HandleDb::ReleaseDirty(PageId id, ConstPageView bytes) { return SavePage(id, bytes); }

}  // namespace orvl::page
