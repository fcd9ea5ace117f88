// Analyzer: the analyzer's HTTP interface over the decoder.
//
// It holds which database is open (its path, the header image and the
// table catalogue taken at the open) under a reader-writer lock: an open
// replaces all of them at once under the exclusive side, and every route
// that reads them holds the shared side until its decoder call returns, so
// a request never decodes pages of one file with the catalogue of another.
// Requests may run on any number of threads at once. The analyzer only
// reads files; it never writes one.
#pragma once

#include <filesystem>
#include <shared_mutex>
#include <string>
#include <vector>

#include <httplib.h>

#include "analyzer/json_out.h"
#include "analyzer/records.h"

namespace orvl::analyzer {

class Analyzer {
 public:
  // `work_dir` is the directory that relative paths, the directory listing
  // and the static files start from; `port` is the one the server listens
  // on, which requests must name.
  Analyzer(std::filesystem::path work_dir, int port);
  Analyzer(const Analyzer&) = delete;
  Analyzer& operator=(const Analyzer&) = delete;

  // Sends every request of `server`, whatever its path and method, to the
  // routes. The analyzer must outlive the server's use of it.
  void Register(httplib::Server& server);

  // Answers one request.
  void Route(const httplib::Request& req, httplib::Response& res);

 private:
  struct OpenDb {
    std::string fp;   // path the decoder opens
    std::string dbf;  // path the stats show
    HeaderImage hdr{};
    std::vector<TInfo> tabs;
  };

  void Home(httplib::Response& res) const;
  void ListDir(const httplib::Request& req, httplib::Response& res) const;
  void Open(const httplib::Request& req, httplib::Response& res);
  void Stats(httplib::Response& res) const;
  void Tables(httplib::Response& res) const;
  void TableByName(std::string_view name, httplib::Response& res) const;
  void DataPage(const httplib::Request& req, httplib::Response& res) const;
  void IndexPage(const httplib::Request& req, httplib::Response& res) const;
  void Header(httplib::Response& res) const;
  void HeapChain(const httplib::Request& req, httplib::Response& res) const;
  void FreeList(httplib::Response& res) const;
  void PageMap(const httplib::Request& req, httplib::Response& res) const;
  void FindPk(const httplib::Request& req, httplib::Response& res) const;
  void StaticFile(const httplib::Request& req, std::string_view rel, httplib::Response& res) const;

  // The stats object of the open database; REQUIRES: mu_ held.
  nlohmann::ordered_json StatsOf(const OpenDb& db) const;

  const std::filesystem::path work_dir_;
  const int port_;
  mutable std::shared_mutex mu_;
  OpenDb db_;  // guarded by mu_
};

}  // namespace orvl::analyzer
