/*
 * Checks how tables and their schemas are laid out in pages, and that a catalogue loaded again
 * from those pages equals the one that wrote them. Tests change a table through the catalogue,
 * then compare the raw page bytes, the decoded record and the state after a reload. The helpers in
 * the middle grow a schema past its area in the catalogue page and follow the resulting links byte
 * by byte, without asking the table. Later tests make page reads or saves fail, or overwrite links
 * directly, to pin down what is rolled back and what is reported as damage. A reload destroys the
 * Table objects, so pointers to them must be looked up again afterwards.
 */
#include "DB/core/table_page.h"

#include <gtest/gtest.h>

#include <functional>

#include "DB/core/catalogue_errors.h"
#include "DB/core/schema_store.h"
#include "core/catalogue_fixture.h"

namespace orvl::core {
namespace {

using testing::CatalogueDb;
using testing::Col;
using testing::FaultyCatalogueDb;
using testing::FaultyHandle;
using testing::Padded;
using testing::Str;
using testing::U64;
using testing::UserColumns;
using types::FieldValue;

// Decodes into a copy: changing the result leaves the page as it is until the header is encoded
// back into it.
page::PageHdr HdrOf(const page::PageBuf& p) { return page::PageHdr::Decode(p); }

// The fixture takes page 2 for the catalogue, so the table's own pages are the next three, handed
// out in the order data, heap, index registry.
TEST(Catalogue, CreateWritesRecordSchemaAndEmptyPages) {
  CatalogueDb db;
  Table* t = db.MustCreate("users", UserColumns());
  ASSERT_NE(t, nullptr);
  const page::PageBuf& cat = db.Page(2);
  EXPECT_EQ(HdrOf(cat).type, 1);
  // A 20-byte page header, the 80-byte table record and the 256-byte schema area behind it.
  EXPECT_EQ(HdrOf(cat).use_size, 20u + 80 + 256);

  const TableInfo info = TableInfo::Decode(util::ByteView(cat).subspan(20, 80));
  EXPECT_EQ(info.Name(), "users");
  EXPECT_EQ(info.flag, 0);
  EXPECT_EQ(info.field_count, 3);
  EXPECT_EQ(info.active_field_count, 3);
  EXPECT_EQ(info.total_rows, 0u);
  // The sum of the three column widths: 8 + 32 + 8.
  EXPECT_EQ(info.row_size, 48);
  EXPECT_EQ(info.field_allocate_size, 256);
  EXPECT_EQ(info.first_data, 3u);
  EXPECT_EQ(info.first_heap, 4u);
  EXPECT_EQ(info.first_index_id, 5u);
  // With one page in each chain, first and last name the same page.
  EXPECT_EQ(info.last_data, info.first_data);
  EXPECT_EQ(info.last_heap, info.first_heap);
  EXPECT_EQ(info.last_index_id, info.first_index_id);
  EXPECT_EQ(info.first_overflow, 0u);

  // The schema area starts at 20 + 80 = 100. Its last 6 bytes are a link, a 4-byte page id at 250
  // and a 2-byte offset at 254, which leaves 250 bytes for the schema itself.
  const util::Bytes schema = t->schema().Serialize();
  EXPECT_TRUE(std::equal(schema.begin(), schema.end(), cat.begin() + 100));
  EXPECT_EQ(util::LoadU32LE(cat, 100 + 250), 0u);  // the schema area's link ends the schema

  // The three pages hold nothing but their headers yet, hence a used size of 20.
  for (auto [id, type] : {std::pair{3u, 2}, {4u, 3}, {5u, 4}}) {
    EXPECT_EQ(HdrOf(db.Page(id)).type, type) << id;
    EXPECT_EQ(HdrOf(db.Page(id)).page_id, id);
    EXPECT_EQ(HdrOf(db.Page(id)).use_size, 20u);
  }
}

TEST(Catalogue, FindDropAndRecreate) {
  CatalogueDb db;
  // 24 bytes is the longest name accepted; the error test below shows 25 refused.
  const std::string name24(24, 'n');
  db.MustCreate(name24, UserColumns());
  db.MustCreate("gone", UserColumns());
  EXPECT_EQ(db.cat->Find("Gone"), nullptr);  // byte for byte

  ASSERT_TRUE(db.cat->Drop("gone").ok());
  EXPECT_EQ(db.cat->Find("gone"), nullptr);
  // Dropping only marks the record. "gone" is the second one, so it starts at 20 + 336, where 336
  // is the 80-byte record plus its 256-byte schema area.
  EXPECT_TRUE(util::IsHighBitSet(db.Page(2)[20 + 336 + TableInfo::kFlagOffset]));
  Table* again = db.MustCreate("gone", {Col(types::kInt64, "_id")});  // a second record of that name
  ASSERT_NE(again, nullptr);
  // The dropped record's room is not reused: the new one goes behind it, at 20 + 672 = 692.
  EXPECT_EQ(again->table_start_offset(), 20u + 2 * 336);

  db.Reopen();
  ASSERT_EQ(db.cat->tables().size(), 2u);  // the dropped record is skipped
  ASSERT_NE(db.cat->Find(name24), nullptr);
  EXPECT_EQ(db.cat->Find(name24)->Name(), name24);  // 24 bytes, no terminating zero
  ASSERT_NE(db.cat->Find("gone"), nullptr);
  // One column proves that the later record was found, since the dropped one had three.
  EXPECT_EQ(db.cat->Find("gone")->schema().fields().size(), 1u);
}

TEST(Catalogue, ErrorsCarryTheirExactTexts) {
  CatalogueDb db;
  Table* t = db.MustCreate("users", UserColumns());
  std::vector<types::FieldInfo> wide_names;
  // The names alone come to 16,090 bytes, while 200 columns stay below the refused count of 256,
  // so it is the size that gets this table refused and not the number of columns.
  for (int i = 0; i < 200; ++i) wide_names.push_back(Col(types::kInt8, std::to_string(i) + std::string(78, 'x')));
  struct Case {
    const char* why;
    std::function<util::Status()> run;
    const util::ErrorKind& want;
    std::string_view text;
  };
  // The cases run in order on one database and share "users". Names with a zero byte are built
  // with an explicit length, because a plain literal would end at that byte.
  const Case cases[] = {
      {"name of 25 bytes", [&] { return db.cat->Create(std::string(25, 'a'), UserColumns()).status(); },
       ErrTableNameTooLong, "表名过长"},
      {"live table of that name", [&] { return db.cat->Create("users", UserColumns()).status(); },
       ErrTableExists, "表已存在"},
      {"name holding a zero byte",
       [&] { return db.cat->Create(std::string("ab\0cd", 5), UserColumns()).status(); }, ErrTableNameZeroByte,
       "表名不能包含零字节"},
      {"the name of a live table with a zero byte behind it",
       [&] { return db.cat->Create(std::string("users\0", 6), UserColumns()).status(); },
       ErrTableNameZeroByte, "表名不能包含零字节"},
      {"no columns", [&] { return db.cat->Create("t0", {}).status(); }, ErrInvalidFieldCount, "字段数量非法"},
      {"256 columns",
       [&] { return db.cat->Create("t256", std::vector<types::FieldInfo>(256, Col(1, "c"))).status(); },
       ErrInvalidFieldCount, "字段数量非法"},
      {"schema area past a page", [&] { return db.cat->Create("wide", wide_names).status(); },
       ErrFieldAllocateTooLarge, "字段分配空间过大"},
      {"live column of that name", [&] { return t->AddField(Col(types::kInt8, "Age")); }, ErrFieldExists,
       "字段已存在"},
      {"no live column of that name", [&] { return t->DropField("Nope"); }, ErrFieldNotFound, "字段未找到"},
      {"drop a missing table", [&] { return db.cat->Drop("nobody"); }, ErrTableNotFound, "表不存在"},
      {"index of no columns", [&] { return t->CreateIndex("i0", page::IndexType::kBTree, {}).status(); },
       ErrIndexFieldCount, "索引字段数量必须在 1-16 之间"},
      {"index of 17 columns",
       [&] { return t->CreateIndex("i17", page::IndexType::kBTree, std::vector<int>(17, 0)).status(); },
       ErrIndexFieldCount, "索引字段数量必须在 1-16 之间"},
      {"index of that name",
       [&] {
         // The first index has to succeed for the second to clash. The second differs in kind and
         // column, so the name alone decides.
         ORVL_RETURN_IF_ERROR(t->CreateIndex("pk", page::IndexType::kPrimary, {0}).status());
         return t->CreateIndex("pk", page::IndexType::kBTree, {1}).status();
       },
       ErrIndexExists, "索引已存在"},
  };
  for (const Case& c : cases) {
    util::Status s = c.run();
    // The kind is what callers test for and the text is what users see, so both are checked.
    EXPECT_TRUE(s.Is(c.want)) << c.why << ": " << s.message();
    EXPECT_EQ(s.message(), c.text) << c.why;
  }
  EXPECT_EQ(db.cat->tables().size(), 1u);  // no refused table was added
}

TEST(Catalogue, RefusedCreateWritesNothing) {
  CatalogueDb db;
  const std::size_t pages = db.handle->PageCount();
  // A copy, not a reference, or the comparison at the end would hold the page against itself.
  const page::PageBuf before = db.Page(2);
  db.handle->ResetCounters();
  // A repeated column name, an unknown type code and a zero byte in the table name: each must be
  // found before a page is taken or saved.
  EXPECT_FALSE(db.cat->Create("bad", {Col(types::kInt8, "a"), Col(types::kInt8, "a")}).ok());
  EXPECT_FALSE(db.cat->Create("bad", {Col(42, "a")}).ok());
  EXPECT_FALSE(db.cat->Create(std::string("b\0d", 3), UserColumns()).ok());
  EXPECT_EQ(db.handle->news, 0u);
  EXPECT_EQ(db.handle->saves, 0u);
  EXPECT_EQ(db.handle->PageCount(), pages);
  EXPECT_EQ(db.Page(2), before);
}

// Rows written under every version of a schema decode by their own version
// once the catalogue has been dropped and loaded again.
TEST(Catalogue, SchemaVersionsSurviveReopen) {
  CatalogueDb db;
  Table* t = db.MustCreate("people", UserColumns());
  std::vector<util::Bytes> rows;
  // Looks the table up on each call, because the reopen in the middle of the test destroys the
  // object an earlier pointer refers to. The row is encoded under the version active at that
  // moment.
  auto write = [&](std::vector<FieldValue> v) { rows.push_back(db.cat->Find("people")->SerializeRow(v)); };

  write({U64("_id", 1), Str("Name", "ann"), U64("Age", 30)});
  ASSERT_TRUE(t->AddField(Col(types::kBytes16, "Dept")).ok());
  write({U64("_id", 2), Str("Name", "bob"), U64("Age", 31), Str("Dept", "d2")});
  ASSERT_TRUE(t->DropField("Age").ok());
  db.Reopen();  // a reopen between changes too
  t = db.cat->Find("people");
  ASSERT_NE(t, nullptr);
  // Age is dropped in version 3, so the 99 given here is not stored; the expected row has no Age.
  write({U64("_id", 3), Str("Name", "cy"), U64("Age", 99), Str("Dept", "d3")});
  ASSERT_TRUE(t->AddField(Col(types::kInt64, "Age")).ok());  // revived
  write({U64("_id", 4), Str("Name", "di"), U64("Age", 44), Str("Dept", "d4")});
  ASSERT_TRUE(t->DropField("Name").ok());
  write({U64("_id", 5), Str("Name", "ed"), U64("Age", 55), Str("Dept", "d5")});

  // Copied, since the table that owns the schema goes away in the reopen.
  const Schema before = t->schema();
  db.Reopen();
  t = db.cat->Find("people");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->schema().Serialize(), before.Serialize());
  // Creation is version 1, and the four changes (add Dept, drop Age, add Age, drop Name) lead to
  // 5.
  EXPECT_EQ(t->schema().active_version(), 5);
  // Reviving Age reuses its entry, so four columns are known and not five; with Name dropped,
  // three are active.
  EXPECT_EQ(t->info().field_count, 4);
  EXPECT_EQ(t->info().active_field_count, 3);
  // A revived column moves to the end of the active order, behind Dept.
  EXPECT_EQ(t->GetActiveFieldNames(), (std::vector<std::string>{"_id", "Dept", "Age"}));

