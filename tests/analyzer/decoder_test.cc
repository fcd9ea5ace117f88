// The decoder over a real database file that the engine writes: header,
// catalogue with schema versions and an overflowing schema, data pages with
// rows decoded by version, the primary and secondary trees, time and compose
// chain pages, heap chain, free list, page map and the row id lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>

#include "DB/core/index/primary_handler.h"
#include "analyzer/catalogue.h"
#include "analyzer/chains.h"
#include "analyzer/data_page.h"
#include "analyzer/header_info.h"
#include "analyzer/index_page.h"
#include "engine_fixture.h"
#include "raw_file.h"

namespace orvl::analyzer {
namespace {

using testing::EngineDb;
using testing::RawFile;

constexpr std::uint64_t kUsers = 1500;      // enough for an internal node in every tree
constexpr std::uint64_t kLateUsers = 10;    // rows of the third version
constexpr std::uint64_t kDeletedPk = 2;

// Seven tags, "t0" to "t6", are shared by the 1510 users, so the string tree holds long runs of
// equal keys. Row 1501 gets "t3", since 1501 = 7 * 214 + 3.
std::string TagOf(std::uint64_t pk) { return "t" + std::to_string(pk % 7); }
// Ages run from 10 to 99 and repeat after 90 rows: row 1 is 11, row 1501 is 71 (1501 % 90 = 61,
// plus 10).
std::uint64_t AgeOf(std::uint64_t pk) { return pk % 90 + 10; }

// Zero bytes fill `s` up to `width`; a longer text would be cut to it. The string index takes its
// key at the full width of the column, so "t3" becomes 16 bytes.
util::Bytes Padded(std::string_view s, std::size_t width) {
  util::Bytes b = util::ToBytes(s);
  b.resize(width, 0);
  return b;
}

// What the fixture wrote, for the tests to compare with.
struct Written {
  std::string path;
  core::HeaderPage header;
  core::TableInfo users, events, wide;
  PageId pk_root = 0, age_root = 0, tag_root = 0, ts_first = 0, grp_first = 0;
  std::set<PageId> freed;
  // A multimap, because 1510 rows share 90 ages. The row deleted later stays in it, as its entry
  // stays in the age tree.
  std::multimap<std::uint64_t, std::uint64_t> age_to_pk;
};

// One database serves the whole suite, as the 1500 inserts need not be repeated per test. The
// tests treat the file and the parsed tables as read-only; one that changed them would affect
// those that run after it.
class DecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new orvl::testutil::TempDir();
    w_ = new Written();
    w_->path = dir_->Path("fixture.db");
    EngineDb db(w_->path);
    using types::FieldInfo;
    // The order here fixes the column positions used below: Age is 2 and Tag is 3 in the index
    // definitions and in the version lists.
    core::Table* users = db.Create("users", {FieldInfo{types::kInt64, "_id"}, FieldInfo{types::kBytes32, "Name"},
                                             FieldInfo{types::kInt64, "Age"}, FieldInfo{types::kBytes16, "Tag"}});
    core::IndexMeta& pk = db.Index(users, "pk", page::IndexType::kPrimary, {0});
    core::IndexMeta& age = db.Index(users, "age_idx", page::IndexType::kBTree, {2});
    core::IndexMeta& tag = db.Index(users, "tag_idx", page::IndexType::kString, {3});
    // The row bytes go in with the primary entry; the two secondary trees get a key and the row id
    // with no row. `late` must match the schema in force at the time of the call: Name before the
    // drop, Level after the add.
    auto insert_user = [&](std::uint64_t id, bool late) {
      std::vector<types::FieldValue> v{{"_id", id}, {"Age", AgeOf(id)}, {"Tag", util::ToBytes(TagOf(id))}};
      if (late) {
        // The value is the negated row id, -1501 to -1510, which fits 16 bits and shows whether
        // the sign survives decoding.
        v.push_back({"Level", static_cast<std::int16_t>(-static_cast<int>(id))});
      } else {
        v.push_back({"Name", util::ToBytes("user" + std::to_string(id))});
      }
      const util::Bytes row = users->SerializeRow(v);
      db.Insert(pk, {}, id, row, 8);
      db.Insert(age, util::U64ToBE(AgeOf(id)), id, {}, 8);
      db.Insert(tag, Padded(TagOf(id), 16), id, {}, 16);
      w_->age_to_pk.emplace(AgeOf(id), id);
    };
    for (std::uint64_t id = 1; id <= kUsers; ++id) insert_user(id, false);
    // Deleting the second row leaves a gap in the middle of a data page, which the tests use to
    // check that positions are kept. It goes through the primary tree alone, so the secondary
    // entries of row 2 remain.
    ASSERT_TRUE(index::PrimaryHandler().DeleteByPK(db.handle(), &pk.entry_page, kDeletedPk).ok());
    // Two separate changes give two versions: version 2 lacks Name, version 3 adds Level at
    // position 4. The first 1500 rows keep the version 1 layout and the ten late ones are written
    // under version 3.
    ASSERT_TRUE(users->DropField("Name").ok());
    ASSERT_TRUE(users->AddField({types::kInt16, "Level"}).ok());
    for (std::uint64_t id = kUsers + 1; id <= kUsers + kLateUsers; ++id) insert_user(id, true);

