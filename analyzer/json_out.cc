/*
 * Builds JSON values from the decoder's records, then turns a finished value into reply text. A
 * record's overload calls the overloads of the records nested in it, passing lists through List
 * and the double fields through Number, so the rules for empty lists and whole numbers each sit in
 * one place. Escaping happens once, in DumpReply, on the whole serialized text, so no overload has
 * to escape its own strings. Nothing here keeps state; the functions depend on their arguments
 * alone and may run on several threads at once.
 */
#include "analyzer/json_out.h"

#include <cmath>
#include <cstdio>

namespace orvl::analyzer {

namespace {

template <typename T, typename F>
Json List(const std::vector<T>& items, F&& to_json) {
  // An array value would be written as [] when empty, so the empty case leaves before one is made.
  // Otherwise the elements keep the order of the vector.
  if (items.empty()) return nullptr;
  Json out = Json::array();
  for (const T& it : items) out.push_back(to_json(it));
  return out;
}

// Stands in for ToJson where the elements are plain strings or numbers; callers name the type, as
// in Ident<int>, because a bare template name gives List nothing to deduce F from.
Json Ident(const auto& v) { return Json(v); }

Json ToJson(const MFInfo& f) {
  return {{"name", f.name}, {"type", f.type}, {"typeName", f.type_name}, {"sz", f.sz}, {"dropped", f.dropped}};
}

Json ToJson(const VInfo& v) {
  return {{"ver", v.ver}, {"fields", List(v.fields, Ident<std::string>)}, {"indices", Base64(v.indices)}};
}

Json ToJson(const IInfo& i) {
  return {{"name", i.name}, {"type", i.type}, {"ts", i.ts}, {"ep", i.ep}, {"flds", List(i.flds, Ident<int>)}};
}

Json ToJson(const DR& r) {
  return {{"i", r.i}, {"pk", r.pkid}, {"sv", r.schema_v}, {"h", r.hex}, {"decoded", r.decoded}};
}

Json ToJson(const IE& e) { return {{"k", e.k}, {"p", e.p}, {"dp", e.dp}}; }

Json ToJson(const HeapPageInfo& h) {
  return {{"id", h.id}, {"nx", h.next}, {"pv", h.prev}, {"use", h.use}, {"us", Number(h.us)}};
}

Json ToJson(const PageItem& p) { return {{"id", p.id}, {"t", p.type}, {"ts", p.ts}, {"us", Number(p.us)}}; }

void AppendEscaped(std::string& out, const std::string& in) {
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < in.size() && in[i + 1] == '\x80' && (in[i + 2] == '\xA8' || in[i + 2] == '\xA9')) {
      out += in[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(c);
    }
  }
}

}  // namespace

Json Number(double v) {
  // The finite test and the bound come before the cast because converting an out-of-range double
  // to an integer is undefined. Below 1e15 each whole double converts exactly: 100.0 becomes 100,
  // while 12.5 stays a double. NaN and infinities also stay doubles, which the library writes as
  // null.
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) return static_cast<std::int64_t>(v);
  return v;
}

Json ToJson(const HdrInfo& h) {
  return {{"magic", h.magic}, {"ver", h.version},        {"pgsz", h.page_size},  {"nf", h.next_free},
          {"tp", h.table_page}, {"tc", h.table_count},   {"ct", h.create_time},  {"mt", h.modify_time},
          {"fs", h.free_start}, {"fc", h.free_count},    {"gf", h.global_flags}, {"cm", h.comment}};
}

// The lambdas are needed because ToJson is overloaded: its bare name cannot be passed as F, while
// a lambda picks the overload by its parameter type.
Json ToJson(const TInfo& t) {
  return {{"name", t.name},
          {"rowN", t.row_n},
          {"fsz", t.fsz},
          {"dp0", t.dp0},
          {"ip0", t.ip0},
          {"hp0", t.hp0},
          {"activeVer", t.active_ver},
          {"masterFields", List(t.master_fields, [](const MFInfo& f) { return ToJson(f); })},
          {"versions", List(t.versions, [](const VInfo& v) { return ToJson(v); })},
          {"idxs", List(t.idxs, [](const IInfo& i) { return ToJson(i); })}};
}

Json ToJson(const std::vector<TInfo>& tabs) {
  return List(tabs, [](const TInfo& t) { return ToJson(t); });
}

Json ToJson(const DP& dp) {
  return {{"id", dp.id}, {"nx", dp.nx}, {"pv", dp.pv},         {"cn", dp.cn},
          {"mx", dp.mx}, {"mn", dp.mn}, {"us", Number(dp.us)}, {"rs", List(dp.rs, [](const DR& r) { return ToJson(r); })}};
}

Json ToJson(const IP& ip) {
  return {{"id", ip.id},
          {"nx", ip.nx},
          {"pv", ip.pv},
          {"lf", ip.lf},
          {"cn", ip.cn},
          {"us", Number(ip.us)},
          {"ents", List(ip.ents, [](const IE& e) { return ToJson(e); })},
          {"it", ip.idx_type}};
}

Json ToJson(const HeapChain& c) {
  return {{"pages", List(c.pages, [](const HeapPageInfo& h) { return ToJson(h); })}, {"total", c.total}};
}

Json ToJson(const FreePages& f) { return {{"pages", List(f.pages, Ident<PageId>)}, {"total", f.total}}; }

Json ToJson(const PagesResult& p) {
  // Follows the same rule as List: an empty map becomes null, not {}.
  Json counts = p.counts.empty() ? Json(nullptr) : Json::object();
  for (const auto& [kind, n] : p.counts) counts[kind] = n;  // std::map: ascending keys
  return {{"pages", List(p.pages, [](const PageItem& i) { return ToJson(i); })},
          {"total", p.total},
          {"counts", counts},
          {"next", p.next}};
}

std::string DumpReply(const Json& j) {
  // With the replace handler a string that is not UTF-8, such as a name from a damaged file, does
  // not make dump throw. The false keeps other non-ASCII text as raw UTF-8, which is the form
  // AppendEscaped searches for.
  const std::string raw = j.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  std::string out;
  AppendEscaped(out, raw);
  out.push_back('\n');
  return out;
}

std::string Base64(const std::vector<std::uint8_t>& b) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((b.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < b.size(); i += 3) {
    // Packs up to three bytes into 24 bits, absent ones as zero, and cuts them into four 6-bit
    // indexes. Bytes 0, 1, 2 give 0x000102, so indexes 0, 0, 4, 2 and "AAEC"; a lone byte 1 gives
    // "AQ==".
    const std::uint32_t n = (static_cast<std::uint32_t>(b[i]) << 16) |
                            (i + 1 < b.size() ? static_cast<std::uint32_t>(b[i + 1]) << 8 : 0) |
                            (i + 2 < b.size() ? b[i + 2] : 0);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(i + 1 < b.size() ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back(i + 2 < b.size() ? kAlphabet[n & 63] : '=');
  }
  return out;
}

std::string FormatBytes(std::int64_t n) {
  char buf[64];
  const auto d = static_cast<double>(n);
  // Units step at powers of 1024, so 1536 gives "1.5 KB"; a negative count falls into the first
  // branch and prints as bytes.
  if (n < 1024) {
    std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(n));
  } else if (n < 1048576) {
    std::snprintf(buf, sizeof buf, "%.1f KB", d / 1024);
  } else if (n >= 1073741824) {
    std::snprintf(buf, sizeof buf, "%.2f GB", d / 1073741824);
  } else {
    std::snprintf(buf, sizeof buf, "%.2f MB", d / 1048576);
  }
  return buf;
}

}  // namespace orvl::analyzer
