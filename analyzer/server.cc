/*
 * Answers the viewer's requests from the one database that is open, kept in db_ behind mu_.
 * Register hands all paths to Route, which applies the request guard and then picks a handler by
 * path. Open prepares a new state without the lock and swaps it in under the exclusive one;
 * handlers that read db_ hold the shared lock until their reply is built, so they can run side by
 * side. The table list and header image stay as they were at opening, while pages are read from
 * the file on request.
 */
#include "analyzer/server.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>

#include "analyzer/catalogue.h"
#include "analyzer/chains.h"
#include "analyzer/data_page.h"
#include "analyzer/db_file.h"
#include "analyzer/header_info.h"
#include "analyzer/index_page.h"
#include "analyzer/query_params.h"
#include "analyzer/request_guard.h"
#include "analyzer/static_files.h"
#include "analyzer/viewer_page.h"

namespace orvl::analyzer {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTablePrefix = "/api/table/";
constexpr std::string_view kStaticPrefix = "/s/";

void Reply(httplib::Response& res, const Json& j) { res.set_content(DumpReply(j), "application/json"); }

// No status is set here, so a failure goes out like a success and the viewer has to look for the
// key "e".
void ReplyError(httplib::Response& res, std::string_view text) { Reply(res, Json{{"e", text}}); }

// The size of what lies at `path` (lstat: a link's own size when `link`), 0
// when nothing does.
std::int64_t SizeAt(const std::string& path, bool link = false) {
  struct stat st {};
  const int rc = link ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
  return rc == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

// The limit is the largest 32-bit value, so the cast never cuts digits off: 4294967296 reads as 0,
// not as a wrapped page number. An absent parameter is an empty string and reads as 0 too.
PageId PageParam(const httplib::Request& req, const char* name) {
  return static_cast<PageId>(LeadingNumber(req.get_param_value(name), 0xFFFFFFFFu));
}

// `p` without trailing separators (the root stays "/").
std::string TrimSlashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

Analyzer::Analyzer(fs::path work_dir, int port) : work_dir_(std::move(work_dir)), port_(port) {}

void Analyzer::Register(httplib::Server& server) {
  // The lambda keeps `this`, so the Analyzer must outlive the server's last request.
  auto route = [this](const httplib::Request& req, httplib::Response& res) { Route(req, res); };
  server.Get(".*", route);
  server.Post(".*", route);
  server.Put(".*", route);
  server.Patch(".*", route);
  server.Delete(".*", route);
  server.Options(".*", route);
}

void Analyzer::Route(const httplib::Request& req, httplib::Response& res) {
  if (!RequestAllowed(req, port_)) {
    res.status = 403;
    res.set_content("forbidden\n", "text/plain; charset=utf-8");
    return;
  }
  const std::string& path = req.path;
  if (path == "/api/list-dir") return ListDir(req, res);
  if (path == "/api/open-db") return Open(req, res);
  if (path == "/api/stats") return Stats(res);
  if (path == "/api/tables") return Tables(res);
  if (path == "/api/data-page") return DataPage(req, res);
  if (path == "/api/index-page" || path == "/api/btree") return IndexPage(req, res);
  if (path == "/api/header") return Header(res);
  if (path == "/api/heap-chain") return HeapChain(req, res);
  if (path == "/api/free-pages") return FreeList(res);
  if (path == "/api/pages") return PageMap(req, res);
  if (path == "/api/find-pk") return FindPk(req, res);
  // Exact paths are tried first, then prefixes; "/api/tables" has no slash after "table" and so
  // cannot match kTablePrefix. Any path left over, a mistyped API path included, gets the viewer
  // page.
  const std::string_view p(path);
  if (p.starts_with(kTablePrefix)) return TableByName(p.substr(kTablePrefix.size()), res);
  if (p.starts_with(kStaticPrefix)) return StaticFile(req, p.substr(kStaticPrefix.size()), res);
  Home(res);
}

void Analyzer::Home(httplib::Response& res) const {
  res.set_header("Cache-Control", "no-store, no-cache, must-revalidate");
  res.set_content(std::string(ViewerPage()), "text/html; charset=utf-8");
}

void Analyzer::ListDir(const httplib::Request& req, httplib::Response& res) const {
  const std::string given = req.get_param_value("path");
  // The platform's calls end a path at a NUL byte: such a path names no
  // directory, and its entries would be looked up under other names.
  if (given.find('\0') != std::string::npos) return Reply(res, Json{{"err", std::strerror(EINVAL)}});
  fs::path p = given;
  if (p.empty()) p = work_dir_;
  if (!p.is_absolute()) p = work_dir_ / p;
  // Normalizing "/tmp/a/.." leaves "/tmp/"; without the trim, the parent computed below would be
  // "/tmp" again instead of "/".
  const std::string dir = TrimSlashes(p.lexically_normal().string());

  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  std::vector<std::string> names;
  // increment reports failure through ec and ends the loop, so an error halfway drops the names
  // gathered so far and only the error is sent.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) names.push_back(it->path().filename().string());
  if (ec) {
    Reply(res, Json{{"err", ec.message()}});
    return;
  }
  std::sort(names.begin(), names.end());
  Json dirs = nullptr, files = nullptr;
  for (const std::string& name : names) {
    const std::string full = (fs::path(dir) / name).string();
    std::error_code sec;
    // The link itself is examined, not its target, so a link to a directory is listed among the
    // files. An entry that vanished since the listing counts as a file of size 0.
    const bool is_dir = fs::is_directory(fs::symlink_status(full, sec));
    const Json entry{{"n", name}, {"d", is_dir}, {"s", SizeAt(full, /*link=*/true)}};
    (is_dir ? dirs : files).push_back(entry);
  }
  const std::string parent = dir == "/" ? dir : TrimSlashes(fs::path(dir).parent_path().string());
  Reply(res, Json{{"d", dirs}, {"f", files}, {"p", dir}, {"pp", parent.empty() ? "/" : parent}});
}

void Analyzer::Open(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "POST") {
    res.status = 405;
    res.set_content("no\n", "text/plain; charset=utf-8");
    return;
  }
  std::string path;
  // Bad JSON yields a discarded value instead of an exception, and path stays empty. An empty path
  // then fails the first exists, becomes work_dir_ itself for the second, and is refused as not a
  // regular file.
  const Json body = Json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_object() && body.contains("p") && body["p"].is_string()) path = body["p"].get<std::string>();