    // A dropped table between two live ones: its record is skipped by size.
    db.Create("tmp", {FieldInfo{types::kInt64, "_id"}});
    ASSERT_TRUE(db.catalogue().Drop("tmp").ok());

    core::Table* events = db.Create("events", {FieldInfo{types::kInt64, "_ts"}, FieldInfo{types::kInt32, "Val"},
                                               FieldInfo{types::kInt64, "Grp"}});
    core::IndexMeta& ts = db.Index(events, "ts_idx", page::IndexType::kTime, {0});
    core::IndexMeta& grp = db.Index(events, "grp_idx", page::IndexType::kCompose, {2});
    for (std::uint64_t i = 1; i <= 20; ++i) {
      // Stamps run from 1010 to 1200 in steps of 10 and differ from the row ids 1 to 20, so a
      // mix-up of key and row id shows in the results.
      const std::uint64_t stamp = 1000 + i * 10;
      const util::Bytes row = events->SerializeRow(std::vector<types::FieldValue>{
          {"_ts", stamp}, {"Val", static_cast<std::int32_t>(i) * -3}, {"Grp", i % 3}});
      db.Insert(ts, util::U64ToBE(stamp), i, row, 8);
      db.Insert(grp, util::U64ToBE(i % 3), i, {}, 8);
    }

    // Enough columns added one by one for the schema to go on to an
    // overflow page.
    core::Table* wide = db.Create("wide", {FieldInfo{types::kInt64, "_id"}, FieldInfo{types::kInt8, "a"}});
    // Fourteen additions to two columns give 16 master columns, the last named "column23", and 15
    // versions.
    for (int i = 0; i < 14; ++i) {
      ASSERT_TRUE(wide->AddField({types::kDynamic, "column" + std::to_string(10 + i)}).ok());
    }

    for (int i = 0; i < 3; ++i) {
      const PageId id = db.handle()->NewPage();
      page::PageRef blank = db.handle()->PinNew(id);  // all zero bytes
      ASSERT_TRUE(blank.Release().ok());
      w_->freed.insert(id);
    }
    // The pages are committed while in use, then freed and committed again, so that the free list
    // in the file holds pages that had been allocated before.
    db.Commit();
    for (PageId id : w_->freed) db.handle()->FreePage(id);
    db.Commit();

    // Copied after the last commit so that it agrees with the file. The entry pages are also read
    // here and not at creation, because the work on a tree can give it a new root.
    w_->header = db.header();
    w_->users = users->info();
    w_->events = events->info();
    w_->wide = wide->info();
    w_->pk_root = pk.entry_page;
    w_->age_root = age.entry_page;
    w_->tag_root = tag.entry_page;
    w_->ts_first = ts.entry_page;
    w_->grp_first = grp.entry_page;
    // The decoder goes by the path and not through the engine, so this has to follow the last
    // commit.
    tabs_ = new std::vector<TInfo>(ParseTables(w_->path, ReadHeaderImage(w_->path)));
  }

  static void TearDownTestSuite() {
    delete tabs_;
    delete w_;
    delete dir_;
  }

  // An unknown name records a failure and yields an empty table, so the caller still has a valid
  // reference and the test goes on to report its other mismatches.
  static const TInfo& Table(std::string_view name) {
    for (const TInfo& t : *tabs_) {
      if (t.name == name) return t;
    }
    ADD_FAILURE() << "no table " << name;
    static const TInfo none;
    return none;
  }

