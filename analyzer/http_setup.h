// How the analyzer's HTTP server is run: time-outs, request size, socket
// options and the tasks that serve connections.
//
// The server listens on a loopback port that only one process may hold, so a
// second analyzer fails to start instead of sharing the port. A request whose
// client stops sending is cut off after a few seconds, and every connection
// is served on a task of its own, so slow or half-sent requests never hold
// up the others.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

namespace orvl::analyzer {

// The largest request body accepted; the viewer sends a path in a small JSON
// object.
inline constexpr std::size_t kMaxRequestBody = 64 * 1024;
// Seconds a read or write on a connection may wait, and an idle kept-alive
// connection stays open.
inline constexpr int kIoTimeoutSeconds = 5;
// Connections served at the same time; more wait for a free task.
inline constexpr std::size_t kMaxConnectionTasks = 128;

// Applies the settings above to `server`: exclusive listening socket,
// TCP_NODELAY, time-outs, body limit and connection tasks. Call before it
// binds.
void ConfigureServer(httplib::Server& server);

// A task queue that starts a thread for a connection whenever no started
// thread is free, up to `max_threads`; threads are kept for later
// connections until shutdown.
class ConnectionTasks : public httplib::TaskQueue {
 public:
  explicit ConnectionTasks(std::size_t max_threads) : max_threads_(max_threads) {}
  ~ConnectionTasks() override;
  ConnectionTasks(const ConnectionTasks&) = delete;
  ConnectionTasks& operator=(const ConnectionTasks&) = delete;

  void enqueue(std::function<void()> fn) override;
  // Runs the tasks already queued, then joins every thread.
  void shutdown() override;

 private:
  void Work();

  const std::size_t max_threads_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;  // guarded by mu_
  std::vector<std::thread> threads_;        // guarded by mu_
  std::size_t idle_ = 0;                    // guarded by mu_
  bool stopping_ = false;                   // guarded by mu_
};

}  // namespace orvl::analyzer
