/*
 * Compares the Host and Origin headers, in lower case, with this server's own names and port.
 */
#include "analyzer/request_guard.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace orvl::analyzer {

namespace {

std::string Lower(std::string s) {
  // The parameter is unsigned char because tolower is undefined for negative values.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool OwnHost(const std::string& host, int port) {
  const std::string p = ":" + std::to_string(port);
  const std::string h = Lower(host);
  return h == "127.0.0.1" + p || h == "localhost" + p;
}

bool Safe(const std::string& method) { return method == "GET" || method == "HEAD" || method == "OPTIONS"; }

}  // namespace

bool RequestAllowed(const httplib::Request& req, int port) {
  if (!OwnHost(req.get_header_value("Host"), port)) return false;
  // A request without Origin passes here whatever its method, so clients that send none can still
  // post; Host has been checked already.
  if (Safe(req.method) || !req.has_header("Origin")) return true;
  // An origin is scheme and host; "null" (a sandboxed or local page) is
  // never this server.
  const std::string origin = Lower(req.get_header_value("Origin"));
  const std::string prefix = "http://";
  return origin.starts_with(prefix) && OwnHost(origin.substr(prefix.size()), port);
}

}  // namespace orvl::analyzer