  // The leaves of a tree from its leftmost one, following NextPage. String
  // nodes show no child page, so their descent reads them as BTree nodes.
  static std::vector<IP> Leaves(PageId root, std::uint8_t it) {
    const std::uint8_t nav = it == kIndexString ? kIndexBTree : it;
    // Goes down by the first child until a leaf. An internal node without entries makes at(0)
    // throw, which fails the test.
    std::optional<IP> node = ReadIndexPage(w_->path, root, nav);
    while (node && !node->lf) node = ReadIndexPage(w_->path, node->ents.at(0).p, nav);
    // The descent may have read the leaf as another type, so it is read once more under the type
    // asked for; otherwise string keys would come out decoded as numbers.
    if (node) node = ReadIndexPage(w_->path, node->id, it);
    std::vector<IP> out;
    // Ends at a leaf whose next page is 0, or at the first page that cannot be read as this type;
    // a shortened result then shows up in the callers' entry counts.
    while (node) {
      out.push_back(*node);
      if (node->nx == 0) break;
      node = ReadIndexPage(w_->path, node->nx, it);
    }
    return out;
  }

  static orvl::testutil::TempDir* dir_;
  static Written* w_;
  static std::vector<TInfo>* tabs_;
};

orvl::testutil::TempDir* DecoderTest::dir_ = nullptr;
Written* DecoderTest::w_ = nullptr;
std::vector<TInfo>* DecoderTest::tabs_ = nullptr;

TEST_F(DecoderTest, HeaderShowsTheFieldsTheEngineWrote) {
  const std::optional<HdrInfo> h = ReadHdrInfo(w_->path);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->magic, "ORVL");
  EXPECT_EQ(h->version, 1u);
  EXPECT_EQ(h->page_size, 16384u);
  EXPECT_EQ(h->next_free, w_->header.next_free_page);
  EXPECT_EQ(h->table_page, w_->header.table_page);
  EXPECT_EQ(h->table_count, w_->header.table_count);
  EXPECT_EQ(h->free_start, w_->header.free_page_start);
  EXPECT_EQ(h->free_count, w_->header.free_page_count);
  EXPECT_EQ(h->comment, "orvl");
  EXPECT_EQ(h->create_time, FormatLocalTime(w_->header.create_time));
  // "YYYY-MM-DD HH:MM:SS" is 10 + 1 + 8 = 19 characters.
  EXPECT_EQ(h->create_time.size(), 19u);
  // A file that cannot be opened gives an empty result, not an exception.
  EXPECT_FALSE(ReadHdrInfo(dir_->Path("missing.db")));
}

TEST(HeaderTime, FormatsLocalTimeOnTheTwentyFourHourClock) {
  const char* old = std::getenv("TZ");
  // Copied before setenv, which may invalidate the text that getenv returned. After that `old`
  // serves just to tell an unset variable from one set to an empty text.
  const std::string saved = old ? old : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // The argument is in nanoseconds since 1970. The checks are EXPECT and not ASSERT, so that the
  // time zone is put back even when one of them fails.
  EXPECT_EQ(FormatLocalTime(0), "1970-01-01 00:00:00");
  EXPECT_EQ(FormatLocalTime(-1), "1969-12-31 23:59:59");  // not rounded up into 1970
  // The 999 nanoseconds past the whole second are dropped.
  EXPECT_EQ(FormatLocalTime(1700000000LL * 1000000000LL + 999), "2023-11-14 22:13:20");
  if (old) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
}

