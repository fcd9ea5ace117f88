// The analyzer's HTTP interface: its routes, their replies and parameters.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "server_fixture.h"

namespace orvl::analyzer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RawFile;
using testing::ServerTest;

// The viewer is the fallback for paths without a route, so an unknown API path, or /api/table
// without a name, gets HTML with status 200 and not a 404.
TEST_F(ServerTest, ViewerPageAtTheRootAndAtEveryOtherPath) {
  for (const char* path : {"/", "/nowhere", "/api/nothing", "/api/table"}) {
    httplib::Result r = Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8") << path;
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store, no-cache, must-revalidate");
    EXPECT_NE(r->body.find("<title>Orvel Analyzer v3</title>"), std::string::npos);
    for (const char* route : {"/api/list-dir", "/api/open-db", "/api/stats", "/api/tables", "/api/pages",
                              "/api/btree", "/api/data-page", "/api/find-pk", "/api/header", "/api/heap-chain",
                              "/api/free-pages"}) {
      EXPECT_NE(r->body.find(route), std::string::npos) << route;
    }
  }
}

// The form of the reply depends on the route: some give an error object, while lists come as null
// rather than as an empty array. A client has to accept both.
TEST_F(ServerTest, BeforeAnyOpen) {
  EXPECT_EQ(GetJson("/api/stats"), json({{"e", "no db"}}));
  EXPECT_EQ(GetJson("/api/pages"), json({{"e", "no db"}}));
  EXPECT_EQ(GetJson("/api/find-pk?pk=1&root=2"), json({{"e", "no db"}}));
  // GetJson also returns null when no reply arrives, but Get has already failed the test by then.
  EXPECT_EQ(GetJson("/api/tables"), json(nullptr));
  EXPECT_EQ(GetJson("/api/header"), json({{"e", "err"}}));
  EXPECT_EQ(GetJson("/api/data-page?id=1"), json({{"e", "no db"}}));
  EXPECT_EQ(GetJson("/api/btree?id=1&t=2"), json({{"e", "no db"}}));
  EXPECT_EQ(GetJson("/api/free-pages"), json({{"pages", nullptr}, {"total", 0}}));
  EXPECT_EQ(GetJson("/api/heap-chain?id=1"), json({{"pages", nullptr}, {"total", 0}}));
}

TEST_F(ServerTest, OpenByRelativeNameAndStats) {
  httplib::Result r = Get("/api/open-db");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 405);
  EXPECT_EQ(r->body, "no\n");

  const std::string path = WriteDb("a.db", 7);
  const json opened = Open("a.db");
  ASSERT_EQ(opened["ok"], true) << opened;
  EXPECT_EQ(opened["s"]["f"], path);
  // The header takes 4096 bytes and each of the three pages 16384, in all 53248 bytes, which is
  // 52.0 KB. The page count below leaves the header out.
  EXPECT_EQ(opened["s"]["s"], 4096 + 3 * 16384);
  EXPECT_EQ(opened["s"]["fs"], "52.0 KB");
  EXPECT_EQ(opened["s"]["pg"], 3);
  EXPECT_EQ(opened["s"]["tc"], 1);
  EXPECT_EQ(GetJson("/api/stats"), opened["s"]);

  // A failed open keeps the database that is open.
  EXPECT_EQ(Open("missing.db"), json({{"e", "not found"}, {"ok", false}}));
  EXPECT_EQ(GetJson("/api/stats")["f"], path);
  // Map keys come in ascending order, record fields in their fixed order.
  EXPECT_EQ(Get("/api/stats")->body.substr(0, 6), "{\"f\":\"");
  // The raw text is compared because nlohmann's json sorts object keys when it parses, which would
  // hide the order in which they were sent.
  EXPECT_EQ(Get("/api/header")->body.substr(0, 17), "{\"magic\":\"ORVL\",\"");
}

