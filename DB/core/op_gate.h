// OpGate: what a database shares with every table it hands out: the one
// database lock, whether the database is still open, and which threads are
// inside an operation.
//
// Every public operation of the database, of a table and of a query runs
// inside one Op: reads (lookups, queries, counts, scans) hold the lock
// shared and run side by side, writes (row changes, schema changes, index
// and table creation, commits) hold it alone. The lock is taken once, by
// the outermost Op of a thread; an Op nested in one its thread already holds
// (a public call made from a callback, or by another public call) takes
// nothing, so everything below the public entry points runs on the lock its
// caller took and takes none of its own. The one exception is a write nested
// in a read: it waits until the thread is the only reader and then holds the
// lock alone until the write ends (RwLock::Upgrade). If another thread is
// already waiting the same way, the write is refused with ErrWriteInRead
// rather than waiting for ever.
//
// A commit that the dirty-page threshold asks for while a write runs is
// made when the outermost write of that thread ends, so that no commit ever
// lands between two page saves of one operation: a crash then leaves each
// operation whole or absent.
//
// The gate is shared (tables and the model layer keep it alive), so a table
// used after its database was closed or destroyed finds out here, without
// touching anything the database owned.
//
// Thread safety: every member is guarded by the lock (read under either
// hold, changed under the exclusive one); the per-thread record of held
// Ops is the thread's own.
#pragma once

#include <functional>

#include "DB/core/pool/sole_writer.h"
#include "DB/core/rw_lock.h"
#include "DB/core/util/status.h"

namespace orvl::core {

// The database was closed; nothing more is read, written or committed.
inline constexpr util::ErrorKind ErrDatabaseClosed{"database is closed"};
// A write from a read's callback, while another thread's read callback
// already waits to write: each would wait for the other's read to end.
inline constexpr util::ErrorKind ErrWriteInRead{
    "write refused: another thread's read is waiting to write, and this read holds it up"};

// What an operation does to the database.
enum class Access { kRead, kWrite };

class OpGate {
 public:
  OpGate() = default;
  OpGate(const OpGate&) = delete;
  OpGate& operator=(const OpGate&) = delete;

  // One operation, from construction to destruction, on the thread that made
  // it. A default Op (of a table without a database) holds nothing.
  class Op {
   public:
    Op() = default;
    Op(OpGate* gate, Access access);
    Op(Op&& other) noexcept
        : gate_(other.gate_), hold_(other.hold_), reading_(other.reading_), status_(std::move(other.status_)) {
      other.gate_ = nullptr;
    }
    Op& operator=(Op&&) = delete;
    Op(const Op&) = delete;
    ~Op();

    // ErrDatabaseClosed once the database is closed, ErrWriteInRead for a
    // refused write; callers may set their own refusal (a dropped table).
    const util::Status& status() const { return status_; }
    void Refuse(util::Status s) {
      if (status_.ok()) status_ = std::move(s);
    }

   private:
    // What constructing this Op did to the lock.
    enum class Hold { kNothing, kShared, kExclusive, kUpgraded };

    OpGate* gate_ = nullptr;
    Hold hold_ = Hold::kNothing;
    bool reading_ = false;  // counted among the thread's reads of the gate
    util::Status status_;
  };

  Op Enter(Access access) { return Op(this, access); }

  // Whether the calling thread is inside an Op of this gate.
  bool HeldByThisThread() const;
  // Whether the calling thread is inside a read Op of this gate, nested in a
  // write or not: a scan of it may still be under way, and pages that a
  // write from its callback gives up must keep their bytes until it ends.
  bool ReadInProgress() const;

  // REQUIRES: an Op of this gate on the calling thread.
  bool closed() const { return closed_; }
  // Ends all work: later Ops report ErrDatabaseClosed and a deferred commit
  // is dropped. REQUIRES: a write Op on the calling thread.
  void MarkClosed() {
    if (sole_ != nullptr) sole_->End();
    sole_ = nullptr;
    closed_ = true;
    deferred_commit_ = false;
    commit_ = nullptr;
  }

  // The commit that a threshold reached inside a write runs when the
  // outermost write ends; it runs inside that write. Set before the
  // database is shared.
  void SetCommit(std::function<void()> commit) { commit_ = std::move(commit); }

  // The mark set as a thread begins to hold the lock alone (a write, or a
  // write nested in a read once it is the only reader) and cleared before
  // it stops: in between no other thread is inside an Op. Set before the
  // database is shared; dropped when it is marked closed.
  void SetSoleWriterMark(pool::SoleWriterMark* sole) { sole_ = sole; }

  // The dirty-page threshold was reached: a commit follows when the
  // outermost write of this thread ends (at once when the thread is inside
  // none); ignored while muted.
  void ThresholdReached();

  // While muted, the threshold asks for no commit: for the page work that
  // a commit does on pages it is about to write anyway. REQUIRES: a write
  // Op on the calling thread.
  void MuteThreshold(bool muted) { muted_ = muted; }

 private:
  // The end of a write section of this thread: runs a deferred commit.
  void EndWrite();
  void SoleWriter(bool sole) {
    if (sole_ == nullptr) return;
    if (sole) {
      sole_->Begin();
    } else {
      sole_->End();
    }
  }

  RwLock lock_;
  bool deferred_commit_ = false;
  bool closed_ = false;
  bool muted_ = false;
  std::function<void()> commit_;
  pool::SoleWriterMark* sole_ = nullptr;
};

}  // namespace orvl::core