  // A row yields the columns that its own version had and that are still active now, in the order
  // of its version. Name is gone from all five, row 1 has no Dept because it predates it, and row
  // 3 has no Age although Age is active again.
  const std::vector<std::vector<FieldValue>> want = {
      {U64("_id", 1), U64("Age", 30)},
      {U64("_id", 2), U64("Age", 31), {"Dept", Padded("d2", 16)}},
      {U64("_id", 3), {"Dept", Padded("d3", 16)}},
      {U64("_id", 4), {"Dept", Padded("d4", 16)}, U64("Age", 44)},
      {U64("_id", 5), {"Dept", Padded("d5", 16)}, U64("Age", 55)},
  };
  ASSERT_EQ(rows.size(), want.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][0], i + 1) << "row " << i << " carries its version";
    EXPECT_EQ(t->DeserializeRow(rows[i]), want[i]) << "row " << i;
  }
}

TEST(Catalogue, SecondCataloguePageSurvivesReopen) {
  CatalogueDb db;
  // Each record with its 256-byte schema area takes 336 bytes: 48 fit behind
  // the page header, the 49th starts a new page.
  for (int i = 0; i < 49; ++i) db.MustCreate("t" + std::to_string(i), UserColumns());
  Table* last = db.cat->Find("t48");
  ASSERT_NE(last, nullptr);
  const page::PageId second = last->table_page_id();
  EXPECT_NE(second, db.first);
  EXPECT_EQ(last->table_start_offset(), 20u);
  // The new page is reachable only through this link; without it a reload would end after 48
  // tables.
  EXPECT_EQ(HdrOf(db.Page(db.first)).next_page, second);
  EXPECT_EQ(HdrOf(db.Page(db.first)).use_size, 20u + 48 * 336);
  EXPECT_EQ(HdrOf(db.Page(second)).type, 1);
  EXPECT_EQ(db.cat->Find("t47")->table_page_id(), db.first);

  db.Reopen();
  ASSERT_EQ(db.cat->tables().size(), 49u);
  // The reload has to find the end of the chain as well, because the next record is appended
  // there.
  EXPECT_EQ(db.cat->last_page_id(), second);
  for (int i = 0; i < 49; ++i) EXPECT_NE(db.cat->Find("t" + std::to_string(i)), nullptr) << i;
  Table* more = db.MustCreate("t49", UserColumns());
  EXPECT_EQ(more->table_page_id(), second);
  EXPECT_EQ(more->table_start_offset(), 20u + 336);
}

