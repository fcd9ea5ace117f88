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

page::PageHdr HdrOf(const page::PageBuf& p) { return page::PageHdr::Decode(p); }

TEST(Catalogue, CreateWritesRecordSchemaAndEmptyPages) {
  CatalogueDb db;
  Table* t = db.MustCreate("users", UserColumns());
  ASSERT_NE(t, nullptr);
  const page::PageBuf& cat = db.Page(2);
  EXPECT_EQ(HdrOf(cat).type, 1);
  EXPECT_EQ(HdrOf(cat).use_size, 20u + 80 + 256);

  const TableInfo info = TableInfo::Decode(util::ByteView(cat).subspan(20, 80));
  EXPECT_EQ(info.Name(), "users");
  EXPECT_EQ(info.flag, 0);
  EXPECT_EQ(info.field_count, 3);
  EXPECT_EQ(info.active_field_count, 3);
  EXPECT_EQ(info.total_rows, 0u);
  EXPECT_EQ(info.row_size, 48);
  EXPECT_EQ(info.field_allocate_size, 256);
  EXPECT_EQ(info.first_data, 3u);
  EXPECT_EQ(info.first_heap, 4u);
  EXPECT_EQ(info.first_index_id, 5u);
  EXPECT_EQ(info.last_data, info.first_data);
  EXPECT_EQ(info.last_heap, info.first_heap);
  EXPECT_EQ(info.last_index_id, info.first_index_id);
  EXPECT_EQ(info.first_overflow, 0u);

  const util::Bytes schema = t->schema().Serialize();
  EXPECT_TRUE(std::equal(schema.begin(), schema.end(), cat.begin() + 100));
  EXPECT_EQ(util::LoadU32LE(cat, 100 + 250), 0u);  // the schema area's link ends the schema

  for (auto [id, type] : {std::pair{3u, 2}, {4u, 3}, {5u, 4}}) {
    EXPECT_EQ(HdrOf(db.Page(id)).type, type) << id;
    EXPECT_EQ(HdrOf(db.Page(id)).page_id, id);
    EXPECT_EQ(HdrOf(db.Page(id)).use_size, 20u);
  }
}

TEST(Catalogue, FindDropAndRecreate) {
  CatalogueDb db;
  const std::string name24(24, 'n');
  db.MustCreate(name24, UserColumns());
  db.MustCreate("gone", UserColumns());
  EXPECT_EQ(db.cat->Find("Gone"), nullptr);  // byte for byte

  ASSERT_TRUE(db.cat->Drop("gone").ok());
  EXPECT_EQ(db.cat->Find("gone"), nullptr);
  EXPECT_TRUE(util::IsHighBitSet(db.Page(2)[20 + 336 + TableInfo::kFlagOffset]));
  Table* again = db.MustCreate("gone", {Col(types::kInt64, "_id")});  // a second record of that name
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->table_start_offset(), 20u + 2 * 336);

  db.Reopen();
  ASSERT_EQ(db.cat->tables().size(), 2u);  // the dropped record is skipped
  ASSERT_NE(db.cat->Find(name24), nullptr);
  EXPECT_EQ(db.cat->Find(name24)->Name(), name24);  // 24 bytes, no terminating zero
  ASSERT_NE(db.cat->Find("gone"), nullptr);
  EXPECT_EQ(db.cat->Find("gone")->schema().fields().size(), 1u);
}

TEST(Catalogue, ErrorsCarryTheirExactTexts) {
  CatalogueDb db;
  Table* t = db.MustCreate("users", UserColumns());
  std::vector<types::FieldInfo> wide_names;
  for (int i = 0; i < 200; ++i) wide_names.push_back(Col(types::kInt8, std::to_string(i) + std::string(78, 'x')));
  struct Case {
    const char* why;
    std::function<util::Status()> run;
    const util::ErrorKind& want;
    std::string_view text;
  };
  const Case cases[] = {
      {"name of 25 bytes", [&] { return db.cat->Create(std::string(25, 'a'), UserColumns()).status(); },
       ErrTableNameTooLong, "表名过长"},
      {"live table of that name", [&] { return db.cat->Create("users", UserColumns()).status(); }, ErrTableExists,
       "表已存在"},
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
         ORVL_RETURN_IF_ERROR(t->CreateIndex("pk", page::IndexType::kPrimary, {0}).status());
         return t->CreateIndex("pk", page::IndexType::kBTree, {1}).status();
       },
       ErrIndexExists, "索引已存在"},
  };
  for (const Case& c : cases) {
    util::Status s = c.run();
    EXPECT_TRUE(s.Is(c.want)) << c.why << ": " << s.message();
    EXPECT_EQ(s.message(), c.text) << c.why;
  }
  EXPECT_EQ(db.cat->tables().size(), 1u);  // no refused table was added
}

