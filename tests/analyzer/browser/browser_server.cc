// The analyzer's server over a database file made here, for the browser test
// of the viewer page. It makes, in the directory given as its argument:
//   shop.db              a table whose name, column names and values hold
//                        markup, a primary tree deep enough for internal
//                        nodes, a secondary tree, a heap page and free pages;
//   back\slash<i>.db     the same bytes under a name with a backslash;
//   broken.db            the same with the first child of the primary
//                        tree's root wiped, a tree node lost to damage;
//   notes.txt            a short text file, which is no database;
//   huge.db              (with --huge) a sparse file of a million pages.
// Then it serves that directory on a loopback port of its own, prints
// "port N" and runs until its standard input closes.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

#include <httplib.h>

#include "analyzer/http_setup.h"
#include "analyzer/server.h"
#include "../engine_fixture.h"

namespace {

namespace fs = std::filesystem;
using orvl::analyzer::testing::EngineDb;
using orvl::types::FieldInfo;
using orvl::types::FieldValue;

constexpr std::uint64_t kRows = 3000;  // more than one primary leaf holds

// Makes shop.db at `path`; returns the page id of its primary tree's root.
orvl::page::PageId MakeShop(const std::string& path) {
  EngineDb db(path);
  orvl::core::Table* t = db.Create("<b>Goods</b> & \"Co\"", {FieldInfo{orvl::types::kInt64, "_id"},
                                                              FieldInfo{orvl::types::kBytes32, "<i>Name</i>"},
                                                              FieldInfo{orvl::types::kInt64, "Qty"}});
  orvl::core::IndexMeta& pk = db.Index(t, "pk", orvl::page::IndexType::kPrimary, {0});
  orvl::core::IndexMeta& qty = db.Index(t, "qty<idx>", orvl::page::IndexType::kBTree, {2});
  for (std::uint64_t id = 1; id <= kRows; ++id) {
    const std::string name = id == 1 ? "<img src=x onerror=__xss=1>" : "item" + std::to_string(id);
    const orvl::util::Bytes row = t->SerializeRow(std::vector<FieldValue>{
        {"_id", id}, {"<i>Name</i>", orvl::util::ToBytes(name)}, {"Qty", id * 10}});
    db.Insert(pk, {}, id, row, 8);
    db.Insert(qty, orvl::util::U64ToBE(id * 10), id, {}, 8);
  }
  std::vector<orvl::page::PageId> spare;
  for (int i = 0; i < 3; ++i) {
    const orvl::page::PageId id = db.handle()->NewPage();
    orvl::page::PageRef blank = db.handle()->PinNew(id);  // all zero bytes
    (void)blank.Release();
    spare.push_back(id);
  }
  db.Commit();
  for (orvl::page::PageId id : spare) db.handle()->FreePage(id);
  db.Commit();
  return pk.entry_page;
}

// A copy of `from` at `to` whose first child of internal node `root` is all
// zero bytes.
void WipeFirstChild(const std::string& from, const std::string& to, orvl::page::PageId root) {
  std::ifstream in(from, std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)), {});
  const std::size_t node = 4096 + (root - 1) * std::size_t{16384};
  const std::size_t entry_len = orvl::util::LoadU16LE(orvl::util::ToBytes(file.substr(node + 22, 2)), 0);
  const orvl::util::Bytes last4 = orvl::util::ToBytes(file.substr(node + 32 + entry_len - 4, 4));
  const orvl::page::PageId child = orvl::util::LoadU32BE(last4, 0);
  std::fill_n(file.begin() + static_cast<std::ptrdiff_t>(4096 + (child - 1) * std::size_t{16384}), 16384, '\0');
  std::ofstream(to, std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: browser_server DIR [--huge]\n";
    return 2;
  }
  const fs::path dir = argv[1];
  const std::string shop = (dir / "shop.db").string();
  const orvl::page::PageId root = MakeShop(shop);
  fs::copy_file(shop, dir / "back\\slash<i>.db", fs::copy_options::overwrite_existing);
  WipeFirstChild(shop, (dir / "broken.db").string(), root);
  std::ofstream((dir / "notes.txt").string()) << "notes: buy milk\nthen call the plumber back\n";
  if (argc > 2 && std::string(argv[2]) == "--huge") {
    // The header and the page count alone: every page reads as zero bytes.
    std::ifstream in(shop, std::ios::binary);
    std::string header(4096, '\0');
    in.read(header.data(), static_cast<std::streamsize>(header.size()));
    std::ofstream((dir / "huge.db").string(), std::ios::binary).write(header.data(), 4096);
    fs::resize_file(dir / "huge.db", 4096 + 1'000'000ull * 16384);
  }

  httplib::Server server;
  orvl::analyzer::ConfigureServer(server);
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::cerr << "cannot listen\n";
    return 1;
  }
  orvl::analyzer::Analyzer analyzer(dir, port);
  analyzer.Register(server);
  std::thread stop([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    server.stop();
  });
  std::cout << "port " << port << std::endl;
  server.listen_after_bind();
  stop.join();
  return 0;
}