TEST_F(DecoderTest, CatalogueListsLiveTablesWithSchemaVersions) {
  ASSERT_EQ(tabs_->size(), 3u);  // "tmp" is dropped
  EXPECT_EQ((*tabs_)[0].name, "users");
  EXPECT_EQ((*tabs_)[1].name, "events");
  EXPECT_EQ((*tabs_)[2].name, "wide");

  const TInfo& u = Table("users");
  EXPECT_EQ(u.row_n, w_->users.total_rows);
  EXPECT_EQ(u.fsz, w_->users.row_size);
  EXPECT_EQ(u.hp0, w_->users.first_heap);
  EXPECT_EQ(u.dp0, w_->users.first_data);
  EXPECT_EQ(u.ip0, w_->users.first_index_id);
  EXPECT_EQ(u.active_ver, 3);
  // The master list keeps a dropped column: four from the creation plus Level. Positions therefore
  // never shift, and old versions can go on referring to them.
  ASSERT_EQ(u.master_fields.size(), 5u);
  const std::vector<std::tuple<std::string, int, std::string, int, bool>> masters{
      {"_id", 4, "int64", 8, false},  {"Name", 6, "32byte", 32, true}, {"Age", 4, "int64", 8, false},
      {"Tag", 5, "16byte", 16, false}, {"Level", 2, "int16", 2, false}};
  for (std::size_t i = 0; i < masters.size(); ++i) {
    const MFInfo& f = u.master_fields[i];
    // Ties all five parts into one comparison, so a failure prints the whole column, with its
    // position as the message.
    EXPECT_EQ(std::tie(f.name, f.type, f.type_name, f.sz, f.dropped),
              std::tie(std::get<0>(masters[i]), std::get<1>(masters[i]), std::get<2>(masters[i]),
                       std::get<3>(masters[i]), std::get<4>(masters[i])))
        << i;
  }
  ASSERT_EQ(u.versions.size(), 3u);
  EXPECT_EQ(u.versions[0].ver, 1);
  // Indices are positions in the master list. Version 2 skips 1 (Name), and version 3 is {0, 2, 3,
  // 4}.
  EXPECT_EQ(u.versions[0].indices, (std::vector<std::uint8_t>{0, 1, 2, 3}));
  // A version's field text carries the mark "(dropped)", while the master list has the bare name
  // and a flag.
  EXPECT_EQ(u.versions[0].fields, (std::vector<std::string>{"_id", "Name (dropped)", "Age", "Tag"}));
  EXPECT_EQ(u.versions[1].indices, (std::vector<std::uint8_t>{0, 2, 3}));
  EXPECT_EQ(u.versions[2].fields, (std::vector<std::string>{"_id", "Age", "Tag", "Level"}));

  ASSERT_EQ(u.idxs.size(), 3u);
  EXPECT_EQ(u.idxs[0].name, "pk");
  EXPECT_EQ(u.idxs[0].ts, "Primary");
  EXPECT_EQ(u.idxs[0].ep, w_->pk_root);
  EXPECT_EQ(u.idxs[1].ts, "BTree");
  EXPECT_EQ(u.idxs[1].flds, std::vector<int>{2});
  EXPECT_EQ(u.idxs[2].ts, "String");
  EXPECT_EQ(u.idxs[2].ep, w_->tag_root);

  const TInfo& e = Table("events");
  ASSERT_EQ(e.idxs.size(), 2u);
  EXPECT_EQ(e.idxs[0].type, kIndexTime);
  EXPECT_EQ(e.idxs[1].type, kIndexCompose);
  EXPECT_EQ(e.idxs[1].ep, w_->grp_first);
}

TEST_F(DecoderTest, SchemaOnAnOverflowPageIsFollowed) {
  // Without an overflow page the checks below would pass and prove nothing about following one.
  ASSERT_NE(w_->wide.first_overflow, 0u) << "the fixture's schema did not overflow";
  const TInfo& t = Table("wide");
  ASSERT_EQ(t.master_fields.size(), 16u);
  EXPECT_EQ(t.master_fields.back().name, "column23");
  EXPECT_EQ(t.master_fields.back().type_name, "dynamic");
  EXPECT_EQ(t.master_fields.back().sz, 12);
  // One version from the creation and one for each of the 14 added columns.
  ASSERT_EQ(t.versions.size(), 15u);
  EXPECT_EQ(t.active_ver, 15);
  EXPECT_EQ(t.versions.back().indices.size(), 16u);
  EXPECT_EQ(t.versions.back().fields.back(), "column23");
}

