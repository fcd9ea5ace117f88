#include "DB/core/page/page_ref.h"

#include <cstdio>
#include <cstdlib>

#include "DB/core/page/handle_db.h"

namespace orvl::page {

void PageRef::UsedEmpty() {
  // A ref moved from or released: its bytes may belong to another page
  // by now, or to nobody.
  std::fputs("orvl: a page ref used after it was released or moved from\n", stderr);
  std::abort();
}

void PageRef::MarkDirtyNow() {
  HandleDb::Writable w = handle_->MarkRefDirty(id_, bytes(), keep_, pooled_, loan_);
  data_ = w.data;
  // Views handed out before the mark may still be read (a node moving its
  // own entries): the bytes they show live until the ref lets go, even
  // when nothing else keeps them.
  if (w.keep != nullptr && w.keep != keep_) {
    shown_ = std::move(keep_);
    keep_ = std::move(w.keep);
  }
  dirty_ = true;
}

util::Status PageRef::Release() & {
  Checked();
  return Drop();
}

util::Status PageRef::DropDirty() noexcept {
  const util::Status s = handle_->ReleaseDirty(id_, ConstPageView(data_, kPageSize));
  handle_ = nullptr;
  data_ = nullptr;
  dirty_ = false;
  pooled_ = false;
  keep_.reset();
  shown_.reset();
  EndLoan();
  return s;
}

}  // namespace orvl::page
