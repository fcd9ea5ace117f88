// ServerTest: the analyzer's HTTP interface, configured as the program runs
// it and served for real on a loopback port that the test picks, with a
// client whose every request is bounded in time.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "analyzer/http_setup.h"
#include "analyzer/server.h"
#include "raw_file.h"
#include "testutil/temp_dir.h"

namespace orvl::analyzer::testing {

namespace fs = std::filesystem;

class ServerTest : public ::testing::Test {
 public:
  using json = nlohmann::json;

 protected:
  void SetUp() override {
    work_ = fs::path(dir_.Path("work"));
    fs::create_directories(work_ / "sub");
    ConfigureServer(server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    analyzer_ = std::make_unique<Analyzer>(work_, port_);
    analyzer_->Register(server_);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  httplib::Client Client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(5, 0);
    c.set_read_timeout(10, 0);
    c.set_write_timeout(5, 0);
    return c;
  }

  // GET `path`: the reply's body, failing the test on no reply.
  httplib::Result Get(const std::string& path) const {
    httplib::Result r = Client().Get(path);
    EXPECT_TRUE(r) << path << ": " << httplib::to_string(r.error());
    return r;
  }

  json GetJson(const std::string& path) const {
    httplib::Result r = Get(path);
    if (!r) return nullptr;
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json") << path;
    EXPECT_EQ(r->body.back(), '\n') << path;
    return json::parse(r->body, nullptr, false);
  }

  json Open(const std::string& p) const {
    httplib::Result r = Client().Post("/api/open-db", json{{"p", p}}.dump(), "application/json");
    EXPECT_TRUE(r);
    return r ? json::parse(r->body, nullptr, false) : json();
  }

  // A small database file: data page 1 with one row of row id `pk`, a primary
  // leaf 2 mapping it to page 1, and a catalogue naming the table `name`.
  std::string WriteDb(const std::string& file, std::uint64_t pk, const std::string& name = "t") const {
    RawFile f;
    Page& d = f.Typed(1, kTypeData, 0, 0, 40 + 4 + 25);
    PutLe32(&d[20], 1);
    PutLe32(&d[40], 25);
    PutBe64(&d[44], pk);
    d[52] = 1;  // version 1: _id 42, X 7
    PutBe64(&d[53], 42);
    PutBe64(&d[61], 7);
    Page& leaf = f.Index(2, kIndexPrimary, 12, 1, true);
    PutBe64(&leaf[32], pk);
    PutBe32(&leaf[40], 1);
    f.SetTablePage(3);
    Page& c = f.Typed(3, kTypeCatalogue, 0, 0, 20 + 80 + 256);
    std::copy(name.begin(), name.end(), c.begin() + 20);
    PutLe16(&c[20 + 58], 256);
    const std::vector<std::uint8_t> schema{1, 2, 4, 3, '_', 'i', 'd', 4, 1, 'X', 1, 1, 2, 0, 1};
    std::copy(schema.begin(), schema.end(), c.begin() + 100);
    const std::string path = (work_ / file).string();
    f.Write(path);
    return path;
  }

  orvl::testutil::TempDir dir_;
  fs::path work_;
  std::unique_ptr<Analyzer> analyzer_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace orvl::analyzer::testing