TEST(Catalogue, RefusedCreateWritesNothing) {
  CatalogueDb db;
  const std::size_t pages = db.handle->PageCount();
  const page::PageBuf before = db.Page(2);
  db.handle->ResetCounters();
  EXPECT_FALSE(db.cat->Create("bad", {Col(types::kInt8, "a"), Col(types::kInt8, "a")}).ok());
  EXPECT_FALSE(db.cat->Create("bad", {Col(42, "a")}).ok());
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
  auto write = [&](std::vector<FieldValue> v) { rows.push_back(db.cat->Find("people")->SerializeRow(v)); };

  write({U64("_id", 1), Str("Name", "ann"), U64("Age", 30)});
  ASSERT_TRUE(t->AddField(Col(types::kBytes16, "Dept")).ok());
  write({U64("_id", 2), Str("Name", "bob"), U64("Age", 31), Str("Dept", "d2")});
  ASSERT_TRUE(t->DropField("Age").ok());
  db.Reopen();  // a reopen between changes too
  t = db.cat->Find("people");
  ASSERT_NE(t, nullptr);
  write({U64("_id", 3), Str("Name", "cy"), U64("Age", 99), Str("Dept", "d3")});
  ASSERT_TRUE(t->AddField(Col(types::kInt64, "Age")).ok());  // revived
  write({U64("_id", 4), Str("Name", "di"), U64("Age", 44), Str("Dept", "d4")});
  ASSERT_TRUE(t->DropField("Name").ok());
  write({U64("_id", 5), Str("Name", "ed"), U64("Age", 55), Str("Dept", "d5")});

  const Schema before = t->schema();
  db.Reopen();
  t = db.cat->Find("people");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->schema().Serialize(), before.Serialize());
  EXPECT_EQ(t->schema().active_version(), 5);
  EXPECT_EQ(t->info().field_count, 4);
  EXPECT_EQ(t->info().active_field_count, 3);
  EXPECT_EQ(t->GetActiveFieldNames(), (std::vector<std::string>{"_id", "Dept", "Age"}));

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
  EXPECT_EQ(HdrOf(db.Page(db.first)).next_page, second);
  EXPECT_EQ(HdrOf(db.Page(db.first)).use_size, 20u + 48 * 336);
  EXPECT_EQ(HdrOf(db.Page(second)).type, 1);
  EXPECT_EQ(db.cat->Find("t47")->table_page_id(), db.first);

  db.Reopen();
  ASSERT_EQ(db.cat->tables().size(), 49u);
  EXPECT_EQ(db.cat->last_page_id(), second);
  for (int i = 0; i < 49; ++i) EXPECT_NE(db.cat->Find("t" + std::to_string(i)), nullptr) << i;
  Table* more = db.MustCreate("t49", UserColumns());
  EXPECT_EQ(more->table_page_id(), second);
  EXPECT_EQ(more->table_start_offset(), 20u + 336);
}

// Toggles column "b" until the schema needs more than one segment.
void GrowIntoOverflow(Table* t) {
  for (int i = 0; t->info().first_overflow == 0; ++i) {
    ASSERT_LT(i, 100);
    util::Status s = (i % 2 == 0) ? t->DropField("b") : t->AddField(Col(types::kInt32, "b"));
    ASSERT_TRUE(s.ok()) << s.message();
  }
}

TEST(Catalogue, SchemaOverflowPageSurvivesReopenAndAThirdSegmentIsRefused) {
  CatalogueDb db;
  Table* t = db.MustCreate("grow", {Col(types::kInt64, "a"), Col(types::kInt32, "b"), Col(types::kInt8, "c")});
  GrowIntoOverflow(t);
  const page::PageId overflow = t->info().first_overflow;
  EXPECT_EQ(t->info().last_overflow, overflow);
  EXPECT_GT(t->schema().SerializedSize(), 250u);
  const page::PageBuf& ov = db.Page(overflow);
  EXPECT_EQ(HdrOf(ov).type, 6);
  EXPECT_EQ(HdrOf(ov).use_size, 20u + 256);
  // The schema area links to byte 20 of the overflow page.
  EXPECT_EQ(util::LoadU32LE(db.Page(2), 100 + 250), overflow);
  EXPECT_EQ(util::LoadU16LE(db.Page(2), 100 + 254), 20);

  const util::Bytes bytes = t->schema().Serialize();
  const util::Bytes rows_v = t->SerializeRow(std::vector<FieldValue>{U64("a", 7), {"c", std::uint8_t{1}}});
  db.Reopen();
  t = db.cat->Find("grow");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->schema().Serialize(), bytes);
  EXPECT_EQ(t->info().first_overflow, overflow);
  EXPECT_EQ(t->info().last_overflow, overflow);
  EXPECT_EQ(t->DeserializeRow(rows_v).front(), U64("a", 7));

  // Keep growing into the same overflow page until a third segment would be needed.
  util::Status s;
  for (int i = 0; s.ok(); ++i) {
    ASSERT_LT(i, 200);
    const Schema before = t->schema();
    const page::PageBuf cat_before = db.Page(2), ov_before = db.Page(overflow);
    db.handle->ResetCounters();
    s = t->schema().GetActiveFieldType("b") ? t->DropField("b") : t->AddField(Col(types::kInt32, "b"));
    if (s.ok()) {
      EXPECT_EQ(t->info().first_overflow, overflow);  // one overflow page, reused
      continue;
    }
    EXPECT_TRUE(s.Is(ErrSchemaTooLarge)) << s.message();
    EXPECT_EQ(t->schema().Serialize(), before.Serialize());
    EXPECT_EQ(db.Page(2), cat_before);
    EXPECT_EQ(db.Page(overflow), ov_before);
    EXPECT_EQ(db.handle->saves + db.handle->news, 0u);
  }
  const util::Bytes full = t->schema().Serialize();
  EXPECT_LE(full.size(), 2u * 250);
  db.Reopen();
  EXPECT_EQ(db.cat->Find("grow")->schema().Serialize(), full);
}

