#include "DB/core/rw_lock.h"

namespace orvl::core {

void RwLock::LockShared() {
  std::unique_lock<std::mutex> l(mu_);
  if (writer_ || writers_waiting_ > 0 || upgrading_) {
    const std::uint64_t phase = phase_;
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
  if (readers_ == 0 || (upgrading_ && readers_ == 1)) writers_cv_.notify_all();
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
  AdmitWaitingReaders();
}

bool RwLock::Upgrade() {
  std::unique_lock<std::mutex> l(mu_);
  if (upgrading_) return false;
  upgrading_ = true;
  writers_cv_.wait(l, [&] { return !writer_ && readers_ == 1 && admitted_ == 0; });
  upgrading_ = false;
  writer_ = true;
  return true;
}

void RwLock::Downgrade() {
  std::lock_guard<std::mutex> l(mu_);
  writer_ = false;
  AdmitWaitingReaders();
}

void RwLock::AdmitWaitingReaders() {
  if (readers_waiting_ > 0) {
    admitted_ = readers_waiting_;
    ++phase_;
    readers_cv_.notify_all();
  } else {
    writers_cv_.notify_all();
  }
}

}  // namespace orvl::core
