// Damaged and hostile files: every decoder operation must answer with none,
// an empty record or a shorter list, never crash, hang or allocate without
// bound. Each case is a small file image with one fault and its expectation.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "analyzer/catalogue.h"
#include "analyzer/chains.h"
#include "analyzer/data_page.h"
#include "analyzer/header_info.h"
#include "analyzer/index_page.h"
#include "raw_file.h"
#include "testutil/temp_dir.h"

namespace orvl::analyzer {
namespace {

using testing::PutBe32;
using testing::PutBe64;
using testing::PutLe16;
using testing::PutLe32;
using testing::RawFile;

// Runs every operation over the file, as a page-by-page visitor would.
void DecodeEverything(const std::string& path) {
  // Results are dropped on purpose: the point is that each call returns. The header image and
  // table list are read first because the later calls take them as input, damaged or not.
  const HeaderImage hdr = ReadHeaderImage(path);
  const std::vector<TInfo> tabs = ParseTables(path, hdr);
  ReadHdrInfo(path);
  const PagesResult map = ReadPages(path, hdr);
  ReadFreePages(path, hdr);
  // The range takes in page 0 and one page past the end: a file of 3 pages is visited from 0 to 4.
  for (PageId id = 0; id <= static_cast<PageId>(map.total) + 1; ++id) {
    ReadDataPage(path, tabs, id);
    // Each page is read as every index kind in turn, whatever its real type; 0 and 6 lie just
    // outside the kinds 1 to 5 that the short entry case uses.
    for (std::uint8_t it = 0; it <= 6; ++it) ReadIndexPage(path, id, it);
    ReadHeapChain(path, id);
    FindDPByPK(path, id, 1);
    // The largest 64-bit key, the opposite extreme to the 1 above.
    FindDPByPK(path, id, ~0ull);
  }
  // The largest page id: times 16384 its offset no longer fits in 32 bits.
  ReadIndexPage(path, 0xFFFFFFFFu, kIndexPrimary);
}

// A catalogue page 1 with one table record "t" at byte 20 whose schema area
// is `area` bytes.
Page& Catalogue(RawFile& f, std::uint16_t area) {
  f.SetTablePage(1);
  // The used size covers 20 bytes of page header, one 80-byte record and the schema area, which
  // therefore starts at byte 100.
  Page& p = f.Typed(1, kTypeCatalogue, 0, 0, 20 + 80 + area);
  p[20] = 't';
  PutLe16(&p[20 + 58], area);
  return p;
}

// One fault: build puts it into an empty image, and check states the exact answer expected once
// DecodeEverything has come through.
struct Case {
  const char* name;
  std::function<void(RawFile&)> build;
  // A length of 100 cuts inside the 4096-byte file header; 4096 + 8000 keeps the header and less
  // than half of page 1.
  std::size_t truncate;  // file size, SIZE_MAX for whole
  // An ASSERT in here leaves only this function, so the cases after it still run.
  std::function<void(const std::string&)> check;
};

TEST(DamagedFile, EveryOperationAnswersAndNothingCrashes) {
  const std::vector<Case> cases{
      {"file shorter than its header",
       [](RawFile&) {}, 100,
       [](const std::string& p) {
         // The first 100 bytes still hold the magic, so header information is given although no
         // page exists.
         EXPECT_EQ(ReadHdrInfo(p)->magic, std::string("ORVL"));
         EXPECT_EQ(ReadPages(p, ReadHeaderImage(p)).total, 0);
       }},
      {"page cut in the middle",
       [](RawFile& f) { f.Typed(1, kTypeData, 0, 0, 100); }, 4096 + 8000,
       [](const std::string& p) { EXPECT_FALSE(ReadDataPage(p, {}, 1)); }},
      {"row count far above the rows, zero-length row ends the walk",
       [](RawFile& f) {
         Page& d = f.Typed(1, kTypeData, 0, 0, 60);
         PutLe32(&d[20], 0xFFFFFFFFu);
         // Rows start at byte 40, each behind a 4-byte length. The 9 bytes fill 44 to 52, so the
         // next length is read at 53, where the zero ends the walk.
         PutLe32(&d[40], 9);  // one row of 9 bytes, then a zero prefix
         d[48] = 0;
       },
       SIZE_MAX,
       [](const std::string& p) {
         const auto dp = ReadDataPage(p, {}, 1);
         ASSERT_TRUE(dp);
         // The count is reported as stored, while the rows are those really found.
         EXPECT_EQ(dp->cn, 0xFFFFFFFFu);
         EXPECT_EQ(dp->rs.size(), 1u);
       }},
      {"row length past the page end",
       [](RawFile& f) {
         Page& d = f.Typed(1, kTypeData, 0, 0, 60);
         PutLe32(&d[20], 2);
         // The largest signed 32-bit value: added to an offset in such a type it would overflow,
         // so the bound has to hold without that sum.
         PutLe32(&d[40], 0x7FFFFFFFu);
       },
       SIZE_MAX, [](const std::string& p) { EXPECT_TRUE(ReadDataPage(p, {}, 1)->rs.empty()); }},
      {"index count huge with entry length 0 (read as 12)",
       [](RawFile& f) { f.Index(1, kIndexPrimary, 0, 0xFFFFFFFFu, true); }, SIZE_MAX,
       [](const std::string& p) { EXPECT_EQ(ReadIndexPage(p, 1, kIndexPrimary)->ents.size(), (16384u - 32) / 12); }},
      {"entry longer than the page",
       [](RawFile& f) { f.Index(1, kIndexBTree, 0xFFFF, 3, true); }, SIZE_MAX,
       [](const std::string& p) { EXPECT_TRUE(ReadIndexPage(p, 1, kIndexBTree)->ents.empty()); }},
      {"short entries of every kind",
       [](RawFile& f) { f.Index(1, kIndexString, 5, 100, false); }, SIZE_MAX,
       [](const std::string& p) {
         // A hundred entries of 5 bytes fit in the page, so all are listed even though 5 bytes
         // cannot hold an 8-byte key.
         for (std::uint8_t it = 1; it <= 5; ++it) EXPECT_EQ(ReadIndexPage(p, 1, it)->ents.size(), 100u) << int(it);
       }},
      {"catalogue page linked to itself",
       [](RawFile& f) {
         Catalogue(f, 256);
         // Byte 12 holds the link to the next page. The walk has to notice that page 1 was
         // visited, or "t" would be listed again and again.
         PutLe32(&f.At(1)[12], 1);
       },
       SIZE_MAX, [](const std::string& p) { EXPECT_EQ(ParseTables(p, ReadHeaderImage(p)).size(), 1u); }},
      {"catalogue UseSize beyond the page, schema area of 0",
       [](RawFile& f) {
         Page& c = Catalogue(f, 0);
         // The page, not this size, has to bound the walk: (16384 - 20) / 80 gives 204 records.
         PutLe32(&c[16], 0xFFFFFFFFu);
       },
       SIZE_MAX,
       [](const std::string& p) {
         // Records of 80 bytes each across the page; every one decodes.
         EXPECT_EQ(ParseTables(p, ReadHeaderImage(p)).size(), (16384u - 20) / 80);
       }},
      {"schema master count 255 with a name running past the page",
       [](RawFile& f) {
         Page& c = Catalogue(f, 0xFFFF);  // area larger than the page
         // From byte 100 the schema holds the active version, the column count, then for each
         // column a type, a name length and the name. The second name claims 200 bytes from byte
         // 109, which would end at 309, beyond the used size of 180 set below.
         c[100] = 1;
         c[101] = 255;
         c[102] = 4;
         c[103] = 3;
         c[104] = 'a', c[105] = 'b', c[106] = 'c';
         c[107] = 4;
         c[108] = 200;
         PutLe32(&c[16], 180);
         for (std::size_t i = 109; i < kPageSize; ++i) c[i] = 0;
         c[kPageSize - 2] = 4;
         c[kPageSize - 1] = 250;
       },
       SIZE_MAX,
       [](const std::string& p) {
         const auto tabs = ParseTables(p, ReadHeaderImage(p));
         ASSERT_EQ(tabs.size(), 1u);
         EXPECT_EQ(tabs[0].master_fields.at(0).name, "abc");
         EXPECT_LE(tabs[0].master_fields.size(), 255u);
       }},
      {"schema continuation linked to itself",
       [](RawFile& f) {
         Page& c = Catalogue(f, 16);
         c[100] = 1;
         c[101] = 200;  // masters that never end
         // The last six bytes of the 16-byte area carry the link to page 2. Page 2 ends its own 16
         // bytes with a link to itself, so the 200 promised columns could be sought there without
         // end.
         PutLe32(&c[100 + 10], 2);
         PutLe16(&c[100 + 14], 20);
         Page& o = f.Typed(2, kTypeSchemaOverflow, 0, 0, 36);
         o[20] = 4;
         o[21] = 1;
         o[22] = 'x';
         PutLe32(&o[20 + 10], 2);
         PutLe16(&o[20 + 14], 20);
       },
       SIZE_MAX,
       [](const std::string& p) {
         const auto tabs = ParseTables(p, ReadHeaderImage(p));
         ASSERT_EQ(tabs.size(), 1u);
       }},
      {"registry looping, with a field count of 200 and a live index",
       [](RawFile& f) {
         Page& c = Catalogue(f, 256);
         // The record's field at 64 names the registry page, here page 2, whose next link is page
         // 2 again. The index must still be listed once.
         PutLe32(&c[20 + 64], 2);
         Page& r = f.Typed(2, kTypeRegistry, 0, 2, 80);
         r[20] = 'i';
         r[20 + 24] = kIndexPrimary;
         r[20 + 25] = 200;
         PutLe32(&r[20 + 44], 3);
         f.Index(3, kIndexPrimary, 12, 0, true);
       },
       SIZE_MAX,
       [](const std::string& p) {
         const auto tabs = ParseTables(p, ReadHeaderImage(p));
         ASSERT_EQ(tabs.size(), 1u);
         ASSERT_EQ(tabs[0].idxs.size(), 1u);
         // The entry claims 200 fields, but the list is held to 16.
         EXPECT_EQ(tabs[0].idxs[0].flds.size(), 16u);
       }},
      {"free list looping back, and one link past the file",
       [](RawFile& f) {
         // Free pages are linked by a big-endian page id in their first 4 bytes. The list runs 2,
         // 3, 2 and has to stop at the repeat.
         f.SetFreeStart(2);
         f.At(4);
         PutBe32(&f.At(2)[0], 3);
         PutBe32(&f.At(3)[0], 2);
       },
       SIZE_MAX,
       [](const std::string& p) {
         EXPECT_EQ(ReadFreePages(p, ReadHeaderImage(p)).pages, (std::vector<PageId>{2, 3}));
       }},
      {"free list leading out of the file",
       [](RawFile& f) {
         f.SetFreeStart(2);
         PutBe32(&f.At(2)[0], 0xFFFFFFF0u);
       },
       SIZE_MAX,
       [](const std::string& p) {
         // The id outside the file is itself listed; the walk ends there because that page has no
         // link to read.
         EXPECT_EQ(ReadFreePages(p, ReadHeaderImage(p)).pages, (std::vector<PageId>{2, 0xFFFFFFF0u}));
       }},
      {"heap chain looping",
       [](RawFile& f) {
         // Previous and next links form a ring, 1 to 2 to 3 to 1, and each page must be counted
         // once.
         f.Typed(1, kTypeHeap, 3, 2, 20);
         f.Typed(2, kTypeHeap, 1, 3, 20);
         f.Typed(3, kTypeHeap, 2, 1, 20);
       },
       SIZE_MAX, [](const std::string& p) { EXPECT_EQ(ReadHeapChain(p, 1).total, 3); }},
      {"primary tree whose internal nodes point at each other",
       [](RawFile& f) {
         // Entries start at byte 32 with an 8-byte key and a 4-byte page id, both big-endian. Page
         // 1 leads to page 2 and page 2 back to 1, so a descent never meets a leaf and must give
         // up with 0.
         Page& a = f.Index(1, kIndexPrimary, 12, 1, false);
         PutBe64(&a[32], 0);
         PutBe32(&a[40], 2);
         Page& b = f.Index(2, kIndexPrimary, 12, 1, false);
         PutBe32(&b[40], 1);
       },
       SIZE_MAX, [](const std::string& p) { EXPECT_EQ(FindDPByPK(p, 1, 5), 0u); }},
      {"primary tree with an internal count past its page",
       [](RawFile& f) { f.Index(1, kIndexPrimary, 12, 0xFFFFFFFFu, false); }, SIZE_MAX,
       [](const std::string& p) { EXPECT_EQ(FindDPByPK(p, 1, ~0ull), 0u); }},
  };
  orvl::testutil::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawFile f;
    c.build(f);
    // The path is the same for each case, so a case must be checked before the next one is
    // written.
    const std::string path = dir.Path("damaged.db");
    f.Write(path, c.truncate);
    DecodeEverything(path);
    c.check(path);
  }
}

TEST(DamagedFile, PrimaryLookupFollowsEntryZeroForSmallKeys) {
  RawFile f;
  // The root sends keys from 10 on to page 2 and keys from 20 on to page 3. Key 5 is below both
  // and still has to reach page 2, where the leaf maps it to 77.
  Page& root = f.Index(1, kIndexPrimary, 12, 2, false);
  PutBe64(&root[32], 10);
  PutBe32(&root[40], 2);
  PutBe64(&root[44], 20);
  PutBe32(&root[52], 3);
  Page& left = f.Index(2, kIndexPrimary, 12, 1, true);
  PutBe64(&left[32], 5);
  PutBe32(&left[40], 77);
  Page& right = f.Index(3, kIndexPrimary, 12, 1, true);
  // A key above 32 bits. Cut to its low half it would be 1, go down to page 2 and be missed.
  PutBe64(&right[32], (1ull << 40) + 1);
  PutBe32(&right[40], 88);
  orvl::testutil::TempDir dir;
  const std::string path = dir.Path("tree.db");
  f.Write(path);
  EXPECT_EQ(FindDPByPK(path, 1, 5), 77u);  // below every separator: entry 0
  EXPECT_EQ(FindDPByPK(path, 1, (1ull << 40) + 1), 88u);
  // Key 6 takes the same way as 5, but the leaf holds no such key.
  EXPECT_EQ(FindDPByPK(path, 1, 6), 0u);
  EXPECT_EQ(FindDPByPK(path, 4, 5), 0u);  // no such page
}

}  // namespace
}  // namespace orvl::analyzer

