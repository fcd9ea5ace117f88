// analyzer: a local web server that decodes a database file, read-only,
// and serves the viewer page that explores it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include <httplib.h>

#include "analyzer/http_setup.h"
#include "analyzer/server.h"

namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr int kPort = 8081;

// Writes "YYYY/MM/DD hh:mm:ss file:line: message" to the error stream and
// ends the process with status 1.
[[noreturn]] void Fatal(const char* file, int line, const std::string& message) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  const std::string base = std::filesystem::path(file).filename().string();
  std::fprintf(stderr, "%s %s:%d: %s\n", stamp, base.c_str(), line, message.c_str());
  std::exit(1);
}

#define ORVL_FATAL(message) Fatal(__FILE__, __LINE__, (message))

void PrintBanner() {
  std::printf("╔══════════════════════════════════════════════╗\n");
  std::printf("║       Orvel Analyzer v3.0 (Schema Aware)     ║\n");
  std::printf("║       http://%s:%d                  ║\n", kHost, kPort);
  std::printf("╚══════════════════════════════════════════════╝\n");
  std::fflush(stdout);
}

}  // namespace

int main() {
  PrintBanner();
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) ORVL_FATAL("working directory: " + ec.message());

  orvl::analyzer::Analyzer analyzer(cwd, kPort);
  httplib::Server server;
  orvl::analyzer::ConfigureServer(server);
  analyzer.Register(server);
  if (!server.bind_to_port(kHost, kPort)) {
    ORVL_FATAL(std::string("listen tcp ") + kHost + ":" + std::to_string(kPort) + ": " + std::strerror(errno));
  }
  server.listen_after_bind();
  return 0;
}