// Builds the name from the column count, so a test can work out which column a version added.
std::string LongColumnName(std::size_t n) { return "a_rather_long_column_name_" + std::to_string(n); }

// Adds columns with long names until the schema takes `pages` overflow
// pages; returns one encoded row per version written on the way, each
// holding the number of columns before it in "a" and in its new column.
std::vector<util::Bytes> GrowIntoOverflowPages(Table* t, std::size_t pages) {
  // The table needs an int64 column "a", which each returned row fills. A schema that already
  // takes enough pages yields no rows.
  std::vector<util::Bytes> rows;
  // The 250 is the room in the schema area before its link; only what exceeds it goes to overflow
  // pages.
  while (OverflowPagesFor(t->schema().SerializedSize(), 250) < pages) {
    const std::size_t n = t->schema().fields().size();
    EXPECT_LT(n, 200u);
    // A failed EXPECT does not leave the loop, so the limit needs its own break.
    if (n >= 200) break;
    const std::string name = LongColumnName(n);
    util::Status s = t->AddField(Col(types::kInt32, name));
    EXPECT_TRUE(s.ok()) << s.message();
    rows.push_back(
        t->SerializeRow(std::vector<FieldValue>{U64("a", n), {name, static_cast<std::int32_t>(n)}}));
  }
  return rows;
}

