// Clock: the time source of the debounced auto-commit, behind an interface
// so that tests can run time by hand instead of sleeping.
//
// A Clock is shared by the database handle and its timer thread; every
// implementation must be safe to call from several threads at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvl::core {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  virtual TimePoint Now() const = 0;

  // Blocks on `cv` (with `lock` held on entry and on return) until it is
  // notified or `deadline` may have passed. Callers recheck their condition
  // and Now() afterwards: a return says nothing by itself.
  virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         TimePoint deadline) const = 0;
};

// The steady clock of the machine.
class SystemClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 TimePoint deadline) const override {
    cv.wait_until(lock, deadline);
  }

  // The one instance databases use unless told otherwise.
  static const SystemClock* Default() {
    static const SystemClock clock;
    return &clock;
  }
};

}  // namespace orvl::core