// A schema of many versions runs through a chain of overflow pages, and an
// older version may be the active one.
TEST(SchemaChain, ManyVersionsAndAnOlderActiveOneDecode) {
  orvl::testutil::TempDir dir;
  const std::string path = dir.Path("chain.db");
  // Column "_id" and the subset of c0..c7 that the bits of `mask` pick.
  const auto set = [](int mask) {
    // Bit b of the mask stands for column c<b>: mask 5 (0b101) gives _id, c0 and c2.
    std::vector<types::FieldInfo> cols = {{types::kInt64, "_id"}};
    for (int b = 0; b < 8; ++b) {
      if (mask & (1 << b)) cols.push_back({types::kInt8, "c" + std::to_string(b)});
    }
    return cols;
  };
  constexpr int kSets = 200;
  core::TableInfo info;
  {
    EngineDb db(path);
    core::Table* t = db.Create("sets", set(0));
    core::IndexMeta& pk = db.Index(t, "pk", page::IndexType::kPrimary, {0});
    for (int mask = 0; mask < kSets; ++mask) {
      // Mask 0 equals the set the table was created with and adds no version, so mask m becomes
      // version m + 1 and 200 masks make exactly 200 versions.
      ASSERT_TRUE(t->SetLiveColumns(set(mask)).ok()) << mask;
      std::vector<types::FieldValue> row = {{"_id", std::uint64_t(mask + 1)}};
      // Column c<b> holds b + 1 in each row, so a value read from the wrong column can be told by
      // its number.
      for (int b = 0; b < 8; ++b) row.push_back({"c" + std::to_string(b), std::uint8_t(b + 1)});
      db.Insert(pk, {}, mask + 1, t->SerializeRow(row), 8);
    }
    // Mask 5 was version 6. Going back to a known set makes that version active again and adds
    // none, which the count of 200 below confirms.
    ASSERT_TRUE(t->SetLiveColumns(set(0b101)).ok());  // version 6 active again
    db.Commit();
    info = t->info();
  }
  // Different first and last pages mean at least two overflow pages, so the parse has to follow a
  // link from one to the next.
  ASSERT_NE(info.first_overflow, info.last_overflow) << "the fixture's schema needs a chain of pages";

  const std::vector<TInfo> tabs = ParseTables(path, ReadHeaderImage(path));
  ASSERT_EQ(tabs.size(), 1u);
  const TInfo& t = tabs[0];
  EXPECT_EQ(t.active_ver, 6);
  ASSERT_EQ(t.master_fields.size(), 9u);
  EXPECT_EQ(t.master_fields.back().name, "c7");
  // Dropped means absent from the active version, not from the newest. Columns entered the master
  // list as the masks first used them: c0 at 1, c1 at 2, c2 at 3.
  EXPECT_TRUE(t.master_fields[2].dropped) << "c1 is not in version 6";
  EXPECT_FALSE(t.master_fields[3].dropped);
  ASSERT_EQ(t.versions.size(), std::size_t{kSets});
  EXPECT_EQ(t.versions.back().ver, kSets);
  std::vector<std::uint8_t> last = t.versions.back().indices;
  // A version lists its columns in its own order, which need not be that of the master list, so
  // they are sorted before the comparison.
  std::sort(last.begin(), last.end());
  EXPECT_EQ(last, (std::vector<std::uint8_t>{0, 1, 2, 3, 7, 8})) << "199: c0 c1 c2 c6 c7";

  // The row written under the last version decodes by it.
  const PageId dp = FindDPByPK(path, t.idxs.at(0).ep, kSets);
  const std::optional<DP> page = ReadDataPage(path, tabs, dp, &t);
  ASSERT_TRUE(page);
  // Without this flag the loop would pass on a page that lacks the row.
  bool seen = false;
  for (const DR& row : page->rs) {
    if (row.pkid != kSets) continue;
    seen = true;
    // Read by its own version; c1, c6 and c7 are dropped under version 6.
    EXPECT_EQ(row.decoded, "v200, _id=200, c2=3, c0=1");
  }
  EXPECT_TRUE(seen);
}

TEST_F(DecoderTest, DataPageRowsDecodeByTheirVersion) {
  const std::optional<IP> first_leaf = ReadIndexPage(w_->path, Leaves(w_->pk_root, kIndexPrimary).at(0).id, 2);
  ASSERT_TRUE(first_leaf);
  // The first entry of the leftmost leaf leads to the data page that starts with row 1, the one
  // with the deleted row.
  const PageId dp_id = first_leaf->ents.at(0).p;
  const std::optional<DP> dp = ReadDataPage(w_->path, *tabs_, dp_id);
  ASSERT_TRUE(dp);
  EXPECT_EQ(dp->id, dp_id);
  EXPECT_GT(dp->cn, 2u);
  // `cn` still counts the deleted row, while `rs` leaves it out.
  EXPECT_EQ(dp->rs.size(), dp->cn - 1) << "one row is deleted";
  EXPECT_EQ(dp->mn, 1u);
  // The deleted second row keeps its position: I runs 0, 2, 3, ...
  EXPECT_EQ(dp->rs[0].i, 0);
  EXPECT_EQ(dp->rs[1].i, 2);
  EXPECT_EQ(dp->rs[1].pkid, 3u);
  const DR& r = dp->rs[0];
  EXPECT_EQ(r.pkid, 1u);
  EXPECT_EQ(r.schema_v, 1);
  // Name was dropped later: not shown, and Age and Tag read past its bytes.
  EXPECT_EQ(r.decoded, "v1, _id=1, Age=11, Tag=t1");
  // Eight big-endian bytes of row id 1, then the version byte 01: nine bytes, 18 digits.
  EXPECT_EQ(r.hex.substr(0, 18), "000000000000000101");
  // The row is longer than 64 bytes (8 for the id, 1 for the version, 64 for the columns), so its
  // first 64 are shown as 128 digits, followed by three dots.
  EXPECT_EQ(r.hex.size(), 64u * 2 + 3);
  EXPECT_EQ(r.hex.substr(128), "...");

  // A row of the third version, found through the tree.
  const PageId late_dp = FindDPByPK(w_->path, w_->pk_root, kUsers + 1);
  const std::optional<DP> late = ReadDataPage(w_->path, *tabs_, late_dp);
  ASSERT_TRUE(late);
  bool seen = false;
  for (const DR& row : late->rs) {
    if (row.pkid != kUsers + 1) continue;
    seen = true;
    EXPECT_EQ(row.schema_v, 3);
    EXPECT_EQ(row.decoded, "v3, _id=1501, Age=" + std::to_string(AgeOf(kUsers + 1)) + ", Tag=t3, Level=-1501");
  }
  EXPECT_TRUE(seen);
  EXPECT_FALSE(ReadDataPage(w_->path, *tabs_, w_->pk_root)) << "an index page is no data page";
}