// The overflow pages of `t` as its schema links them, from the schema area.
std::vector<page::PageId> LinkedChain(CatalogueDb& db, const Table* t) {
  // Reads the raw bytes and not the table's list, so that memory and pages can be compared. The
  // result is empty when the schema fits its area.
  std::vector<page::PageId> chain;
  const page::PageBuf* p = &db.Page(t->table_page_id());
  std::size_t at = t->table_start_offset() + 80;
  // The bound ends the walk even if the links form a loop.
  while (chain.size() < 100) {
    const page::PageId next = util::LoadU32LE(*p, at + 250);
    if (next == 0) break;
    // On an overflow page the segment begins right behind the 20-byte page header.
    EXPECT_EQ(util::LoadU16LE(*p, at + 254), 20);
    chain.push_back(next);
    p = &db.Page(next);
    at = 20;
  }
  return chain;
}

TEST(Catalogue, SchemaGrowsThroughAChainOfOverflowPagesThatSurvivesReopen) {
  CatalogueDb db;
  Table* t = db.MustCreate("grow", {Col(types::kInt64, "a"), Col(types::kInt32, "b"), Col(types::kInt8, "c")});
  const std::vector<util::Bytes> rows = GrowIntoOverflowPages(t, 5);
  const std::vector<page::PageId> chain = LinkedChain(db, t);
  ASSERT_EQ(chain.size(), 5u);
  EXPECT_EQ(t->info().first_overflow, chain.front());
  EXPECT_EQ(t->info().last_overflow, chain.back());
  for (page::PageId id : chain) {
    EXPECT_EQ(HdrOf(db.Page(id)).type, 6) << id;
    EXPECT_EQ(HdrOf(db.Page(id)).page_id, id);
    EXPECT_EQ(HdrOf(db.Page(id)).use_size, 20u + 256) << id;
  }
  EXPECT_EQ(util::LoadU32LE(db.Page(chain.back()), 20 + 250), 0u) << "the last link ends the schema";

  const util::Bytes bytes = t->schema().Serialize();
  db.Reopen();
  t = db.cat->Find("grow");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->schema().Serialize(), bytes);
  EXPECT_EQ(t->info().first_overflow, chain.front());
  EXPECT_EQ(t->info().last_overflow, chain.back());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Row 0 was written under version 2, which added the fourth column: n is 3, and 4 values come
    // back. Columns the row was not given, such as "b", still count among them.
    const std::size_t n = 3 + i;  // the columns before row i's version added one
    const std::vector<FieldValue> got = t->DeserializeRow(rows[i]);
    ASSERT_EQ(got.size(), n + 1) << "version " << i + 2;
    EXPECT_EQ(got.front(), U64("a", n));
    EXPECT_EQ(got.back(), (FieldValue{LongColumnName(n), static_cast<std::int32_t>(n)}));
  }

  // Growing further keeps the pages it has, in order, and adds one.
  db.handle->ResetCounters();
  GrowIntoOverflowPages(t, 6);
  std::vector<page::PageId> longer = LinkedChain(db, t);
  ASSERT_EQ(longer.size(), 6u);
  EXPECT_TRUE(std::equal(chain.begin(), chain.end(), longer.begin()));
  // Growth from five pages to six takes one new page; the existing ones are rewritten in place.
  EXPECT_EQ(db.handle->news, 1u);
}