TEST_F(ServerTest, PageRoutesAndTheirParameters) {
  // The row id 8589934597 needs more than 32 bits. A step that kept only the low 32 bits would
  // turn it into 5, and the checks on it below would fail.
  WriteDb("a.db", (1ull << 33) + 5);
  ASSERT_EQ(Open("a.db")["ok"], true);
  const json dp = GetJson("/api/data-page?id=1");
  ASSERT_EQ(dp["rs"].size(), 1u) << dp;
  EXPECT_EQ(dp["rs"][0]["pk"], (1ull << 33) + 5);
  EXPECT_EQ(dp["rs"][0]["decoded"], "v1, _id=42, X=7");
  // WriteDb fills 40 + 4 + 25 = 69 bytes of the page. Dividing by 16384, a power of two, is exact
  // in binary, so the doubles can be compared for equality.
  EXPECT_EQ(dp["us"], 69.0 / 16384 * 100);

  // Only the low byte of t is used: 261 is 256 + 5 and gives 5, and -1 gives 255.
  const json bt = GetJson("/api/btree?id=2&t=261");
  EXPECT_EQ(bt["it"], 5);
  EXPECT_EQ(GetJson("/api/index-page?id=2&t=-1")["it"], 255);
  EXPECT_EQ(GetJson("/api/btree?id=2&t=2")["ents"][0]["p"], 1);
  EXPECT_EQ(GetJson("/api/btree?id=1&t=2"), json({{"e", "page 1 is not an index page: its type byte 2 marks a data page"}}));

  // Query numbers: leading digits after blanks; anything else reads as 0.
  const json page0 = {{"e", "page 0 names no page"}};
  // Several expected values are replies to the plain form of the same request, fetched while this
  // table is built. Ids, keys and roots use their leading digits, so 2x is 2, but t is stricter:
  // 5x counts as 0 as a whole. 4294967297 is 2^32 + 1, which would wrap round to page 1, and
  // 18446744073709551616 is 2^64, one more than a 64-bit key can hold.
  const std::vector<std::pair<std::string, json>> numbers{
      {"/api/data-page?id=2x", json({{"e", "page 2 is not a data page: its type byte 5 marks an index page"}})},
      {"/api/btree?id=2x&t=2", GetJson("/api/btree?id=2&t=2")},  // the same page 2
      {"/api/btree?id=%202&t=2", GetJson("/api/btree?id=2&t=2")},
      {"/api/data-page?id=1x", GetJson("/api/data-page?id=1")},
      {"/api/data-page?id=abc", page0},
      {"/api/data-page?id=", page0},
      {"/api/data-page?id=-1", page0},
      {"/api/data-page?id=4294967297", page0},  // too large: 0, not page 1
      {"/api/data-page", page0},
      {"/api/heap-chain?id=x", json({{"pages", nullptr}, {"total", 0}})},
      {"/api/btree?id=2&t=five", GetJson("/api/btree?id=2&t=0")},
      {"/api/btree?id=2&t=5x", GetJson("/api/btree?id=2&t=0")},
      {"/api/btree?id=2&t=%2B5", GetJson("/api/btree?id=2&t=5")},
      {"/api/find-pk?pk=8589934597x&root=2x", json({{"dp", 1}, {"pk", 8589934597ull}})},
      {"/api/find-pk?pk=18446744073709551616&root=2", json({{"e", "not found"}})},  // key 0
      {"/api/find-pk?pk=1&root=x", json({{"e", "no root"}})},
  };
  for (const auto& [path, want] : numbers) EXPECT_EQ(GetJson(path), want) << path;
  // The table only shows that 5x and 0 give the same reply; this pins the value that both stand
  // for.
  EXPECT_EQ(GetJson("/api/btree?id=2&t=5x")["it"], 0);

  EXPECT_EQ(GetJson("/api/find-pk?pk=8589934597&root=2"), json({{"dp", 1}, {"pk", 8589934597ull}}));
  // One above the single key in the leaf: the lookup needs an exact match and does not settle for
  // a neighbour.
  EXPECT_EQ(GetJson("/api/find-pk?pk=8589934598&root=2"), json({{"e", "not found"}}));
  EXPECT_EQ(GetJson("/api/find-pk?pk=1&root=0"), json({{"e", "no root"}}));
  EXPECT_EQ(GetJson("/api/find-pk?pk=1"), json({{"e", "no root"}}));

  const json pages = GetJson("/api/pages");
  EXPECT_EQ(pages["total"], 3);
  EXPECT_EQ(pages["counts"]["idata"], 1);
  EXPECT_EQ(pages["pages"][2]["ts"], "table");
  EXPECT_EQ(pages["next"], 0) << "the whole map in one piece";
  // The from parameter is a page id and is itself included, so 3 leaves just the last page. The
  // total is then that of the piece, not of the file.
  const json rest = GetJson("/api/pages?from=3");
  EXPECT_EQ(rest["total"], 1);
  EXPECT_EQ(rest["pages"][0]["id"], 3);
  EXPECT_EQ(rest["counts"]["table"], 1);
  EXPECT_EQ(rest["counts"]["idata"], 0) << "counts are the piece's own";
}

