// SoleWriterMark: whether the thread that holds the database lock alone is
// at work. That thread sets it as it begins to hold the lock alone and
// clears it before it lets go, so no other thread is inside the database
// while it is set. The buffer pool reads it on every pin, and lends its
// copies without a lock or a share while it is set (buffer_pool.h).
#pragma once

#include <atomic>
#include <thread>

namespace orvl::pool {

class SoleWriterMark {
 public:
  // Both are a store or two: they run around every write.
  void Begin() {
#ifndef NDEBUG
    thread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
#endif
    on_.store(true, std::memory_order_relaxed);
  }
  void End() {
    on_.store(false, std::memory_order_relaxed);
#ifndef NDEBUG
    thread_.store(std::thread::id(), std::memory_order_relaxed);
#endif
  }

  bool On() const { return on_.load(std::memory_order_relaxed); }
  // Whether the calling thread is the one that began; checked only by
  // debug builds, which are the only ones that record the thread.
  bool OnThisThread() const {
    return On() && thread_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

 private:
  std::atomic<bool> on_{false};
  std::atomic<std::thread::id> thread_{};
};

}  // namespace orvl::pool
