// Bounds on waits that a fault would make endless: a call that must return
// in time, and a meeting of threads that must all be inside at once. A test
// of a lock or a callback fails here instead of hanging.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace orvl::testutil {

// Runs `f` on this thread; when it has not returned within `limit` (a
// thread waiting for itself, or for ever), the test fails and the process
// ends, since nothing can unblock it.
template <typename F>
void FinishesWithin(std::chrono::milliseconds limit, F f) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> l(mu);
    if (!cv.wait_for(l, limit, [&] { return done; })) {
      ADD_FAILURE() << "did not finish within " << limit.count() << " ms";
      std::fflush(nullptr);
      std::_Exit(1);
    }
  });
  f();
  {
    const std::lock_guard<std::mutex> l(mu);
    done = true;
  }
  cv.notify_all();
  watchdog.join();
}

// Waits until `n` threads have arrived; false when they have not within 5 s.
class Meeting {
 public:
  explicit Meeting(int n) : n_(n) {}
  bool Arrive() {
    std::unique_lock<std::mutex> l(mu_);
    if (++arrived_ >= n_) cv_.notify_all();
    return cv_.wait_for(l, std::chrono::seconds(5), [&] { return arrived_ >= n_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_;
  int arrived_ = 0;
};

}  // namespace orvl::testutil