// Binary mode keeps the bytes as they are, and a file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A page that cannot be shown is answered with what is wrong with it, in
// the words the viewer puts after "Error: ".
TEST_F(ServerTest, PageRoutesSayWhatIsWrongWithAPage) {
  // No catalogue page is set, yet the file opens, because RawFile's constructor has already
  // written the magic and the page size.
  RawFile f;
  f.Typed(1, kTypeData, 0, 0, 40);
  f.Index(2, kIndexPrimary, 12, 0, true);
  f.Typed(3, kTypeHeap, 0, 0, 20);  // page 4 stays zero: never written
  // Asking for page 5 grows the file and so creates page 4 as zeros. Growing can move the pages,
  // so a reference from an earlier call must not be used after a later one.
  Page& odd = f.Typed(5, kTypeData, 0, 0, 20);
  odd[0] = 200;
  f.Write((work_ / "a.db").string());
  ASSERT_EQ(Open("a.db")["ok"], true);
  const std::pair<const char*, const char*> cases[] = {
      {"/api/btree?id=1&t=2", "page 1 is not an index page: its type byte 2 marks a data page"},
      {"/api/index-page?id=3&t=5", "page 3 is not an index page: its type byte 3 marks a heap page"},
      {"/api/btree?id=4&t=2",
       "page 4 is not an index page: its type byte 0 marks no page in use (a free or never-written page)"},
      {"/api/data-page?id=5", "page 5 is not a data page: its type byte 200 marks no kind of page"},
      {"/api/data-page?id=2", "page 2 is not a data page: its type byte 5 marks an index page"},
      {"/api/btree?id=9&t=2", "page 9 lies past the end of the file, which holds 5 pages"},
      {"/api/data-page?id=0", "page 0 names no page"},
  };
  for (const auto& [path, why] : cases) EXPECT_EQ(GetJson(path), json({{"e", why}})) << path;
  // The page that can be read still is.
  EXPECT_EQ(GetJson("/api/data-page?id=1")["id"], 1);
}

// Only a file that begins with a database header opens; any other is
// refused in the engine's words, and the database that was open stays so.
TEST_F(ServerTest, OpensOnlyDatabaseFiles) {
  const std::string db = WriteDb("a.db", 7);
  ASSERT_EQ(Open("a.db")["ok"], true);
  std::string long_text;
  while (long_text.size() < 100000) long_text += "a line of text, not a database\n";
  // Long enough for a header and with the right magic, but the page size field at offset 8 is
  // zero.
  std::string other_page_size(4096, '\0');
  other_page_size.replace(0, 4, "ORVL");
  // One byte short of the 4096-byte header. The magic and the page size are intact, so only the
  // length can cause the refusal.
  std::string header_cut = ReadFile(db).substr(0, 4095);
  const std::pair<const char*, std::string> cases[] = {
      {"a short text file", "notes: buy milk\nthen call the plumber back\n"},
      {"an empty file", ""},
      {"a long text file", long_text},
      {"a header cut short", header_cut},
      {"zeros", std::string(4096 + 16384, '\0')},
      {"another page size", other_page_size},
  };
  const json refused{{"e", "not an orvl database file"}, {"ok", false}};
  for (const auto& [why, bytes] : cases) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before Open reads it.
    std::ofstream((work_ / "x.txt").string(), std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(Open("x.txt"), refused) << why;
    EXPECT_EQ(GetJson("/api/stats")["f"], db) << why << ": the open database stays";
  }
  // A database whose other header fields are damaged is still one, to be
  // looked at.
  std::string damaged = ReadFile(db);
  // The field is little-endian, so this changes its low byte from 3 to 127, while the file has
  // three pages.
  damaged[16] = '\x7f';  // TablePage far past the end
  std::ofstream((work_ / "d.db").string(), std::ios::binary | std::ios::trunc) << damaged;
  EXPECT_EQ(Open("d.db")["ok"], true);
}