TEST(Catalogue, FailedSchemaWriteLeavesTheSchemaAsItWas) {
  FaultyCatalogueDb db;
  FaultyHandle* h = db.faults;
  Table* t = db.MustCreate("t", {Col(types::kInt64, "a"), Col(types::kInt32, "b")});

  // The table's record lies on the first catalogue page, so a change must fail whether that page
  // cannot be read or cannot be saved.
  for (auto* faults : {&h->fail_save, &h->fail_read}) {
    faults->insert(db.first);
    EXPECT_FALSE(t->AddField(Col(types::kInt8, "c")).ok());
    EXPECT_FALSE(t->DropField("b").ok());
    faults->clear();
    EXPECT_EQ(t->schema().active_version(), 1);
    EXPECT_EQ(t->info().field_count, 2);
    // A row encoded after the failure must not carry a version that the pages do not know.
    EXPECT_EQ(t->SerializeRow(std::vector<FieldValue>{U64("a", 1)})[0], 1);  // rows stay at version 1
  }

  // A failing save of any page of the chain, or of the catalogue page after
  // the chain was written, leaves every page as it was: the chain's pages
  // written before the failure get their old segments back, and a page taken
  // for the change is given back.
  GrowIntoOverflowPages(t, 2);
  const std::vector<page::PageId> chain = LinkedChain(db, t);
  ASSERT_EQ(chain.size(), 2u);
  const Schema before = t->schema();
  std::vector<page::PageBuf> images;
  // The order matters: images[0] is the catalogue page, then come the two overflow pages.
  for (page::PageId id : {db.first, chain[0], chain[1]}) images.push_back(db.Page(id));
  // The name is lengthened until the schema with it needs a third overflow page, so each attempt
  // below has to take a new page besides rewriting both old ones.
  std::string grown = "x";
  while (OverflowPagesFor(before.SerializedSize() + grown.size() + 6, 250) < 3) grown += "x";
  for (page::PageId failing : {chain[0], chain[1], db.first}) {
    h->fail_save = {failing};
    // Counts from here on belong to this attempt alone, which makes taken and freed pages
    // comparable.
    h->ResetCounters();
    EXPECT_FALSE(t->AddField(Col(types::kInt8, grown)).ok()) << failing;
    h->fail_save.clear();
    EXPECT_EQ(t->schema().Serialize(), before.Serialize());
    EXPECT_EQ(db.Page(db.first), images[0]) << failing;
    EXPECT_EQ(db.Page(chain[0]), images[1]) << failing;
    EXPECT_EQ(db.Page(chain[1]), images[2]) << failing;
    EXPECT_EQ(h->news, h->frees) << failing;
    // Memory agreed above; the reload shows that the stored pages agree too. It also replaces the
    // table, so t is fetched again.
    db.Reopen();
    t = db.cat->Find("t");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->schema().Serialize(), before.Serialize());
  }

  // The same column is accepted once saves work, so no failed attempt left its name behind.
  ASSERT_TRUE(t->AddField(Col(types::kInt8, grown)).ok());
  EXPECT_EQ(LinkedChain(db, t).size(), 3u);
  const util::Bytes stored = t->schema().Serialize();
  db.Reopen();
  EXPECT_EQ(db.cat->Find("t")->schema().Serialize(), stored);
}

