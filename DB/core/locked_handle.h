// LockedHandle: a page handle that takes the database-wide lock around every
// page operation of the handle it wraps, so that no page is read, saved,
// allocated or released while a commit runs on another thread (the
// auto-commit timer). The lock is recursive: a row operation holds it for
// its whole length, and a threshold commit inside one of its saves takes it
// again on the same thread.
//
// Once closed, the handle touches nothing: reads and saves fail with
// ErrDatabaseClosed, allocation gives page 0 (which every save refuses) and
// releases do nothing.
//
// Borrows the inner handle and the lock; both must outlive it.
#pragma once

#include <mutex>

#include "DB/core/page/handle_db.h"

namespace orvl::core {

// The database was closed; nothing more is read, written or committed.
inline constexpr util::ErrorKind ErrDatabaseClosed{"database is closed"};

class LockedHandle final : public page::HandleDb {
 public:
  LockedHandle(page::HandleDb* inner, std::recursive_mutex* mu) : inner_(inner), mu_(mu) {}
  LockedHandle(const LockedHandle&) = delete;
  LockedHandle& operator=(const LockedHandle&) = delete;

  page::PageId NewPage() override {
    std::lock_guard<std::recursive_mutex> g(*mu_);
    if (closed_) return 0;
    return inner_->NewPage();
  }
  bool CanFreePage() const override { return inner_->CanFreePage(); }
  void FreePage(page::PageId id) override {
    std::lock_guard<std::recursive_mutex> g(*mu_);
    if (!closed_) inner_->FreePage(id);
  }
  util::Status SavePage(page::PageId id, page::ConstPageView buf) override {
    std::lock_guard<std::recursive_mutex> g(*mu_);
    if (closed_) return ErrDatabaseClosed;
    return inner_->SavePage(id, buf);
  }
  util::Status ReadPage(page::PageId id, page::PageView buf) override {
    std::lock_guard<std::recursive_mutex> g(*mu_);
    if (closed_) return ErrDatabaseClosed;
    return inner_->ReadPage(id, buf);
  }

  util::Status ReadInPlace(page::PageId id, page::PageVisitor visit) override {
    std::lock_guard<std::recursive_mutex> g(*mu_);
    if (closed_) return ErrDatabaseClosed;
    return inner_->ReadInPlace(id, visit);
  }

  util::Status EditInPlace(page::PageId id, page::PageEditor edit) override {
    std::lock_guard<std::recursive_mutex> g(*mu_);
    if (closed_) return ErrDatabaseClosed;
    return inner_->EditInPlace(id, edit);
  }

  // Ends all page access. REQUIRES: the lock held.
  void MarkClosed() { closed_ = true; }

 private:
  page::HandleDb* inner_;
  std::recursive_mutex* mu_;
  bool closed_ = false;  // guarded by *mu_
};

}  // namespace orvl::core