TEST_F(DecoderTest, RowsOfASecondTableDecodeWithItsOwnSchemaWhenNamed) {
  const IP chain = *ReadIndexPage(w_->path, w_->ts_first, kIndexTime);
  const PageId dp_id = chain.ents.at(0).p;
  // By the version number alone, version 1 is the first table's.
  const DP guessed = *ReadDataPage(w_->path, *tabs_, dp_id);
  // (users: _id, then Age past the dropped 32-byte Name, beyond this row.)
  EXPECT_EQ(guessed.rs.at(0).decoded, "v1, _id=1010");
  const DP named = *ReadDataPage(w_->path, *tabs_, dp_id, &Table("events"));
  // Entry i = 1 of the fixture: stamp 1000 + 10, value 1 * -3, group 1 % 3. Naming the table
  // settles the choice, as version numbers start at 1 in both tables.
  EXPECT_EQ(named.rs.at(0).decoded, "v1, _ts=1010, Val=-3, Grp=1");
  EXPECT_EQ(named.rs.size(), 20u);
}

TEST_F(DecoderTest, PrimaryTreeNodesAndTheRowIdLookup) {
  const IP root = *ReadIndexPage(w_->path, w_->pk_root, kIndexPrimary);
  EXPECT_FALSE(root.lf);
  EXPECT_EQ(root.idx_type, kIndexPrimary);
  ASSERT_GE(root.ents.size(), 2u);
  // Entries of an internal node lead to child pages and carry no row id.
  EXPECT_EQ(root.ents[0].dp, 0u);
  std::size_t keys = 0;
  for (const IP& leaf : Leaves(w_->pk_root, kIndexPrimary)) keys += leaf.ents.size();
  // Deleting a row marks it in its data page; the tree keeps its entry.
  EXPECT_EQ(keys, kUsers + kLateUsers);

  // Ids from both ends and the middle of the tree, the last one a version 3 row. Finding the page
  // is not enough: the row itself must be on it.
  for (std::uint64_t pk : std::vector<std::uint64_t>{1, 700, 1400, kUsers + kLateUsers}) {
    const PageId dp_id = FindDPByPK(w_->path, w_->pk_root, pk);
    ASSERT_NE(dp_id, 0u) << pk;
    const DP dp = *ReadDataPage(w_->path, *tabs_, dp_id);
    bool found = false;
    for (const DR& r : dp.rs) found = found || r.pkid == pk;
    EXPECT_TRUE(found) << pk;
  }
  // A missing id and a missing tree (root 0) both give 0, which is no page's id.
  EXPECT_EQ(FindDPByPK(w_->path, w_->pk_root, 99999), 0u);
  EXPECT_EQ(FindDPByPK(w_->path, 0, 1), 0u);
}

TEST_F(DecoderTest, SecondaryTreeLeavesHoldKeysAndRowIds) {
  const IP root = *ReadIndexPage(w_->path, w_->age_root, kIndexBTree);
  EXPECT_FALSE(root.lf);
  for (const IE& e : root.ents) EXPECT_EQ(e.dp, 0u);  // children, no row ids
  std::multimap<std::uint64_t, std::uint64_t> seen;
  for (const IP& leaf : Leaves(w_->age_root, kIndexBTree)) {
    for (const IE& e : leaf.ents) {
      // Keys come as decimal text and are turned back into numbers to compare with what was
      // inserted.
      seen.emplace(std::stoull(e.k), e.dp);
      // In a leaf of this type `p` repeats the low 32 bits of the row id, so it must not be taken
      // for a page to follow.
      EXPECT_EQ(e.p, static_cast<std::uint32_t>(e.dp));
    }
  }
  // A multimap keeps equal keys in the order they were inserted, which differs between the tree
  // walk and the fixture. A set of pairs orders them by age and then by row id.
  auto sorted = [](const std::multimap<std::uint64_t, std::uint64_t>& m) {
    return std::set<std::pair<std::uint64_t, std::uint64_t>>(m.begin(), m.end());
  };
  EXPECT_EQ(sorted(seen), sorted(w_->age_to_pk));

  std::size_t tags = 0;
  for (const IP& leaf : Leaves(w_->tag_root, kIndexString)) {
    for (const IE& e : leaf.ents) {
      // The expected tag is computed from the row id in the same entry, which checks key and id
      // together; the zero padding of the key must be gone.
      EXPECT_EQ(e.k, TagOf(e.dp));
      ++tags;
    }
  }
  EXPECT_EQ(tags, kUsers + kLateUsers);
}