TEST(Catalogue, CreateReportsAnUnreadableLastPage) {
  FaultyCatalogueDb db;
  FaultyHandle* h = db.faults;
  h->fail_read.insert(db.first);
  h->ResetCounters();
  EXPECT_FALSE(db.cat->Create("t", UserColumns()).ok());
  EXPECT_EQ(h->news, 0u);  // nothing allocated before the read
  EXPECT_EQ(db.cat->tables().size(), 0u);
}

TEST(Catalogue, ChainsThatLoopEndAtAPageAlreadySeen) {
  CatalogueDb db;
  for (int i = 0; i < 49; ++i) db.MustCreate("t" + std::to_string(i), UserColumns());
  const page::PageId second = db.cat->Find("t48")->table_page_id();
  // The second page links back to the first.
  page::PageHdr h = HdrOf(db.Page(second));
  // Changes only the decoded header; the Encode call puts it into the page.
  h.next_page = db.first;
  h.Encode(db.Page(second));

  // A separate catalogue over the same pages, because the fixture's Reopen expects the load to
  // succeed.
  TablePage cat(db.handle.get());
  EXPECT_TRUE(cat.Init(db.first).Is(ErrPageCorrupt));
  EXPECT_EQ(cat.tables().size(), 49u);  // each table loaded once

  // A page that links to itself.
  h = HdrOf(db.Page(db.first));
  h.next_page = db.first;
  h.Encode(db.Page(db.first));
  EXPECT_TRUE(cat.Init(db.first).Is(ErrPageCorrupt));
  // The second page can no longer be reached, which leaves the 48 tables of the first. The same
  // object was loaded before, so the count also shows that Init discards its earlier tables.
  EXPECT_EQ(cat.tables().size(), 48u);
}

// The loaded table named `name`: whole, or damaged with ErrPageCorrupt
// naming `page`, and then refusing its operations.
void ExpectDamaged(const TablePage& cat, std::string_view name, page::PageId page) {
  Table* t = cat.Find(name);
  // A fatal failure here leaves only this helper; the calling test goes on.
  ASSERT_NE(t, nullptr) << name << " was left out";
  EXPECT_TRUE(t->damage().Is(ErrPageCorrupt)) << name;
  EXPECT_NE(t->damage().message().find("page " + std::to_string(page)), std::string::npos) << t->damage().message();
  EXPECT_TRUE(t->Available().Is(ErrPageCorrupt));
  // Even an empty row gets the damage error, so the damage is reported ahead of anything about the
  // row.
  EXPECT_TRUE(t->InsertRow({}).status().Is(ErrPageCorrupt));
  EXPECT_TRUE(t->AddField(Col(types::kInt8, "z")).Is(ErrPageCorrupt));
}