namespace orvl::analyzer {
namespace {

// Schema bytes that end inside a column's name: the column is not taken and
// nothing past the bytes is read (each case sits in a buffer of exactly its
// size, so a read past it is caught).
TEST(DamagedFile, SchemaNameLengthPastTheEndIsNotRead) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::size_t masters;
    const char* why;
  };
  // The bytes are version, column count, then type, name length and name. In the third case "abc"
  // is whole, while the next name claims 200 bytes with only 2 left, so one column is taken.
  const std::vector<Case> cases{
      {{1, 1, 4, 255}, 0, "a 255-byte name and no name bytes"},
      {{1, 1, 4, 5, 'a', 'b'}, 0, "a name cut short"},
      {{1, 2, 4, 3, 'a', 'b', 'c', 4, 200, 'x', 'y'}, 1, "the second name cut short"},
      {{1, 2, 4, 3, 'a', 'b', 'c', 4}, 1, "the second column without its length"},
  };
  for (const Case& c : cases) {
    // A vector may own spare capacity, which could hide a read past the end; this array has none.
    const auto heap = std::make_unique<std::uint8_t[]>(c.bytes.size());
    std::copy(c.bytes.begin(), c.bytes.end(), heap.get());
    const SchemaFields s = ParseSchemaFields(ByteSpan(heap.get(), c.bytes.size()));
    EXPECT_EQ(s.master_fields.size(), c.masters) << c.why;
    // The versions come after the columns, so bytes that end among the columns can give none.
    EXPECT_TRUE(s.versions.empty()) << c.why;
    if (c.masters > 0) {
      EXPECT_EQ(s.master_fields[0].name, "abc") << c.why;
    }
  }
}

}  // namespace
}  // namespace orvl::analyzer
