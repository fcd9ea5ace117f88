// AutoCommit: the debounced commit of a database. Every write notification
// pushes a one-shot deadline to one delay from now; when the deadline passes
// without another write, the timer's own thread runs the commit callback.
//
// The delay is read atomically, so the write path costs no lock while
// automatic commits are off. The timer mutex guards the deadline only: the
// thread never holds it while the callback runs, so a commit may take the
// database lock and cancel the deadline without deadlocking against the
// timer. Stop ends and joins the thread; after it no callback runs or is
// still running. Thread safe; owns a thread, so neither copied nor moved.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "DB/core/clock.h"

namespace orvl::core {

class AutoCommit {
 public:
  // REQUIRES: `clock` outlives the timer. `commit` runs on the timer thread.
  AutoCommit(const Clock* clock, std::function<void()> commit);
  AutoCommit(const AutoCommit&) = delete;
  AutoCommit& operator=(const AutoCommit&) = delete;
  // Stops the timer (see Stop).
  ~AutoCommit();

  // Sets the quiet period; 0 or less turns automatic commits off. A pending
  // deadline is cancelled either way.
  void SetDelay(std::chrono::nanoseconds delay);
  std::chrono::nanoseconds Delay() const { return std::chrono::nanoseconds(delay_ns_.load()); }

  // A write happened: the commit runs one delay from now unless another
  // write comes first. Does nothing while automatic commits are off or after
  // Stop. Starts the thread on first use.
  void Notify();

  // Forgets a pending deadline; the next Notify sets a new one. A commit
  // whose callback has already begun is not affected.
  void Cancel();

  // Cancels any deadline, waits for a callback in progress to finish and
  // joins the thread. Notify does nothing afterwards. Must not be called from
  // the callback.
  void Stop();

 private:
  void Run();

  const Clock* clock_;
  std::function<void()> commit_;
  std::atomic<std::int64_t> delay_ns_{0};

  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Clock::TimePoint> deadline_;  // guarded by mu_
  bool stopping_ = false;                     // guarded by mu_
  std::thread thread_;                        // started under mu_
};

}  // namespace orvl::core