TEST(Catalogue, AChainThatLeavesItsOwnOverflowPagesIsDamage) {
  CatalogueDb db;
  Table* t = db.MustCreate("t", {Col(types::kInt64, "a"), Col(types::kInt32, "b")});
  db.MustCreate("other", UserColumns());
  GrowIntoOverflowPages(t, 2);
  const std::vector<page::PageId> chain = LinkedChain(db, t);
  ASSERT_EQ(chain.size(), 2u);
  // Kept so that the chain can be made whole again after the cases.
  const page::PageBuf last = db.Page(chain[1]);
  struct Case {
    const char* why;
    page::PageId link;  // written into the first overflow page's link
    page::PageId named;  // the page the damage is reported at
  };
  for (const Case& c : {Case{"back to itself", chain[0], chain[0]}, Case{"back to the catalogue page", db.first, db.first},
                        Case{"to a data page", t->info().first_data, t->info().first_data}}) {
    SCOPED_TRACE(c.why);
    // The link sits at 270 on the page, behind the header and 250 schema bytes. Only the page id
    // changes; the offset next to it remains 20.
    util::StoreU32LE(db.Page(chain[0]), 20 + 250, c.link);
    TablePage cat(db.handle.get());
    EXPECT_TRUE(cat.Init(db.first).ok()) << "a damaged table is no damaged catalogue";
    ASSERT_EQ(cat.tables().size(), 2u);
    ExpectDamaged(cat, "t", c.named);
    EXPECT_TRUE(cat.Find("other")->damage().ok());
    EXPECT_TRUE(cat.Create("t", UserColumns()).status().Is(ErrTableExists)) << "its name is taken";
  }
  // The chain is whole again but the record names another last page.
  util::StoreU32LE(db.Page(chain[0]), 20 + 250, chain[1]);
  db.Page(chain[1]) = last;
  // The links end at the second overflow page while the record now says the first. The table was
  // created first, so its record starts at 20.
  util::StoreU32LE(db.Page(db.first), 20 + TableInfo::kLastOverflowOffset, chain[0]);
  TablePage cat(db.handle.get());
  EXPECT_TRUE(cat.Init(db.first).ok());
  ExpectDamaged(cat, "t", chain[0]);
}

TEST(Catalogue, SchemaLinkBackToItsOwnPageIsDamage) {
  CatalogueDb db;
  db.MustCreate("a", UserColumns());
  db.MustCreate("b", UserColumns());
  // Table a's schema area claims to continue on its own catalogue page.
  util::StoreU32LE(db.Page(2), 100 + 250, 2);
  // Followed blindly, the link would lead to offset 20 of page 2, where a's own record lies, and
  // read that as schema.
  util::StoreU16LE(db.Page(2), 100 + 254, 20);
  TablePage cat(db.handle.get());
  EXPECT_TRUE(cat.Init(db.first).ok());
  ASSERT_EQ(cat.tables().size(), 2u);
  ExpectDamaged(cat, "a", 2);
  EXPECT_TRUE(cat.Find("b")->damage().ok()) << "b still loads";

  // Table b's record names an overflow page (a's data page) that its
  // one-segment schema does not link to: growing the schema would overwrite
  // that page, so b is damaged.
  util::StoreU32LE(db.Page(2), 100 + 250, 0);
  // The record of b starts at 356, behind a's 336 bytes. Page 3 was the first page taken for a.
  util::StoreU32LE(db.Page(2), 20 + 336 + TableInfo::kLastOverflowOffset, 3);
  EXPECT_TRUE(cat.Init(db.first).ok());
  ASSERT_EQ(cat.tables().size(), 2u);
  // Clearing the page id was enough to mend a: the offset of 20 is still stored, but a link with
  // id 0 ends the schema whatever its offset.
  EXPECT_TRUE(cat.Find("a")->damage().ok());
  ExpectDamaged(cat, "b", 3);
}

}  // namespace
}  // namespace orvl::core
