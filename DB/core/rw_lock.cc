#include "DB/core/rw_lock.h"

namespace orvl::core {

namespace {

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

bool RwLock::TryLockSharedFast() {
  std::uint32_t s = state_.load(std::memory_order_relaxed);
  while ((s & (kWriter | kSlow)) == 0) {
    if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed)) return true;
  }
  return false;
}

bool RwLock::TryLockFast() {
  std::uint32_t free = 0;
  return state_.compare_exchange_strong(free, kWriter, std::memory_order_acquire, std::memory_order_relaxed);
}

template <typename Try>
bool RwLock::Spin(Try try_fast) {
  // A row operation holds the lock for a few microseconds, about what a
  // sleep and a wake-up cost: a short spin often finds it free. Nobody
  // spins once anybody waits (kSlow), so the turns stay as the waiters have
  // them.
  for (int i = 0; i < kSpins; ++i) {
    const std::uint32_t s = state_.load(std::memory_order_relaxed);
    if ((s & kSlow) != 0) return false;
    if ((this->*try_fast)()) return true;
    CpuRelax();
  }
  return false;
}

void RwLock::LockShared() {
  if (TryLockSharedFast() || Spin(&RwLock::TryLockSharedFast)) return;
  std::unique_lock<std::mutex> l(mu_);
  // From here until this reader is in, no writer may take the lock on the
  // fast path behind the checks below.
  state_.fetch_or(kSlow);
  const auto may_enter = [&] {
    return (state_.load() & kWriter) == 0 && writers_waiting_ == 0 && !upgrading_;
  };
  if (!may_enter()) {
    const std::uint64_t phase = phase_;
    // The first to wait since readers were last let in starts the clock.
    if (readers_waiting_ == admitted_) readers_waiting_since_ = std::chrono::steady_clock::now();
    ++readers_waiting_;
    MarkSlow();
    readers_cv_.wait(l, [&] { return phase_ != phase || may_enter(); });
    --readers_waiting_;
    // Counted among the admitted when a writer let go while this one waited.
    if (phase_ != phase) --admitted_;
  }
  state_.fetch_add(1, std::memory_order_acquire);
  MarkSlow();
}

void RwLock::UnlockShared() {
  const std::uint32_t before = state_.fetch_sub(1, std::memory_order_release);
  if ((before & kSlow) == 0) return;
  // Someone waits: the one this leaving may let in is woken.
  const std::lock_guard<std::mutex> l(mu_);
  const std::uint32_t readers = state_.load() & kReaderMask;
  if (upgrading_) {
    if (readers == 1) upgrade_cv_.notify_one();
  } else if (readers == 0 && admitted_ == 0) {
    writers_cv_.notify_one();
  }
}

void RwLock::Lock() {
  // Writers queue on a mutex of their own, so a writer hands the lock to the
  // next without waking anyone when no reader waits; the word then decides
  // between that one writer and the readers.
  writers_queued_.fetch_add(1, std::memory_order_relaxed);
  writer_mu_.lock();
  if (!TryLockFast() && !Spin(&RwLock::TryLockFast)) {
    std::unique_lock<std::mutex> l(mu_);
    ++writers_waiting_;
    MarkSlow();
    writers_cv_.wait(l, [&] {
      return (state_.load() & (kWriter | kReaderMask)) == 0 && !upgrading_ && admitted_ == 0;
    });
    --writers_waiting_;
    state_.fetch_or(kWriter, std::memory_order_acquire);
    MarkSlow();
  }
  writers_queued_.fetch_sub(1, std::memory_order_relaxed);
}

void RwLock::Unlock() {
  std::uint32_t held = kWriter;
  if (!state_.compare_exchange_strong(held, 0, std::memory_order_release, std::memory_order_relaxed)) {
    const std::lock_guard<std::mutex> l(mu_);
    state_.fetch_and(~kWriter, std::memory_order_release);
    // The next writer, if any, waits on writer_mu_, not here.
    if (readers_waiting_ > 0 && (writers_queued_.load(std::memory_order_relaxed) == 0 ||
                                 std::chrono::steady_clock::now() - readers_waiting_since_ >= kWritersAhead)) {
      AdmitWaitingReaders();
    }
    MarkSlow();
  }
  writer_mu_.unlock();
}

bool RwLock::Upgrade() {
  std::unique_lock<std::mutex> l(mu_);
  if (upgrading_) return false;
  upgrading_ = true;
  MarkSlow();
  upgrade_cv_.wait(l, [&] {
    const std::uint32_t s = state_.load();
    return (s & kWriter) == 0 && (s & kReaderMask) == 1 && admitted_ == 0;
  });
  upgrading_ = false;
  state_.fetch_or(kWriter, std::memory_order_acquire);
  MarkSlow();
  return true;
}

void RwLock::Downgrade() {
  const std::lock_guard<std::mutex> l(mu_);
  state_.fetch_and(~kWriter, std::memory_order_release);
  if (readers_waiting_ > 0) AdmitWaitingReaders();
  MarkSlow();
}

void RwLock::AdmitWaitingReaders() {
  admitted_ = readers_waiting_;
  ++phase_;
  readers_cv_.notify_all();
}

void RwLock::MarkSlow() {
  if (writers_waiting_ > 0 || readers_waiting_ > 0 || admitted_ > 0 || upgrading_) {
    state_.fetch_or(kSlow);
  } else {
    state_.fetch_and(~kSlow);
  }
}

}  // namespace orvl::core
