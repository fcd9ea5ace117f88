// The analyzer as an attacker or a careless user meets it: paths that are no
// regular file, requests from other web sites, slow and oversized requests,
// a second analyzer on the same port, byte ranges and odd paths.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

#include "server_fixture.h"

namespace orvl::analyzer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ServerTest;
using Clock = std::chrono::steady_clock;

// A raw TCP connection to the server, for requests no client library sends.
class RawConnection {
 public:
  // A failed connect is only recorded in ok_, since gtest's ASSERT macros cannot be used in a
  // constructor. The caller checks ok() before it sends; the descriptor is owned either way and
  // closed by the destructor.
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  // The object owns its descriptor, so a copy would close the same number twice. The tests keep
  // connections behind unique_ptr to store them in a vector.
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool ok() const { return ok_; }
  // The server may have closed the connection already. Without MSG_NOSIGNAL, writing to it could
  // then raise SIGPIPE and end the whole test process instead of failing the send.
  void Send(const std::string& bytes) const { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // True when the server closes the connection within `seconds`.
  bool ClosedWithin(int seconds) const {
    // The limit applies to each recv call, so bytes that arrive before the close, such as an error
    // reply, start the wait again.
    timeval tv{seconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // Zero is the end of the stream. A negative result, which the receive timeout also gives,
      // counts as not closed; any bytes read before are dropped.
      if (n == 0) return true;
      if (n < 0) return false;
    }
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// Every kind of path that is no regular file must get the same refusal, quickly, and leave the
// open database in place. The second half swaps the open file itself, so the check has to hold on
// later reads too, not just when the database is opened.
TEST_F(ServerTest, OpensOnlyRegularFilesAndNeverWaits) {
  const std::string db = WriteDb("a.db", 7);
  ASSERT_EQ(Open("a.db")["ok"], true);
  // Opening a FIFO for reading normally blocks until a writer appears, and this one never gets a
  // writer, so a plain open would hang the request.
  ASSERT_EQ(::mkfifo((work_ / "fifo").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (work_ / "sock").string();
  // sun_path is a fixed array. The strict comparison leaves room for the terminating zero, which
  // the zeroed addr already holds.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  fs::create_symlink("/dev/zero", work_ / "zero-link");

  // zero-link is refused like /dev/zero itself, so it is the target of a link that counts, not the
  // link.
  const json refused{{"e", "not a regular file"}, {"ok", false}};
  for (const std::string& p :
       std::vector<std::string>{"/dev/null", "/dev/zero", "zero-link", "fifo", "sock", "sub", "", work_.string()}) {
    const auto start = Clock::now();
    EXPECT_EQ(Open(p), refused) << "'" << p << "'";
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << p;
  }
  EXPECT_EQ(GetJson("/api/stats")["f"], db) << "a refused open keeps the open database";
  ::close(sock);

  // The open file turns into a FIFO: the routes that read it answer at once.
  fs::rename(db, work_ / "a.old");
  // The FIFO takes the exact path that the server remembers as its open database, so the routes
  // below meet it without another open.
  ASSERT_EQ(::mkfifo(db.c_str(), 0600), 0);
  const auto start = Clock::now();
  EXPECT_EQ(GetJson("/api/data-page?id=1"), json({{"e", "the database file cannot be opened"}}));
  EXPECT_EQ(GetJson("/api/header"), json({{"e", "err"}}));
  EXPECT_EQ(GetJson("/api/pages")["total"], 0);
  EXPECT_EQ(GetJson("/api/find-pk?pk=7&root=2"), json({{"e", "not found"}}));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

// Two separate checks are covered. The Host header is checked on every route tried here, the
// Origin header on the request that changes state.
TEST_F(ServerTest, AnswersOnlyRequestsNamingItAndItsOwnPages) {
  const std::string a = WriteDb("a.db", 7);
  WriteDb("b.db", 8);
  ASSERT_EQ(Open("a.db")["ok"], true);
  const std::string port = std::to_string(port_);
  struct Case {
    std::string host;
    int status;
    const char* why;
  };
  const std::vector<Case> hosts{
      {"127.0.0.1:" + port, 200, "its loopback address"},
      {"localhost:" + port, 200, "its name"},
      {"LocalHost:" + port, 200, "host names are not case-sensitive"},
      {"evil.example.com", 403, "a rebound name"},
      {"evil.example.com:" + port, 403, "a rebound name with the port"},
      {"127.0.0.1", 403, "no port"},
      {"127.0.0.1:1", 403, "another port"},
      {"127.0.0.1:" + port + ".evil.example.com", 403, "a longer name"},
  };
  // The paths cover the viewer, the JSON routes and static files. a.db exists in the working
  // directory, so /s/a.db gives 200 for an accepted host.
  for (const char* path : {"/", "/api/stats", "/api/list-dir", "/api/tables", "/s/a.db"}) {
    for (const Case& c : hosts) {
      httplib::Result r = Client().Get(path, {{"Host", c.host}});
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, c.status) << path << " " << c.why;
    }
  }

  // State changes: only without an origin (no web page) or from this one.
  const std::string body = json{{"p", "b.db"}}.dump();
  struct OriginCase {
    std::string origin;
    const char* type;
    int status;
    const char* why;
  };
  // Scheme, host and port must all match. The text/plain cases matter because browsers send such a
  // POST to another site without a preflight request, so the server has to refuse it by itself.
  const std::vector<OriginCase> origins{
      {"http://evil.example.com", "text/plain", 403, "a page elsewhere, plain text"},
      {"http://evil.example.com", "application/json", 403, "a page elsewhere, JSON"},
      {"null", "text/plain", 403, "a sandboxed or local page"},
      {"http://127.0.0.1:1", "application/json", 403, "this address, another port"},
      {"https://127.0.0.1:" + port, "application/json", 403, "another scheme"},
  };
  for (const OriginCase& c : origins) {
    httplib::Result r = Client().Post("/api/open-db", {{"Origin", c.origin}}, body, c.type);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.why;
    // The body names b.db while a.db is open. If a request answered with 403 had still been
    // carried out, the file shown here would have changed.
    EXPECT_EQ(GetJson("/api/stats")["f"], a) << c.why;
  }
  httplib::Result own = Client().Post("/api/open-db", {{"Origin", "http://localhost:" + port}}, body, "application/json");
  ASSERT_TRUE(own);
  EXPECT_EQ(json::parse(own->body)["ok"], true);
  httplib::Result own_ip =
      Client().Post("/api/open-db", {{"Origin", "http://127.0.0.1:" + port}}, json{{"p", "a.db"}}.dump(), "application/json");
  ASSERT_TRUE(own_ip);
  EXPECT_EQ(json::parse(own_ip->body)["ok"], true);
  // Reading with another origin's header is left to the browser's own rules.
  httplib::Result read = Client().Get("/api/stats", {{"Origin", "http://evil.example.com"}});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->status, 200);
}

TEST_F(ServerTest, SlowAndHalfSentRequestsHoldUpNoOther) {
  WriteDb("a.db", 7);
  ASSERT_EQ(Open("a.db")["ok"], true);
  // More half-sent requests than a pool of one thread per core holds.
  std::vector<std::unique_ptr<RawConnection>> stuck;
  // Neither text contains the blank line that ends the headers, so the server keeps waiting for
  // more on all 40 connections. Odd ones stop inside the Host header, even ones after the request
  // line.
  for (int i = 0; i < 40; ++i) {
    stuck.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(stuck.back()->ok());
    stuck.back()->Send(i % 2 ? "GET /api/stats HTTP/1.1\r\nHost: 127.0.0.1:" : "POST /api/open-db HTTP/1.1\r\n");
  }
  // Gives the server time to accept the stuck connections and start reading them, so that the
  // timed requests really come behind them.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto start = Clock::now();
  httplib::Client c = Client();
  c.set_read_timeout(3, 0);
  for (int i = 0; i < 5; ++i) {
    httplib::Result r = c.Get("/api/stats");
    ASSERT_TRUE(r) << "request " << i << " behind the half-sent ones";
    EXPECT_EQ(json::parse(r->body)["f"], (work_ / "a.db").string());
  }
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  // A request that stops half-way is cut off after a few seconds.
  EXPECT_TRUE(stuck.front()->ClosedWithin(kIoTimeoutSeconds + 3));
}

TEST_F(ServerTest, RequestBodiesAreBounded) {
  WriteDb("a.db", 7);
  const std::string big(kMaxRequestBody + 1, ' ');
  httplib::Result r = Client().Post("/api/open-db", big, "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  // A body at the limit is still read.
  std::string fits = json{{"p", "a.db"}}.dump();
  // JSON allows blanks after the value, so padding brings the body to exactly kMaxRequestBody
  // bytes and it still parses. The limit itself is therefore allowed, and one byte more gives 413.
  fits.resize(kMaxRequestBody, ' ');
  r = Client().Post("/api/open-db", fits, "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(json::parse(r->body)["ok"], true);
}

TEST_F(ServerTest, KeptAliveRequestsAreNotDelayed) {
  WriteDb("a.db", 7);
  ASSERT_EQ(Open("a.db")["ok"], true);
  httplib::Client c = Client();
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);
  // This first request sets up the connection, so its cost stays out of the timed loop.
  ASSERT_TRUE(c.Get("/api/stats"));
  // Held back for the client's delayed acknowledgement, each reply would
  // wait about 40 ms.
  constexpr int kRequests = 20;
  const auto start = Clock::now();
  for (int i = 0; i < kRequests; ++i) ASSERT_TRUE(c.Get("/api/data-page?id=1"));
  // The bound is 20 * 15 = 300 ms, while 20 replies delayed by 40 ms each would take about 800 ms.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kRequests * 15));
}

TEST_F(ServerTest, ASecondServerCannotShareThePort) {
  httplib::Server second;
  // Both servers get the same configuration on purpose: on Linux, two sockets that both set
  // SO_REUSEPORT can bind one port, and connections would then be split between them.
  ConfigureServer(second);
  EXPECT_FALSE(second.bind_to_port("127.0.0.1", port_));
}

TEST_F(ServerTest, StaticRangesNeverSendMoreThanTheFile) {
  std::ofstream(work_ / "hello.txt") << "hello world";
  struct Case {
    const char* range;
    int status;
    const char* body;
    const char* content_range;
  };
  // The file has 11 bytes, so its last offset is 10. A suffix of 5 starts at 11 - 5 = 6, and an
  // end or suffix beyond the file is clipped. A start at 11 or later gives 416. Several ranges
  // give the whole file once, so three times 0-10 sends 11 bytes, not 33.
  const std::vector<Case> cases{
      {"bytes=0-4", 206, "hello", "bytes 0-4/11"},
      {"bytes=6-", 206, "world", "bytes 6-10/11"},
      {"bytes=-5", 206, "world", "bytes 6-10/11"},
      {"bytes=-50", 206, "hello world", "bytes 0-10/11"},
      {"bytes=3-100", 206, "lo world", "bytes 3-10/11"},
      {"bytes=11-", 416, "", "bytes */11"},
      {"bytes=100-200", 416, "", "bytes */11"},
      {"bytes=-0", 416, "", "bytes */11"},
      {"bytes=0-10,0-10,0-10", 200, "hello world", ""},  // overlapping: the file once
      {"bytes=0-1,4-5", 200, "hello world", ""},
  };
  for (const Case& c : cases) {
    httplib::Result r = Client().Get("/s/hello.txt", {{"Range", c.range}});
    ASSERT_TRUE(r) << c.range;
    EXPECT_EQ(r->status, c.status) << c.range;
    EXPECT_EQ(r->body, c.body) << c.range;
    // A missing header reads as an empty string, so the cases with an empty content_range check
    // that none is sent.
    EXPECT_EQ(r->get_header_value("Content-Range"), c.content_range) << c.range;
  }
}

TEST_F(ServerTest, DirectoryPathWithANulByteIsRefused) {
  std::ofstream(work_ / "a.db") << "x";
  // The explicit length keeps the NUL byte, at which a plain literal would end. Cut there, the
  // path would name work_, an existing directory, and the listing would succeed.
  httplib::Params params{{"path", work_.string() + std::string("\0x", 2)}};
  httplib::Result r = Client().Get("/api/list-dir", params, {});
  ASSERT_TRUE(r);
  const json j = json::parse(r->body);
  EXPECT_EQ(j, json({{"err", "Invalid argument"}}));
  // The six bytes are a.db, a NUL and x. A name cut at the NUL would reach the existing a.db and
  // not be reported as missing.
  EXPECT_EQ(Open(std::string("a.db\0x", 6)), json({{"e", "not found"}, {"ok", false}}));
}

// The analyzer program itself, started where another server holds its port:
// it reports the error and ends with status 1 instead of sharing the port.
TEST(AnalyzerProgram, FailsWhenItsPortIsTaken) {
  httplib::Server holder;
  ConfigureServer(holder);
  // Another process may hold the port already; then that one stands in.
  const bool held = holder.bind_to_port("127.0.0.1", 8081);
  orvl::testutil::TempDir dir;
  // If the program did get the port and kept running, timeout would end it with status 124, not
  // the expected 1. popen captures only standard output, hence the redirection of the error
  // stream.
  const std::string cmd = "cd '" + dir.Path("") + "' && timeout 10 '" ANALYZER_BIN "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  // Reads to the end of the output before pclose, so the program is never cut off while it is
  // still writing its message.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = ::pclose(p);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << out << (held ? "" : " (port held by another process)");
  EXPECT_NE(out.find("listen tcp 127.0.0.1:8081: "), std::string::npos) << out;
}

}  // namespace
}  // namespace orvl::analyzer