TEST(Catalogue, FailedSchemaWriteLeavesTheSchemaAsItWas) {
  FaultyCatalogueDb db;
  FaultyHandle* h = db.faults;
  Table* t = db.MustCreate("t", {Col(types::kInt64, "a"), Col(types::kInt32, "b")});

  for (auto* faults : {&h->fail_save, &h->fail_read}) {
    faults->insert(db.first);
    EXPECT_FALSE(t->AddField(Col(types::kInt8, "c")).ok());
    EXPECT_FALSE(t->DropField("b").ok());
    faults->clear();
    EXPECT_EQ(t->schema().active_version(), 1);
    EXPECT_EQ(t->info().field_count, 2);
    EXPECT_EQ(t->SerializeRow(std::vector<FieldValue>{U64("a", 1)})[0], 1);  // rows stay at version 1
  }

  // A failing overflow page save leaves the schema area untouched as well.
  GrowIntoOverflow(t);
  const page::PageId overflow = t->info().first_overflow;
  const Schema before = t->schema();
  const page::PageBuf cat_before = db.Page(db.first);
  h->fail_save.insert(overflow);
  EXPECT_FALSE(t->AddField(Col(types::kInt8, "c")).ok());
  h->fail_save.clear();
  EXPECT_EQ(t->schema().Serialize(), before.Serialize());
  EXPECT_EQ(db.Page(db.first), cat_before);

  ASSERT_TRUE(t->AddField(Col(types::kInt8, "c")).ok());
  EXPECT_EQ(t->schema().active_version(), before.active_version() + 1);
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
  h.next_page = db.first;
  h.Encode(db.Page(second));

  TablePage cat(db.handle.get());
  EXPECT_TRUE(cat.Init(db.first).Is(ErrPageCorrupt));
  EXPECT_EQ(cat.tables().size(), 49u);  // each table loaded once

  // A page that links to itself.
  h = HdrOf(db.Page(db.first));
  h.next_page = db.first;
  h.Encode(db.Page(db.first));
  EXPECT_TRUE(cat.Init(db.first).Is(ErrPageCorrupt));
  EXPECT_EQ(cat.tables().size(), 48u);
}

TEST(Catalogue, SchemaLinkBackToItsOwnPageIsDamage) {
  CatalogueDb db;
  db.MustCreate("a", UserColumns());
  db.MustCreate("b", UserColumns());
  // Table a's schema area claims to continue on its own catalogue page.
  util::StoreU32LE(db.Page(2), 100 + 250, 2);
  util::StoreU16LE(db.Page(2), 100 + 254, 20);
  TablePage cat(db.handle.get());
  EXPECT_FALSE(cat.Init(db.first).ok());
  ASSERT_EQ(cat.tables().size(), 1u);  // b still loads
  EXPECT_EQ(cat.tables()[0]->Name(), "b");

  // Table b's record names an overflow page (a's data page) that its
  // one-segment schema does not link to: growing the schema would overwrite
  // that page, so b is not loaded.
  util::StoreU32LE(db.Page(2), 100 + 250, 0);
  util::StoreU32LE(db.Page(2), 20 + 336 + TableInfo::kLastOverflowOffset, 3);
  EXPECT_FALSE(cat.Init(db.first).ok());
  ASSERT_EQ(cat.tables().size(), 1u);
  EXPECT_EQ(cat.tables()[0]->Name(), "a");
}

}  // namespace
}  // namespace orvl::core
