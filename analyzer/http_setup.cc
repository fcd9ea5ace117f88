#include "analyzer/http_setup.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace orvl::analyzer {

namespace {

// SO_REUSEADDR lets a restarted analyzer bind while old connections linger;
// unlike SO_REUSEPORT it never lets a second process listen on the port.
void ListenSocketOptions(socket_t sock) {
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace

void ConfigureServer(httplib::Server& server) {
  server.set_socket_options(ListenSocketOptions);
  // Without it each reply after the first on a kept-alive connection waits
  // for the client's delayed acknowledgement.
  server.set_tcp_nodelay(true);
  server.set_read_timeout(kIoTimeoutSeconds, 0);
  server.set_write_timeout(kIoTimeoutSeconds, 0);
  server.set_keep_alive_timeout(kIoTimeoutSeconds);
  server.set_payload_max_length(kMaxRequestBody);
  server.new_task_queue = [] { return new ConnectionTasks(kMaxConnectionTasks); };
  // Replies go uncompressed: over loopback compression only costs time, and
  // the library's brotli took seconds for one piece of a large page map. The
  // request is the library's own object, not a constant, so the write is
  // sound.
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

ConnectionTasks::~ConnectionTasks() { shutdown(); }

void ConnectionTasks::enqueue(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  if (stopping_) return;
  jobs_.push_back(std::move(fn));
  // Waiting threads each take one queued job; a job beyond them gets a
  // thread of its own while the cap allows.
  if (jobs_.size() > idle_ && threads_.size() < max_threads_) {
    threads_.emplace_back([this] { Work(); });
  } else {
    cv_.notify_one();
  }
}

void ConnectionTasks::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (std::thread& t : threads) t.join();
}

void ConnectionTasks::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // stopping, nothing left to run
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace orvl::analyzer