TEST_F(DecoderTest, TimeAndComposeChainPages) {
  // One time entry per data page, keyed by the page's first key.
  const IP time = *ReadIndexPage(w_->path, w_->ts_first, kIndexTime);
  EXPECT_TRUE(time.lf);
  // Twenty rows but one entry, as they all lie on one data page.
  ASSERT_EQ(time.ents.size(), 1u);
  EXPECT_EQ(time.ents[0].k, "1010");
  EXPECT_EQ(time.ents[0].dp, 0u);
  EXPECT_EQ(ReadDataPage(w_->path, *tabs_, time.ents[0].p)->rs.size(), 20u);

  const IP grp = *ReadIndexPage(w_->path, w_->grp_first, kIndexCompose);
  ASSERT_EQ(grp.ents.size(), 20u);
  // Row i was put in group i % 3, so the key follows from the row id. Keys are in order, which
  // puts group 0 first although row 1 belongs to group 1.
  for (const IE& e : grp.ents) EXPECT_EQ(e.k, std::to_string(e.dp % 3));
  EXPECT_EQ(grp.ents[0].k, "0");
}

TEST_F(DecoderTest, HeapChainFreeListAndPageMap) {
  const HeapChain heap = ReadHeapChain(w_->path, Table("users").hp0);
  ASSERT_EQ(heap.total, 1);
  EXPECT_EQ(heap.pages[0].id, Table("users").hp0);
  EXPECT_EQ(ReadHeapChain(w_->path, 0).total, 0);

  const HeaderImage hdr = ReadHeaderImage(w_->path);
  const FreePages free = ReadFreePages(w_->path, hdr);
  // The pages freed by hand and the log pages that each commit released.
  EXPECT_EQ(free.total, static_cast<int>(w_->header.free_page_count));
  // A set drops repeats, so equal sizes mean that no page is listed twice.
  const std::set<PageId> listed(free.pages.begin(), free.pages.end());
  EXPECT_EQ(listed.size(), free.pages.size()) << "a page listed twice";
  for (PageId id : w_->freed) EXPECT_TRUE(listed.count(id)) << id;

  const PagesResult map = ReadPages(w_->path, hdr);
  const auto size = std::filesystem::file_size(w_->path);
  // The file is a 4096-byte header followed by pages of 16384 bytes.
  EXPECT_EQ(map.total, static_cast<int>((size - 4096) / 16384));
  ASSERT_EQ(map.pages.size(), static_cast<std::size_t>(map.total));
  int sum = 0;
  // Each page is counted under one kind, so the counts add up to the total. Kinds without a page
  // are still listed, as "hdr" with 0 shows.
  for (const auto& [kind, n] : map.counts) sum += n;
  EXPECT_EQ(sum, map.total);
  EXPECT_EQ(map.counts.size(), 8u);
  EXPECT_EQ(map.counts.at("hdr"), 0);
  EXPECT_EQ(map.counts.at("table"), 1);
  EXPECT_GE(map.counts.at("free"), 3);
  EXPECT_GE(map.counts.at("other"), 1);  // the schema overflow page
  // Page ids start at 1 and the map has no gaps, so page `id` is at position id - 1.
  for (PageId id : w_->freed) EXPECT_EQ(map.pages[id - 1].ts, "free") << id;
  EXPECT_EQ(map.pages[w_->pk_root - 1].ts, "idata");
  EXPECT_EQ(map.pages[Table("users").ip0 - 1].type, kTypeRegistry);
  for (const PageItem& p : map.pages) EXPECT_LE(p.us, 100.0);
}

