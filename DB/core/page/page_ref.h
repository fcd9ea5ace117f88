// PageRef: one page pinned through its page handle (HandleDb::Pin,
// HandleDb::PinNew), read where the handle keeps it and, once marked dirty,
// changed there; the one way to touch a page.
//
// A ref starts clean: bytes() shows the page as the handle holds it, and the
// handle keeps those bytes alive and unchanged for as long as the ref lives,
// whatever is saved, committed or evicted meanwhile (a reader never sees
// bytes change under it). MarkDirty() makes the page dirty the way a save
// of it would, and hands out the bytes to change in place; from then on
// bytes() shows the dirty bytes, which every later reader of the page sees.
// The handle takes the change as a store of the whole page, dirty-page threshold
// included, when the ref is released: at the end of its scope, or through
// Release(), which also reports what the handle answered.
//
// A ref is moved, never copied. Its accessors exist on named refs only (a
// ref that is a temporary cannot hand out bytes that outlive it), and a ref
// that was moved from or released holds nothing: using it aborts. The views
// it hands out are valid while it holds the page, those handed out before
// it was marked dirty included (they show the bytes as pinned); what is
// built over them (a data page, a tree node) holds the ref itself.
//
// Threads: a ref belongs to the thread that pinned it, inside an operation
// of the database (handle_db.h); a dirty ref must be released before the
// operation ends, so before any commit can take the page, and a ref pinned
// inside a write before that write ends (it may hold its bytes on loan).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "DB/core/page/page_header.h"
#include "DB/core/util/status.h"

namespace orvl::page {

class HandleDb;

// How many refs hold a page's bytes on loan: kept alive and unchanged by a
// handle that counts them instead of sharing ownership with them. Only the
// thread that writes alone (see the database's lock) takes and returns
// loans, so the count is changed by plain loads and stores, with no locked
// instruction.
using LoanCount = std::atomic<std::int32_t>;

inline void TakeLoan(LoanCount& c) {
  c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}
inline void ReturnLoan(LoanCount& c) {
  c.store(c.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
}

class PageRef {
 public:
  // Holds no page.
  PageRef() = default;
  PageRef(PageRef&& other) noexcept { Take(other); }
  PageRef& operator=(PageRef&& other) noexcept {
    if (this != &other) {
      (void)Drop();
      Take(other);
    }
    return *this;
  }
  PageRef(const PageRef&) = delete;
  PageRef& operator=(const PageRef&) = delete;
  ~PageRef() { (void)Drop(); }

  // Whether the ref holds a page.
  bool held() const& { return handle_ != nullptr; }

  // REQUIRES (checked): held().
  PageId id() const& { return Checked().id_; }
  ConstPageView bytes() const& { return ConstPageView(Checked().data_, kPageSize); }
  bool dirty() const& { return Checked().dirty_; }

  // Makes the page dirty, as saving it would, and returns its bytes to
  // change in place; further calls return the same bytes. A page that is
  // marked dirty is stored even when nothing is changed, so a caller that
  // may change nothing decides before it marks. REQUIRES (checked): held().
  PageView MarkDirty() & {
    Checked();
    if (!dirty_) MarkDirtyNow();
    // Dirty bytes are the ones the handle handed out to change.
    return PageView(const_cast<std::uint8_t*>(data_), kPageSize);
  }

  // Lets go of the page now; the ref holds nothing afterwards. For a dirty
  // page, what the handle answered when it took the change (the store's
  // answer); ok otherwise. REQUIRES (checked): held().
  util::Status Release() &;

  // On a temporary the views would outlive the pin.
  bool held() const&& = delete;
  PageId id() const&& = delete;
  ConstPageView bytes() const&& = delete;
  bool dirty() const&& = delete;
  PageView MarkDirty() && = delete;
  util::Status Release() && = delete;

 private:
  friend class HandleDb;

  PageRef(HandleDb* handle, PageId id, const std::uint8_t* data, std::shared_ptr<const void> keep, bool dirty,
          bool pooled = false, LoanCount* loan = nullptr)
      : handle_(handle),
        id_(id),
        data_(data),
        keep_(std::move(keep)),
        loan_(loan),
        dirty_(dirty),
        pooled_(pooled) {}

  // Every access checks; the check is inline, for pages are read through
  // their refs in the innermost loops.
  const PageRef& Checked() const {
    if (handle_ == nullptr) UsedEmpty();
    return *this;
  }
  [[noreturn]] static void UsedEmpty();
  void MarkDirtyNow();
  void Take(PageRef& other) noexcept {
    handle_ = other.handle_;
    id_ = other.id_;
    data_ = other.data_;
    keep_ = std::move(other.keep_);
    shown_ = std::move(other.shown_);
    loan_ = other.loan_;
    dirty_ = other.dirty_;
    pooled_ = other.pooled_;
    other.handle_ = nullptr;
    other.data_ = nullptr;
    other.loan_ = nullptr;
    other.dirty_ = false;
    other.pooled_ = false;
  }
  // Releases the page, if any.
  util::Status Drop() noexcept {
    if (handle_ == nullptr) return util::Status();
    if (dirty_) return DropDirty();
    handle_ = nullptr;
    data_ = nullptr;
    pooled_ = false;
    keep_.reset();
    EndLoan();
    return util::Status();
  }
  void EndLoan() noexcept {
    if (loan_ != nullptr) ReturnLoan(*loan_);
    loan_ = nullptr;
  }
  util::Status DropDirty() noexcept;

  HandleDb* handle_ = nullptr;
  PageId id_ = 0;
  const std::uint8_t* data_ = nullptr;  // writable once dirty
  std::shared_ptr<const void> keep_;   // keeps data_ alive
  std::shared_ptr<const void> shown_;  // the clean bytes a mark replaced
  // Set instead of keep_ when the handle lent the bytes: returned when the
  // ref lets go, and kept through a mark, for it keeps the shown bytes.
  LoanCount* loan_ = nullptr;
  bool dirty_ = false;
  bool pooled_ = false;  // the handle's mark on keep_ (handle_db.h)
};

}  // namespace orvl::page
