// What one request may cost over a crafted file: texts that a few bytes can
// repeat thousands of times stay within the reply's budget, and once it has
// refused one piece it refuses every later one, however short; walks that
// damaged links send over the same pages stop after a few times the file's
// pages, and the page map comes in pieces of a bounded size.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "analyzer/catalogue.h"
#include "analyzer/chains.h"
#include "analyzer/data_page.h"
#include "analyzer/json_out.h"
#include "raw_file.h"
#include "testutil/temp_dir.h"

namespace orvl::analyzer {
namespace {

using testing::PutBe64;
using testing::PutLe16;
using testing::PutLe32;
using testing::RawFile;

constexpr std::size_t kMiB = 1 << 20;
// The budget of a small file's reply.
constexpr std::size_t kSmallFileBudget = 4 * kMiB;

std::size_t TextBytes(const std::vector<TInfo>& tabs) {
  std::size_t n = 0;
  for (const TInfo& t : tabs) {
    n += t.name.size();
    for (const MFInfo& f : t.master_fields) n += f.name.size();
    for (const VInfo& v : t.versions) {
      for (const std::string& f : v.fields) n += f.size();
    }
  }
  return n;
}

// Schema bytes at `at` of `page` that repeat one 255-byte column name as
// often as the page allows: versions of 255 positions, all naming it.
void RepeatingSchema(Page& page, std::size_t at) {
  page[at] = 1;        // active version
  page[at + 1] = 1;    // one master column
  page[at + 2] = 0x0B;  // of a type without a size
  page[at + 3] = 255;
  std::fill(page.begin() + static_cast<std::ptrdiff_t>(at + 4), page.begin() + static_cast<std::ptrdiff_t>(at + 259), 'N');
  std::size_t pos = at + 259;
  page[pos++] = 255;  // versions
  for (int v = 1; pos + 257 <= kPageSize; ++v, pos += 257) {
    page[pos] = static_cast<std::uint8_t>(v);
    page[pos + 1] = 255;  // positions, all 0
  }
}

TEST(BoundedCost, CatalogueTextsStayWithinTheBudget) {
  orvl::testutil::TempDir dir;
  RawFile f;
  constexpr PageId kPages = 16;
  f.SetTablePage(1);
  for (PageId id = 1; id <= kPages; ++id) {
    Page& c = f.Typed(id, kTypeCatalogue, 0, id < kPages ? id + 1 : 0, 20 + 80);
    c[20] = 't';
    c[21] = static_cast<std::uint8_t>('a' + id);
    PutLe16(&c[20 + 58], 0);  // no sound schema area: the parse reads on to the page end
    RepeatingSchema(c, 100);
  }
  const std::string path = dir.Path("crafted.db");
  f.Write(path);
  const auto size = std::filesystem::file_size(path);

  const std::vector<TInfo> tabs = ParseTables(path, f.hdr);
  ASSERT_FALSE(tabs.empty());
  // Unbounded, each page would name the column 15,000 times: 60 MiB.
  EXPECT_LE(TextBytes(tabs), kSmallFileBudget);
  EXPECT_LE(DumpReply(ToJson(tabs)).size(), 2 * kSmallFileBudget);
  EXPECT_GT(TextBytes(tabs), kSmallFileBudget / 2) << "the budget is used, not refused whole";
  EXPECT_EQ(tabs[0].master_fields.at(0).name, std::string(255, 'N'));
  EXPECT_GT(size, 0u);
}

TEST(BoundedCost, RowTextsStayWithinTheBudget) {
  orvl::testutil::TempDir dir;
  RawFile f;
  f.SetTablePage(1);
  Page& c = f.Typed(1, kTypeCatalogue, 0, 0, 20 + 80 + 600);
  c[20] = 't';
  PutLe16(&c[20 + 58], 600);
  // One column without a size and a 255-byte name; version 1 names it 255
  // times, so each row shows it 255 times while it takes no row bytes.
  c[100] = 1, c[101] = 1, c[102] = 0x0B, c[103] = 255;
  std::fill(c.begin() + 104, c.begin() + 359, 'N');
  c[359] = 1, c[360] = 1, c[361] = 255;  // one version: 1 with 255 positions of 0
  const std::size_t kRowLen = 10;  // row id, version byte, one byte
  const std::uint32_t rows = static_cast<std::uint32_t>((kPageSize - 40) / (4 + kRowLen));
  Page& d = f.Typed(2, kTypeData, 0, 0, static_cast<std::uint32_t>(40 + rows * (4 + kRowLen)));
  PutLe32(&d[20], rows);
  for (std::uint32_t i = 0; i < rows; ++i) {
    const std::size_t at = 40 + i * (4 + kRowLen);
    PutLe32(&d[at], kRowLen);
    PutBe64(&d[at + 4], i + 1);
    d[at + 12] = 1;
  }
  const std::string path = dir.Path("crafted.db");
  f.Write(path);

  const std::vector<TInfo> tabs = ParseTables(path, f.hdr);
  ASSERT_EQ(tabs.size(), 1u);
  const std::optional<DP> dp = ReadDataPage(path, tabs, 2);
  ASSERT_TRUE(dp);
  ASSERT_EQ(dp->rs.size(), rows);
  std::size_t text = 0;
  for (const DR& r : dp->rs) text += r.decoded.size();
  // Unbounded: 67 KB a row, 77 MiB for the page.
  EXPECT_LE(text, kSmallFileBudget + rows * 4);
  EXPECT_EQ(dp->rs[0].decoded.substr(0, 8), "v1, " + std::string(4, 'N'));
  EXPECT_EQ(dp->rs.back().decoded, "v1") << "past the budget a row shows its version alone";
}

// A budget that has refused one text refuses every later one, though what
// is left would hold it: a list is cut at one place, not at the long texts
// only, and a row past the cut shows its version alone.
TEST(BoundedCost, AfterOneRefusalEveryLaterTextIsRefused) {
  const std::string long_name(200, 'L');
  // Columns "LLL...L" and "s", both of one byte; version 1 holds both, the
  // long one first, version 2 the short one alone.
  TInfo t;
  t.master_fields = {{long_name, 1, "INT8", 1, false}, {"s", 1, "INT8", 1, false}};
  t.versions = {{1, {long_name, "s"}, {0, 1}}, {2, {"s"}, {1}}};
  const std::vector<TInfo> tabs = {t};
  const std::vector<std::uint8_t> v1_row = {1, 5, 7}, v2_row = {2, 7};
  const auto row = [&](const std::vector<std::uint8_t>& r) {
    return [&tabs, &r](TextBudget* b) { return DecodeRowData(tabs, r, r[0], &tabs[0], b); };
  };
  // Schema bytes: active version 1, the named one-byte columns, and
  // `versions` versions that each hold them all; what the parse lists, as
  // "names|version:names ...".
  const auto schema = [](std::vector<std::string> names, std::uint8_t versions) {
    std::vector<std::uint8_t> b = {1, static_cast<std::uint8_t>(names.size())};
    for (const std::string& n : names) {
      b.push_back(1);
      b.push_back(static_cast<std::uint8_t>(n.size()));
      b.insert(b.end(), n.begin(), n.end());
    }
    b.push_back(versions);
    for (std::uint8_t v = 1; v <= versions; ++v) {
      b.push_back(v);
      b.push_back(static_cast<std::uint8_t>(names.size()));
      for (std::size_t i = 0; i < names.size(); ++i) b.push_back(static_cast<std::uint8_t>(i));
    }
    return [b](TextBudget* budget) {
      const SchemaFields parsed = ParseSchemaFields(b, budget);
      std::string listed;
      for (const MFInfo& f : parsed.master_fields) listed += f.name + ";";
      listed += "|";
      for (const VInfo& v : parsed.versions) {
        listed += std::to_string(v.ver) + ":";
        for (const std::string& f : v.fields) listed += f + ";";
      }
      return listed;
    };
  };
  using Step = std::function<std::string(TextBudget*)>;
  const struct {
    const char* why;
    std::size_t budget;
    std::vector<std::pair<Step, std::string>> steps;  // each decode in turn, and the text it must give
  } cases[] = {
      {"rows: a short row, a long column refused, then the short row again", 100,
       {{row(v2_row), "v2, s=7"}, {row(v1_row), "v1"}, {row(v2_row), "v2"}}},
      {"schemas: a long name refused, then a schema of a short one", 2 * kItemCost + 100,
       {{schema({"a"}, 1), "a;|1:a;"}, {schema({long_name, "b"}, 1), "|"}, {schema({"c"}, 1), "|"}}},
      {"a version's name refused: no later version is listed", kItemCost + 10,
       {{schema({"a"}, 2), "a;|"}, {schema({"c"}, 1), "|"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TextBudget budget(c.budget);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(c.steps[i].first(&budget), c.steps[i].second) << "decode " << i;
    }
  }
}

TEST(BoundedCost, ReadsStayWithinAFewTimesThePages) {
  orvl::testutil::TempDir dir;
  RawFile f;
  // 204 tables on one catalogue page share one registry chain through pages
  // 2 to 63; only its last page lists an index, on page 64. Each table's walk
  // reads 63 pages, 12,852 for the catalogue: far more than the file holds.
  constexpr PageId kLastRegistry = 63, kEntry = 64;
  f.SetTablePage(1);
  Page& c = f.Typed(1, kTypeCatalogue, 0, 0, kPageSize);
  const std::size_t tables = (kPageSize - 20) / 80;
  for (std::size_t i = 0; i < tables; ++i) {
    c[20 + i * 80] = 't';
    PutLe32(&c[20 + i * 80 + 64], 2);
  }
  for (PageId id = 2; id <= kLastRegistry; ++id) f.Typed(id, kTypeRegistry, 0, id < kLastRegistry ? id + 1 : 0, 20);
  Page& last = f.At(kLastRegistry);
  PutLe32(&last[16], 80);
  last[20] = 'i';
  last[20 + 24] = kIndexPrimary;
  PutLe32(&last[20 + 44], kEntry);
  f.Index(kEntry, kIndexPrimary, 12, 0, true);
  const std::string path = dir.Path("crafted.db");
  f.Write(path);

  const std::vector<TInfo> tabs = ParseTables(path, f.hdr);
  ASSERT_EQ(tabs.size(), tables);
  std::size_t reached = 0;
  for (const TInfo& t : tabs) reached += t.idxs.size();
  EXPECT_GE(reached, 1u) << "the first walks are whole";
  // At most four times the pages, and a few more: 320 reads, 5 whole walks.
  EXPECT_LE(reached, (4 * kEntry + 64) / kLastRegistry);
}

TEST(BoundedCost, PageMapComesInBoundedPieces) {
  orvl::testutil::TempDir dir;
  RawFile f;
  f.Typed(1, kTypeData, 0, 0, 8192);
  f.SetFreeStart(kPagesPerReply + 2);  // a free page in the second piece
  const std::string path = dir.Path("sparse.db");
  f.Write(path);
  const std::uint64_t pages = 2 * static_cast<std::uint64_t>(kPagesPerReply) + 5;
  std::filesystem::resize_file(path, kFileHeaderSize + pages * kPageSize);

  std::uint64_t listed = 0, free = 0;
  PageId from = 1;
  for (int piece = 0; piece < 3; ++piece) {
    const PagesResult map = ReadPages(path, f.hdr, from);
    ASSERT_FALSE(map.pages.empty());
    EXPECT_EQ(map.pages.front().id, from);
    EXPECT_EQ(map.total, static_cast<int>(map.pages.size()));
    EXPECT_LE(map.pages.size(), kPagesPerReply);
    EXPECT_LE(DumpReply(ToJson(map)).size(), 4 * kMiB);
    listed += map.pages.size();
    free += static_cast<std::uint64_t>(map.counts.at("free"));
    if (piece == 1) {
      EXPECT_EQ(map.pages[1].type, 0) << "on the free list";
    }
    EXPECT_EQ(map.next, piece < 2 ? from + kPagesPerReply : 0u);
    from = map.next;
  }
  EXPECT_EQ(listed, pages);
  EXPECT_EQ(free, pages - 1);
  EXPECT_EQ(ReadPages(path, f.hdr, static_cast<PageId>(pages + 1)).total, 0) << "a piece past the end";
}

}  // namespace
}  // namespace orvl::analyzer