TEST_F(ServerTest, TableByNameIsExactAndTextIsEscaped) {
  WriteDb("a.db", 1, "A<b>&c");
  ASSERT_EQ(Open("a.db")["ok"], true);
  const httplib::Result r = Get("/api/tables");
  ASSERT_TRUE(r);
  // The name is stored with its raw characters and escaped only in the reply. With no literal < in
  // the body, a browser could not take the text for markup.
  EXPECT_NE(r->body.find("A\\u003cb\\u003e\\u0026c"), std::string::npos) << r->body;
  EXPECT_EQ(r->body.find('<'), std::string::npos);
  const json t = GetJson("/api/table/A%3Cb%3E%26c");
  EXPECT_EQ(t["name"], "A<b>&c");
  EXPECT_EQ(t["versions"][0]["indices"], "AAE=");  // Base64 of {0, 1}
  EXPECT_EQ(t["masterFields"][1]["typeName"], "int64");
  // Differs from the stored name only in the case of its first letter.
  EXPECT_EQ(GetJson("/api/table/a%3Cb%3E%26c"), json({{"e", "not found"}}));
}

TEST_F(ServerTest, DirectoryListing) {
  std::ofstream(work_ / "b.db") << "xyz";
  std::ofstream(work_ / "a.txt") << "";
  const json j = GetJson("/api/list-dir");
  EXPECT_EQ(j["p"], work_.string());
  EXPECT_EQ(j["pp"], work_.parent_path().string());
  EXPECT_EQ(j["d"], json::parse(R"([{"n":"sub","d":true,"s":4096}])")) << j;
  // b.db was written first, so a.txt in front shows that files are sorted by name. Directories are
  // listed apart, under d.
  EXPECT_EQ(j["f"][0]["n"], "a.txt");
  EXPECT_EQ(j["f"][1], json({{"n", "b.db"}, {"d", false}, {"s", 3}}));
  // A relative path starts from the working directory. The empty sub gives null for its files, not
  // an empty array.
  EXPECT_EQ(GetJson("/api/list-dir?path=sub")["f"], json(nullptr));
  // The root is its own parent, so a client that goes up from it stays there.
  EXPECT_EQ(GetJson("/api/list-dir?path=/")["pp"], "/");
  EXPECT_TRUE(GetJson("/api/list-dir?path=nothing-here").contains("err"));
}

TEST_F(ServerTest, StaticFilesStayInsideTheWorkingDirectory) {
  std::ofstream(work_ / "hello.txt") << "hello";
  std::ofstream(work_ / "sub" / "page.html") << "<p>";
  const fs::path outside = fs::path(dir_.Path("secret.txt"));
  std::ofstream(outside) << "secret";
  fs::create_symlink(outside, work_ / "out-link");
  // This link leads to the parent of the working directory, so out-dir/secret.txt reaches the
  // outside file without any dots in the path.
  fs::create_directory_symlink(fs::path(dir_.Path("")), work_ / "out-dir");
  fs::create_symlink(work_ / "hello.txt", work_ / "in-link");

  httplib::Result r = Get("/s/hello.txt");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello");
  r = Get("/s/sub/page.html");
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // Links are not refused as such: this one leads to a file inside the working directory and is
  // served.
  EXPECT_EQ(Get("/s/in-link")->body, "hello");

  // Covers plain and percent-encoded dots and slashes, absolute paths, links that lead outside,
  // directories and a missing file. The body is searched as well as the status, so an error reply
  // may not carry the file's text or repeat its name.
  for (const char* escape : {"/s/../secret.txt", "/s/%2e%2e/secret.txt", "/s/sub/../../secret.txt",
                             "/s/..%2fsecret.txt", "/s//etc/passwd", "/s/%2fetc/passwd", "/s/out-link",
                             "/s/out-dir/secret.txt", "/s/sub", "/s/", "/s/missing"}) {
    httplib::Result e = Client().Get(escape);
    ASSERT_TRUE(e) << escape;
    EXPECT_NE(e->status, 200) << escape;
    EXPECT_EQ(e->body.find("secret"), std::string::npos) << escape;
  }
}