  std::error_code ec;
  if (path.find('\0') != std::string::npos) return Reply(res, Json{{"e", "not found"}, {"ok", false}});
  if (!fs::exists(path, ec)) {
    path = (work_dir_ / path).string();
    if (!fs::exists(path, ec)) {
      Reply(res, Json{{"e", "not found"}, {"ok", false}});
      return;
    }
  }
  // Only a regular file can hold pages: a device reads without end, a FIFO
  // waits for a writer, and a directory has no bytes at all.
  if (!IsRegularFile(path)) return Reply(res, Json{{"e", "not a regular file"}, {"ok", false}});
  // A file that is no database would show whatever its bytes decode to, an
  // empty database most often; the engine refuses it with the same words.
  if (!IsDatabaseFile(path)) return Reply(res, Json{{"e", "not an orvl database file"}, {"ok", false}});
  // The new state is read before the swap; readers see the old database or
  // the new one whole, never a mix.
  OpenDb next;
  next.fp = path;
  next.hdr = ReadHeaderImage(path);
  next.tabs = ParseTables(path, next.hdr);
  next.dbf = path;
  Json stats;
  {
    // Waits until the handlers holding the shared lock are done; the file is read and parsed
    // above, outside the lock, so that they are held up only for the swap and the statistics.
    std::unique_lock lock(mu_);
    db_ = std::move(next);
    stats = StatsOf(db_);
  }
  Reply(res, Json{{"ok", true}, {"s", stats}});
}

// Takes no lock, so a caller passing db_ must hold mu_. The size is fetched anew on each call
// while the table count dates from the opening; a file of two and a half pages counts as 2.
Json Analyzer::StatsOf(const OpenDb& db) const {
  const std::int64_t size = SizeAt(db.fp);
  return Json{{"f", db.dbf},
              {"fs", FormatBytes(size)},
              {"pg", size / static_cast<std::int64_t>(kPageSize)},
              {"s", size},
              {"tc", db.tabs.size()}};
}

void Analyzer::Stats(httplib::Response& res) const {
  std::shared_lock lock(mu_);
  if (db_.dbf.empty()) return ReplyError(res, "no db");
  Reply(res, StatsOf(db_));
}

void Analyzer::Tables(httplib::Response& res) const {
  std::shared_lock lock(mu_);
  // With nothing open the list is empty and the reply is null, not an error.
  Reply(res, ToJson(db_.tabs));
}

void Analyzer::TableByName(std::string_view name, httplib::Response& res) const {
  std::shared_lock lock(mu_);
  for (const TInfo& t : db_.tabs) {
    if (t.name == name) return Reply(res, ToJson(t));
  }
  ReplyError(res, "not found");
}

void Analyzer::DataPage(const httplib::Request& req, httplib::Response& res) const {
  const PageId id = PageParam(req, "id");
  std::shared_lock lock(mu_);
  // The table the viewer came from, when it names one, decodes the rows.
  const TInfo* table = nullptr;
  const std::string name = req.get_param_value("table");
  // `table` points into db_.tabs and is valid only while the lock is held. A name that matches no
  // table leaves it null, just as when none is given.
  for (const TInfo& t : db_.tabs) {
    if (req.has_param("table") && t.name == name) {
      table = &t;
      break;
    }
  }
  if (db_.fp.empty()) return ReplyError(res, "no db");
  std::string why;
  const std::optional<DP> dp = ReadDataPage(db_.fp, db_.tabs, id, table, &why);
  if (!dp) return ReplyError(res, why);
  Reply(res, ToJson(*dp));
}

