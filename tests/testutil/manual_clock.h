// ManualClock: a Clock that moves only when the test advances it, so that
// auto-commit tests check "one delay after the last write" without sleeping
// for the delay. Waiters poll every millisecond of real time, so an Advance
// is seen promptly without the clock knowing who waits.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "DB/core/clock.h"

namespace orvl::testutil {

class ManualClock final : public core::Clock {
 public:
  TimePoint Now() const override { return TimePoint(std::chrono::nanoseconds(now_ns_.load())); }

  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint) const override {
    cv.wait_for(lock, std::chrono::milliseconds(1));
  }

  void Advance(std::chrono::nanoseconds d) { now_ns_.fetch_add(d.count()); }

 private:
  std::atomic<std::int64_t> now_ns_{1'000'000'000};
};

// Waits (in real time, up to `limit`) until `pred` holds; returns whether it
// did.
template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace orvl::testutil
