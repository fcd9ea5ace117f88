#include "DB/core/page/page_ref.h"

#include <cstdio>
#include <cstdlib>

#include "DB/core/page/handle_db.h"

namespace orvl::page {

const PageRef& PageRef::Checked() const {
  if (handle_ == nullptr) {
    // A ref moved from or released: its bytes may belong to another page
    // by now, or to nobody.
    std::fputs("orvl: a page ref used after it was released or moved from\n", stderr);
    std::abort();
  }
  return *this;
}

PageView PageRef::MarkDirty() & {
  Checked();
  if (!dirty_) {
    HandleDb::Writable w = handle_->MarkRefDirty(id_, bytes(), keep_);
    data_ = w.data;
    writable_ = w.data;
    keep_ = std::move(w.keep);
    dirty_ = true;
  }
  return PageView(writable_, kPageSize);
}

util::Status PageRef::Release() & {
  Checked();
  return Drop();
}

void PageRef::Take(PageRef& other) noexcept {
  handle_ = other.handle_;
  id_ = other.id_;
  data_ = other.data_;
  keep_ = std::move(other.keep_);
  writable_ = other.writable_;
  dirty_ = other.dirty_;
  other.handle_ = nullptr;
  other.data_ = nullptr;
  other.writable_ = nullptr;
  other.dirty_ = false;
}

util::Status PageRef::Drop() noexcept {
  if (handle_ == nullptr) return util::Status();
  util::Status s;
  if (dirty_) s = handle_->ReleaseDirty(id_, ConstPageView(data_, kPageSize));
  handle_ = nullptr;
  data_ = nullptr;
  writable_ = nullptr;
  dirty_ = false;
  keep_.reset();
  return s;
}

}  // namespace orvl::page
