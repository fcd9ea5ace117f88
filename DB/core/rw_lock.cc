#include "DB/core/rw_lock.h"

namespace orvl::core {

void RwLock::LockShared() {
  std::unique_lock<std::mutex> l(mu_);
  if (writer_ || writers_waiting_ > 0 || upgrading_) {
    const std::uint64_t phase = phase_;
    // The first to wait since readers were last let in starts the clock.
    if (readers_waiting_ == admitted_) readers_waiting_since_ = std::chrono::steady_clock::now();
    ++readers_waiting_;
    readers_cv_.wait(l, [&] { return phase_ != phase || (!writer_ && writers_waiting_ == 0 && !upgrading_); });
    --readers_waiting_;
    // Counted among the admitted when a writer let go while this one waited.
    if (phase_ != phase) --admitted_;
  }
  ++readers_;
}

void RwLock::UnlockShared() {
  std::lock_guard<std::mutex> l(mu_);
  --readers_;
  if (upgrading_) {
    if (readers_ == 1) upgrade_cv_.notify_one();
  } else if (readers_ == 0 && admitted_ == 0) {
    writers_cv_.notify_one();
  }
}

void RwLock::Lock() {
  std::unique_lock<std::mutex> l(mu_);
  ++writers_waiting_;
  writers_cv_.wait(l, [&] { return !writer_ && !upgrading_ && readers_ == 0 && admitted_ == 0; });
  --writers_waiting_;
  writer_ = true;
}

void RwLock::Unlock() {
  std::lock_guard<std::mutex> l(mu_);
  writer_ = false;
  if (readers_waiting_ > 0 &&
      (writers_waiting_ == 0 || std::chrono::steady_clock::now() - readers_waiting_since_ >= kWritersAhead)) {
    AdmitWaitingReaders();
  } else {
    writers_cv_.notify_one();
  }
}

bool RwLock::Upgrade() {
  std::unique_lock<std::mutex> l(mu_);
  if (upgrading_) return false;
  upgrading_ = true;
  upgrade_cv_.wait(l, [&] { return !writer_ && readers_ == 1 && admitted_ == 0; });
  upgrading_ = false;
  writer_ = true;
  return true;
}

void RwLock::Downgrade() {
  std::lock_guard<std::mutex> l(mu_);
  writer_ = false;
  if (readers_waiting_ > 0) AdmitWaitingReaders();
}

void RwLock::AdmitWaitingReaders() {
  admitted_ = readers_waiting_;
  ++phase_;
  readers_cv_.notify_all();
}

}  // namespace orvl::core
