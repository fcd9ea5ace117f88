// LockedHandle: a page handle that takes the database-wide lock around every
// page operation of the handle it wraps, so that no page is read, saved,
// allocated or released while a commit runs on another thread (the
// auto-commit timer). The lock is recursive: a row operation holds it for
// its whole length, and a threshold commit inside one of its saves takes it
// again on the same thread, so a page operation inside an Op of its own
// thread goes ahead without taking it again.
//
// Once the gate is closed, the handle touches nothing: reads and saves fail with
// ErrDatabaseClosed, allocation gives page 0 (which every save refuses) and
// releases do nothing.
//
// Borrows the inner handle and the gate; both must outlive it.
#pragma once

#include <mutex>

#include "DB/core/op_gate.h"
#include "DB/core/page/handle_db.h"

namespace orvl::core {

class LockedHandle final : public page::HandleDb {
 public:
  LockedHandle(page::HandleDb* inner, OpGate* gate) : inner_(inner), gate_(gate) {}
  LockedHandle(const LockedHandle&) = delete;
  LockedHandle& operator=(const LockedHandle&) = delete;

  page::PageId NewPage() override {
    const Hold hold(gate_);
    if (gate_->closed()) return 0;
    return inner_->NewPage();
  }
  bool CanFreePage() const override { return inner_->CanFreePage(); }
  void FreePage(page::PageId id) override {
    const Hold hold(gate_);
    if (!gate_->closed()) inner_->FreePage(id);
  }
  util::Status SavePage(page::PageId id, page::ConstPageView buf) override {
    const Hold hold(gate_);
    if (gate_->closed()) return ErrDatabaseClosed;
    return inner_->SavePage(id, buf);
  }
  util::Status ReadPage(page::PageId id, page::PageView buf) override {
    const Hold hold(gate_);
    if (gate_->closed()) return ErrDatabaseClosed;
    return inner_->ReadPage(id, buf);
  }

  util::Status ReadInPlace(page::PageId id, page::PageVisitor visit) override {
    const Hold hold(gate_);
    if (gate_->closed()) return ErrDatabaseClosed;
    return inner_->ReadInPlace(id, visit);
  }
  util::Status EditInPlace(page::PageId id, page::PageEditor edit) override {
    const Hold hold(gate_);
    if (gate_->closed()) return ErrDatabaseClosed;
    return inner_->EditInPlace(id, edit);
  }
  bool EditIfKept(page::PageId id, page::PageEditor edit) override {
    const Hold hold(gate_);
    return !gate_->closed() && inner_->EditIfKept(id, edit);
  }
  bool BeginReadAhead(std::span<const page::PageId> ids) override {
    const Hold hold(gate_);
    if (gate_->closed()) return false;
    return inner_->BeginReadAhead(ids);
  }
  // Also once closed: closing the file has ended the run already.
  void EndReadAhead() override {
    const Hold hold(gate_);
    inner_->EndReadAhead();
  }

 private:
  // The lock for one page operation, unless this thread's Op holds it
  // already (a row operation's page work, the common case).
  class Hold {
   public:
    explicit Hold(OpGate* gate) : gate_(gate->InOpOnThisThread() ? nullptr : gate) {
      if (gate_ != nullptr) gate_->mu().lock();
    }
    ~Hold() {
      if (gate_ != nullptr) gate_->mu().unlock();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    OpGate* gate_;
  };

  page::HandleDb* inner_;
  OpGate* gate_;
};

}  // namespace orvl::core