TEST(PageMap, CountsOnlyWholePagesAndShowsBlankPagesAsFree) {
  orvl::testutil::TempDir dir;
  RawFile f;
  f.Typed(1, kTypeData, 0, 0, 8192);
  f.At(3);  // page 2 and 3 never written
  const std::string path = dir.Path("raw.db");

  f.Write(path);
  PagesResult map = ReadPages(path, f.hdr);
  ASSERT_EQ(map.total, 3);
  EXPECT_EQ(map.pages[0].ts, "data");
  // 8192 used bytes of 16384 are 50 percent.
  EXPECT_DOUBLE_EQ(map.pages[0].us, 50.0);
  EXPECT_EQ(map.pages[1].ts, "free");
  EXPECT_EQ(map.pages[1].us, 0.0);

  f.Write(path, 4096 + 2 * 16384 + 100);  // a trailing partial page
  EXPECT_EQ(ReadPages(path, f.hdr).total, 2);

  f.Write(path, 4096);  // the header alone
  map = ReadPages(path, f.hdr);
  // With no pages the counts are an empty map, not a list of kinds at zero, so a reader of it must
  // allow for missing kinds.
  EXPECT_EQ(map.total, 0);
  EXPECT_TRUE(map.counts.empty());
}

TEST(RowText, ValuesByColumnType) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::uint8_t type;
    std::string want;
  };
  // Integers are big-endian and signed: 80 00 is -32768 and 00 00 01 00 is 256. Text made of zeros
  // alone shows as "(empty)". The last expected string is given its length, as it would otherwise
  // end at the inner zero byte.
  const std::vector<Case> cases{
      {{0xFF}, 1, "-1"},
      {{0x80, 0x00}, 2, "-32768"},
      {{0x00, 0x00, 0x01, 0x00}, 3, "256"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, 4, "-2"},
      {std::vector<std::uint8_t>(16, 0), 5, "(empty)"},
      {{'a', 'b', 0, 0}, 10, "ab"},
      {{'x', 0, 'y', 0}, 7, std::string("x\0y", 3)},  // only trailing zeros go
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeFieldValue(c.bytes, c.type), c.want) << int(c.type);

  TInfo t;
  t.master_fields = {{"a", 1, "int8", 1, false}};
  // Version 1 holds the field "a", which is position 0 of the master list.
  t.versions = {{1, {"a"}, {0}}};
  const std::vector<TInfo> tabs{t};
  const std::vector<std::uint8_t> only_version{1}, unknown{9, 5}, row{1, 0xFE};
  // No bytes give no text. A row with just its version byte, or with a version that no table has,
  // shows the version alone; 0xFE as a one-byte integer is -2.
  EXPECT_EQ(DecodeRowData(tabs, {}, 0), "");
  EXPECT_EQ(DecodeRowData(tabs, only_version, 1), "v1");
  EXPECT_EQ(DecodeRowData(tabs, unknown, 9), "v9");
  EXPECT_EQ(DecodeRowData(tabs, row, 1), "v1, a=-2");
}

TEST(IndexEntries, DecodedByTheNamedType) {
  RawFile f;
  // Two 16-byte entries from byte 32 on: an 8-byte key, four bytes left at zero, and the child
  // page in the last four.
  Page& p = f.Index(1, kIndexBTree, 16, 2, /*leaf=*/false);
  testing::PutBe64(&p[32], 77);
  testing::PutBe32(&p[32 + 12], 9);
  testing::PutBe64(&p[48], 78);
  testing::PutBe32(&p[48 + 12], 10);
  std::vector<IE> e = DecodeEntries(p, 2, 16, kIndexBTree, false);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].k, "77");
  EXPECT_EQ(e[0].p, 9u);
  EXPECT_EQ(e[0].dp, 0u);
  // The same bytes as 12-byte time entries.
  e = DecodeEntries(p, 2, 12, kIndexTime, true);
  EXPECT_EQ(e[0].k, "77");
  // The last four of the 12 bytes are the gap after the key, hence page 0.
  EXPECT_EQ(e[0].p, 0u);
  // A compose key that is not whole words shows as bytes, the row id after.
  e = DecodeEntries(p, 1, 12, kIndexCompose, true);
  // Of 12 bytes the last 8 are the row id, which leaves a 4-byte key. The id then starts in the
  // middle of the stored 77 (0x4d) and runs into the zero gap, giving 0x0000004d00000000.
  EXPECT_EQ(e[0].k, "00000000");
  EXPECT_EQ(e[0].dp, 0x0000004d00000000ull);
  // A type without a decoding: hexadecimal key and the last four bytes.
  e = DecodeEntries(p, 1, 16, 9, true);
  // Twelve key bytes, 77 and the gap, make 24 digits; the remaining four hold page 9.
  EXPECT_EQ(e[0].k, "000000000000004d00000000");
  EXPECT_EQ(e[0].p, 9u);
}

}  // namespace
}  // namespace orvl::analyzer