void Analyzer::IndexPage(const httplib::Request& req, httplib::Response& res) const {
  const PageId id = PageParam(req, "id");
  const std::uint8_t t = IndexTypeValue(req.get_param_value("t"));
  std::shared_lock lock(mu_);
  if (db_.fp.empty()) return ReplyError(res, "no db");
  std::string why;
  const std::optional<IP> ip = ReadIndexPage(db_.fp, id, t, &why);
  if (!ip) return ReplyError(res, why);
  Reply(res, ToJson(*ip));
}

void Analyzer::Header(httplib::Response& res) const {
  std::shared_lock lock(mu_);
  // Read from the file now, so it can differ from db_.hdr, which the free list and the page map go
  // by until the next opening.
  const std::optional<HdrInfo> h = db_.fp.empty() ? std::nullopt : ReadHdrInfo(db_.fp);
  if (!h) return ReplyError(res, "err");
  Reply(res, ToJson(*h));
}

void Analyzer::HeapChain(const httplib::Request& req, httplib::Response& res) const {
  const PageId id = PageParam(req, "id");
  std::shared_lock lock(mu_);
  Reply(res, ToJson(ReadHeapChain(db_.fp, id)));
}

void Analyzer::FreeList(httplib::Response& res) const {
  std::shared_lock lock(mu_);
  Reply(res, ToJson(ReadFreePages(db_.fp, db_.hdr)));
}

void Analyzer::PageMap(const httplib::Request& req, httplib::Response& res) const {
  // A large file's map comes in pieces; "from" names the first page of one.
  const PageId from = PageParam(req, "from");
  std::shared_lock lock(mu_);
  if (db_.fp.empty()) return ReplyError(res, "no db");
  Reply(res, ToJson(ReadPages(db_.fp, db_.hdr, from)));
}

void Analyzer::FindPk(const httplib::Request& req, httplib::Response& res) const {
  std::shared_lock lock(mu_);
  if (db_.fp.empty()) return ReplyError(res, "no db");
  // An absent key, or one too large for 64 bits, becomes 0 and is still searched for, whereas root
  // 0 is refused.
  const std::uint64_t pk = LeadingNumber(req.get_param_value("pk"), UINT64_MAX);
  const PageId root = PageParam(req, "root");
  if (root == 0) return ReplyError(res, "no root");
  const PageId dp = FindDPByPK(db_.fp, root, pk);
  if (dp == 0) return ReplyError(res, "not found");
  Reply(res, Json{{"dp", dp}, {"pk", pk}});
}

void Analyzer::StaticFile(const httplib::Request& req, std::string_view rel, httplib::Response& res) const {
  const std::optional<fs::path> file = ResolveStaticFile(work_dir_, rel);
  // The stream is shared because the provider below runs after this function has returned and must
  // be copyable, which an ifstream is not.
  auto in = file ? std::make_shared<std::ifstream>(*file, std::ios::binary) : nullptr;
  std::error_code ec;
  const std::uintmax_t size = in && *in ? fs::file_size(*file, ec) : 0;
  if (!in || !*in || ec) {
    res.status = 404;
    res.set_content("404 page not found\n", "text/plain; charset=utf-8");
    return;
  }
  const ByteRange range = ResolveRange(req.ranges, size);
  // The reply is cut here; the library must not cut it again. The request
  // object is the library's own, not a constant, so this write is sound.
  const_cast<httplib::Request&>(req).ranges.clear();
  if (range.unsatisfiable) {
    res.status = 416;
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
    return;
  }
  // The header names the last byte, not the length: 50 bytes from 100 of a 500-byte file give
  // "bytes 100-149/500".
  if (range.partial) {
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                        std::to_string(range.first + range.length - 1) + "/" + std::to_string(size));
  }
  // Streamed in pieces, so a large file never sits in memory whole.
  const std::uint64_t first = range.first;
  res.set_content_provider(
      static_cast<std::size_t>(range.length), std::string(ContentTypeFor(*file)),
      [in, first](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        char buf[64 * 1024];
        // `offset` counts from the start of the range, hence the added `first`. The library calls
        // again until the whole length is sent: 150 KB go out as 64, 64 and 22.
        in->seekg(static_cast<std::streamoff>(first + offset));
        const std::size_t want = std::min(length, sizeof buf);
        in->read(buf, static_cast<std::streamsize>(want));
        const std::streamsize got = in->gcount();
        // A file that shrank meanwhile gives no more bytes; false then ends the transfer, as the
        // promised length cannot be met.
        if (got <= 0) return false;
        return sink.write(buf, static_cast<std::size_t>(got));
      });
}

}  // namespace orvl::analyzer
