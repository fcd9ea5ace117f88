// OpGate: what a database shares with every table it hands out: the
// database-wide lock, whether the database is still open, and how deep the
// public operations in progress are nested.
//
// Every public operation of a table (and the database's own table work)
// runs inside one Op, which holds the lock from start to end. A commit that
// the dirty-page threshold asks for while an Op is open waits until the
// outermost Op ends, so that no commit ever lands between two page saves of
// one operation: a crash then leaves each operation whole or absent.
//
// The gate is shared (tables and the model layer keep it alive), so a table
// used after its database was closed or destroyed finds out here, without
// touching anything the database owned.
//
// Thread safety: all state is guarded by the recursive lock.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "DB/core/util/status.h"

namespace orvl::core {

// The database was closed; nothing more is read, written or committed.
inline constexpr util::ErrorKind ErrDatabaseClosed{"database is closed"};

class OpGate {
 public:
  OpGate() = default;
  OpGate(const OpGate&) = delete;
  OpGate& operator=(const OpGate&) = delete;

  // One operation: the lock held, the nesting depth counted. Ending the
  // outermost one runs a commit the threshold deferred. A default Op (of a
  // table without a database) holds nothing.
  class Op {
   public:
    Op() = default;
    explicit Op(OpGate* gate);
    Op(Op&& other) noexcept : gate_(other.gate_), status_(std::move(other.status_)) { other.gate_ = nullptr; }
    Op& operator=(Op&&) = delete;
    Op(const Op&) = delete;
    ~Op();

    // ErrDatabaseClosed once the database is closed; callers may set their
    // own refusal (a dropped table).
    const util::Status& status() const { return status_; }
    void Refuse(util::Status s) {
      if (status_.ok()) status_ = std::move(s);
    }

   private:
    OpGate* gate_ = nullptr;
    util::Status status_;
  };

  Op Enter() { return Op(this); }

  std::recursive_mutex& mu() { return mu_; }

  // Whether the calling thread is inside an Op, and so holds mu(): the page
  // work of an operation, which would otherwise take the lock again for
  // every page it touches, can then go ahead as it is.
  bool InOpOnThisThread() const { return op_thread_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

  // REQUIRES: mu() held.
  bool closed() const { return closed_; }
  // Ends all work: later Ops report ErrDatabaseClosed and a deferred commit
  // is dropped. REQUIRES: mu() held.
  void MarkClosed() {
    closed_ = true;
    deferred_commit_ = false;
    commit_ = nullptr;
  }

  // The commit that a threshold reached inside an Op runs when the
  // outermost Op ends.
  void SetCommit(std::function<void()> commit);

  // The dirty-page threshold was reached: commits now when no Op is open,
  // else when the outermost one ends; ignored while muted.
  void ThresholdReached();

  // While muted, the threshold asks for no commit: for the page work that
  // a commit does on pages it is about to write anyway. REQUIRES: mu() held.
  void MuteThreshold(bool muted) { muted_ = muted; }

 private:
  std::recursive_mutex mu_;
  int depth_ = 0;                 // guarded by mu_
  bool deferred_commit_ = false;  // guarded by mu_
  bool closed_ = false;           // guarded by mu_
  bool muted_ = false;            // guarded by mu_
  std::function<void()> commit_;  // guarded by mu_
  // The thread inside the outermost Op, set and cleared while it holds mu_;
  // only that thread ever finds its own id here.
  std::atomic<std::thread::id> op_thread_{};
};

}  // namespace orvl::core