TEST_F(ServerTest, AnOpenNeverMixesTwoDatabases) {
  // Both files hold data page 1 with one row; each catalogue names the
  // column differently, so a page decoded with the other's catalogue shows.
  const std::string a = WriteDb("a.db", 1, "a");
  {
    // b.db: the same pages with the column named Y and the value 99.
    std::ifstream in(a, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // In the schema the column is stored as a type byte 4, the name length 1 and the name, so x +
    // 2 is the position of the name itself.
    const std::size_t x = bytes.find("\x04\x01X");
    bytes[x + 2] = 'Y';
    // Skips the 4096-byte header to page 1, where the value starts at offset 61. It is big-endian,
    // so the last of its eight bytes turns 7 into 99.
    bytes[4096 + 61 + 7] = 99;
    std::ofstream((work_ / "b.db").string(), std::ios::binary) << bytes;
  }
  // A database has to be open before the readers start: they take rs[0] without a check, and the
  // reply given when none is open has no rs.
  ASSERT_EQ(Open("a.db")["ok"], true);
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0}, replies{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      httplib::Client c = Client();
      while (!done) {
        httplib::Result r = c.Get("/api/data-page?id=1");
        if (!r) continue;
        const json j = json::parse(r->body, nullptr, false);
        const std::string d = j["rs"][0]["decoded"];
        // Only the two matching pairs are allowed. X=99 or Y=7 would mean that the catalogue of
        // one file was used on a page of the other.
        if (d != "v1, _id=42, X=7" && d != "v1, _id=42, Y=99") ++mixed;
        ++replies;
      }
    });
  }
  for (int i = 0; i < 60; ++i) ASSERT_EQ(Open(i % 2 ? "a.db" : "b.db")["ok"], true);
  // The readers loop until this is set, so it has to come before the joins.
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(mixed, 0);
  // Requests without a reply are skipped in the loop, so without this check the test could pass
  // having compared nothing.
  EXPECT_GT(replies, 0);
}

TEST(JsonText, EscapesForHtmlAndRepairsBadUtf8) {
  // The text holds HTML characters, the separators U+2028 and U+2029, the byte FF, which is never
  // valid in UTF-8, and one valid three-byte character. FF becomes the replacement character EF BF
  // BD, while the valid character passes through unescaped.
  const std::string text = std::string("<a>&\xE2\x80\xA8\xE2\x80\xA9") + "\xFF" + "\xE4\xB8\xAD";
  EXPECT_EQ(DumpReply(Json{{"e", text}}), "{\"e\":\"\\u003ca\\u003e\\u0026\\u2028\\u2029\xEF\xBF\xBD\xE4\xB8\xAD\"}\n");
  // Whole numbers are written without a fraction, so 100.0 gives 100. The second value is 100 /
  // 16384, one byte of a page as a percentage, and keeps all its digits.
  EXPECT_EQ(DumpReply(Json::array({Number(100.0), Number(0.006103515625), Number(50.5)})),
            "[100,0.006103515625,50.5]\n");
  EXPECT_EQ(Base64({}), "");
  // Three of the four bytes fill one group of four characters; the last byte gives two characters
  // and two padding signs.
  EXPECT_EQ(Base64({0, 1, 2, 3}), "AAECAw==");
}

TEST(JsonText, ByteSizes) {
  // The unit is chosen before rounding: 1048575 is still below 1 MB, so it is shown in KB, where
  // 1023.999 rounds to 1024.0. KB has one decimal, MB and GB have two, and the last case does not
  // fit in 32 bits.
  const std::vector<std::pair<std::int64_t, std::string>> cases{
      {0, "0 B"},           {1023, "1023 B"},        {1024, "1.0 KB"},         {53248, "52.0 KB"},
      {1048575, "1024.0 KB"}, {1048576, "1.00 MB"}, {1073741824, "1.00 GB"}, {5368709120, "5.00 GB"}};
  for (const auto& [n, want] : cases) EXPECT_EQ(FormatBytes(n), want) << n;
}

}  // namespace
}  // namespace orvl::analyzer
