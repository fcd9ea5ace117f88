/*
 * Runs a commit callback on a background thread once writes have paused for a set delay. Notify
 * pushes one shared deadline forward; Run sleeps until it passes, clears it and calls the callback
 * with the mutex released. Stop ends the loop and joins the thread.
 */
#include "DB/core/auto_commit.h"

namespace orvl::core {

AutoCommit::AutoCommit(const Clock* clock, std::function<void()> commit)
    : clock_(clock), commit_(std::move(commit)) {}

AutoCommit::~AutoCommit() { Stop(); }

void AutoCommit::SetDelay(std::chrono::nanoseconds delay) {
  std::lock_guard<std::mutex> g(mu_);
  delay_ns_.store(delay.count());
  deadline_.reset();
  cv_.notify_all();
}

void AutoCommit::Notify() {
  const std::int64_t delay = delay_ns_.load();
  if (delay <= 0) return;
  std::lock_guard<std::mutex> g(mu_);
  if (stopping_) return;
  deadline_ = clock_->Now() + std::chrono::nanoseconds(delay);
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  cv_.notify_all();
}

void AutoCommit::Cancel() {
  std::lock_guard<std::mutex> g(mu_);
  deadline_.reset();
}

void AutoCommit::Stop() {
  std::thread t;
  {
    std::lock_guard<std::mutex> g(mu_);
    stopping_ = true;
    deadline_.reset();
    cv_.notify_all();
    // Joined only after the mutex is released, since Run must retake it to see stopping_ and
    // leave.
    t = std::move(thread_);
  }
  if (t.joinable()) t.join();
}

void AutoCommit::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    if (!deadline_) {
      cv_.wait(lock);
      continue;
    }
    if (clock_->Now() < *deadline_) {
      clock_->WaitUntil(lock, cv_, *deadline_);
      continue;
    }
    // Cleared before the callback, so a write during the commit can set a fresh deadline.
    deadline_.reset();
    // The commit takes the database lock; holding the timer mutex here would
    // block every writer's Notify behind it.
    lock.unlock();
    commit_();
    lock.lock();
  }
}

}  // namespace orvl::core
