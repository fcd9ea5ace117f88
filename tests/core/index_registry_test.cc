/*
 * Creates indexes through a table and checks them twice over: as the registry's list in memory and
 * as raw bytes on the registry page. The tests then reopen the database, so that the list has to
 * be rebuilt from those bytes alone, and compare again. Several tests edit a page by hand or make
 * its reads fail before the next load or create. The offsets are written out as plain numbers: a
 * 20-byte page header, then records of 60 bytes each, packed in the order of creation.
 */
#include "DB/core/index_meta_page.h"

#include <gtest/gtest.h>

#include <functional>

#include "DB/core/catalogue_errors.h"
#include "core/catalogue_fixture.h"

namespace orvl::core {
namespace {

using page::IndexType;
using testing::CatalogueDb;
using testing::Col;
using testing::FaultyCatalogueDb;
using testing::FaultyHandle;
using testing::UserColumns;

class Registry : public ::testing::Test {
 protected:
  void SetUp() override { table_ = db_.MustCreate("users", UserColumns()); }
  // Replaces table_ with the table found after the reopening. It may be null, so callers assert on
  // the result before they use table_, and they fetch metas() anew.
  Table* Reload() {
    db_.Reopen();
    table_ = db_.cat->Find("users");
    return table_;
  }
  // A refused index is recorded as a failure but does not end the test; the caller then goes on
  // with a default IndexMeta.
  IndexMeta MustIndex(std::string_view name, IndexType kind, std::vector<int> positions) {
    util::Result<IndexMeta> m = table_->CreateIndex(name, kind, positions);
    EXPECT_TRUE(m.ok()) << name << ": " << m.status().message();
    return m.ok() ? *m : IndexMeta();
  }
  page::PageId RegistryPage() const { return table_->info().first_index_id; }

  CatalogueDb db_;
  Table* table_ = nullptr;
};

TEST_F(Registry, RecordBytes) {
  MustIndex("pk_users", IndexType::kPrimary, {0});
  MustIndex("by_name_age", IndexType::kCompose, {1, 2});
  const page::PageBuf& p = db_.Page(RegistryPage());
  EXPECT_EQ(page::PageHdr::Decode(p).type, 4);
  // use_size counts from the start of the page, header included: two records give 20 + 120 = 140.
  EXPECT_EQ(page::PageHdr::Decode(p).use_size, 20u + 2 * 60);
  // Skips the header and the record of pk_users, so rec is byte 80, where by_name_age begins with
  // its name.
  const std::uint8_t* rec = p.data() + 20 + 60;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec), 11), "by_name_age");
  EXPECT_EQ(rec[11], 0);
  EXPECT_EQ(rec[24], 4);  // Compose
  // The column count, followed by one byte for each position: {1, 2} is stored as 2, 1, 2.
  EXPECT_EQ(rec[25], 2);
  EXPECT_EQ(rec[26], 1);
  EXPECT_EQ(rec[27], 2);
  EXPECT_TRUE(std::all_of(rec + 28, rec + 60, [](std::uint8_t b) { return b == 0; }));
}

TEST_F(Registry, RefusesPositionsThatAreNotLiveColumns) {
  ASSERT_TRUE(table_->DropField("Age").ok());
  // Position 3 is past the last column, and 2 is refused because Age was just dropped; other tests
  // index it. {0, 300} shows that one bad position refuses the whole list, even behind a good one.
  for (std::vector<int> bad : {std::vector<int>{3}, {-1}, {0, 300}, {2}}) {
    EXPECT_TRUE(table_->CreateIndex("i", IndexType::kBTree, bad).status().Is(ErrIndexFieldInvalid));
  }
  EXPECT_TRUE(table_->registry().metas().empty());
  EXPECT_EQ(page::PageHdr::Decode(db_.Page(RegistryPage())).use_size, 20u);
}

TEST_F(Registry, The273rdIndexStartsASecondPageThatSurvivesReopen) {
  // 272 records end at 20 + 272 * 60 = 16340. One more would end at 16400, past the 16384 bytes of
  // a page, so the 273rd needs a new page linked from the first.
  for (int i = 0; i < 273; ++i) MustIndex("ix" + std::to_string(i), IndexType::kBTree, {i % 3});
  const page::PageBuf& first = db_.Page(RegistryPage());
  EXPECT_EQ(page::PageHdr::Decode(first).use_size, 20u + 272 * 60);
  const page::PageId second = page::PageHdr::Decode(first).next_page;
  ASSERT_NE(second, 0u);
  EXPECT_EQ(page::PageHdr::Decode(db_.Page(second)).type, 4);
  EXPECT_EQ(page::PageHdr::Decode(db_.Page(second)).use_size, 20u + 60);

  ASSERT_NE(Reload(), nullptr);
  const auto& metas = table_->registry().metas();
  ASSERT_EQ(metas.size(), 273u);
  // Loading follows the chain and keeps the order of creation across the page boundary.
  for (int i = 0; i < 273; ++i) EXPECT_EQ(metas[i].Name(), "ix" + std::to_string(i));
  // The next record goes behind the 273rd, on the second page.
  MustIndex("ix273", IndexType::kBTree, {0});
  EXPECT_EQ(page::PageHdr::Decode(db_.Page(second)).use_size, 20u + 2 * 60);
}

TEST_F(Registry, SaveMetaRewritesOnlyItsOwnRecord) {
  const std::string full = std::string(23, 'a') + "1";  // fills the record's 24 bytes
  MustIndex(full, IndexType::kPrimary, {0});
  MustIndex("name", IndexType::kString, {1});

  // A copy, so changing entry_page does not touch the registry until SaveMeta finds the record and
  // rewrites it.
  IndexMeta m = *table_->registry().FindIndex(full);
  m.entry_page = 77;
  ASSERT_TRUE(table_->registry().SaveMeta(m).ok());
  IndexMeta n = *table_->registry().FindIndex("name");
  n.entry_page = 88;
  ASSERT_TRUE(table_->registry().SaveMeta(n).ok());

  ASSERT_NE(Reload(), nullptr);
  // Still two: a save replaces a record and never appends one.
  ASSERT_EQ(table_->registry().metas().size(), 2u);
  EXPECT_EQ(table_->registry().FindIndex(full)->entry_page, 77u);
  EXPECT_EQ(table_->registry().FindIndex("name")->entry_page, 88u);
  EXPECT_EQ(table_->registry().FindIndex("nothing"), nullptr);
  EXPECT_TRUE(table_->registry().SaveMeta(IndexMeta{}).Is(page::ErrNotFound));
}

TEST_F(Registry, RefusesNamesItWouldStoreAsAnotherName) {
  struct Case {
    const char* why;
    std::string name;
    const util::ErrorKind& want;
  };
  // The names with zero bytes are built with an explicit length, because a plain literal would be
  // cut at the first zero and the case would test a valid name.
  const Case cases[] = {
      {"25 bytes: the record keeps 24", std::string(25, 'a'), ErrIndexNameTooLong},
      {"a zero byte: read back up to it", std::string("name\0x", 6), ErrIndexNameZeroByte},
      {"a trailing zero byte", std::string("idx\0", 4), ErrIndexNameZeroByte},
  };
  for (const Case& c : cases) {
    util::Result<IndexMeta> r = table_->CreateIndex(c.name, IndexType::kBTree, {1});
    EXPECT_TRUE(r.status().Is(c.want)) << c.why << ": " << r.status().message();
  }
  EXPECT_TRUE(table_->registry().metas().empty());
  EXPECT_EQ(page::PageHdr::Decode(db_.Page(RegistryPage())).use_size, 20u) << "nothing written";
  // The longest name allowed: 24 bytes fill the field and leave no room for a closing zero.
  MustIndex(std::string(24, 'a'), IndexType::kBTree, {1});
}

TEST_F(Registry, DeletedRecordsAreSkippedOnLoad) {
  MustIndex("gone", IndexType::kBTree, {1});
  MustIndex("kept", IndexType::kBTree, {1});
  // Sets the flag byte of the first record, "gone", directly on the page. The record keeps its 60
  // bytes, so "kept" is still read from its own place behind it.
  db_.Page(RegistryPage())[20 + IndexMeta::kFlagOffset] = 0x80;
  ASSERT_NE(Reload(), nullptr);
  ASSERT_EQ(table_->registry().metas().size(), 1u);
  EXPECT_EQ(table_->registry().metas()[0].Name(), "kept");
}

TEST_F(Registry, KeyIndexesBelongToTheirPrimary) {
  MustIndex("early", IndexType::kBTree, {1});  // before any primary
  // Reads table_ at each call, so it also works after Reload; "-" stands for no primary.
  auto primary_of = [&](std::string_view name) {
    const IndexMeta* p = table_->registry().GetPrimaryFor(name);
    return p ? p->Name() : std::string("-");
  };
  EXPECT_EQ(primary_of("early"), "-");
  MustIndex("pk", IndexType::kPrimary, {0});
  EXPECT_EQ(primary_of("early"), "pk");  // a primary created later takes it at once
  MustIndex("by_name", IndexType::kString, {1});
  // A kTime index acts as a primary too: by_age, created after it, belongs to ts, while by_name
  // stays with pk.
  MustIndex("ts", IndexType::kTime, {2});
  MustIndex("by_age", IndexType::kCompose, {2});
  EXPECT_EQ(primary_of("by_name"), "pk");
  EXPECT_EQ(primary_of("by_age"), "ts");
  EXPECT_EQ(primary_of("pk"), "-");
  EXPECT_EQ(primary_of("ts"), "-");
  ASSERT_NE(Reload(), nullptr);
  EXPECT_EQ(primary_of("early"), "pk");
  EXPECT_EQ(primary_of("by_age"), "ts");
}

TEST(RegistryPages, UnreadableOrLoopingChainsEndTheLoad) {
  FaultyCatalogueDb db;
  FaultyHandle* h = db.faults;
  Table* t = db.MustCreate("t", UserColumns());
  const page::PageId reg = t->info().first_index_id;
  ASSERT_TRUE(t->CreateIndex("pk", IndexType::kPrimary, {0}).ok());

  h->fail_read.insert(reg);
  EXPECT_FALSE(t->CreateIndex("x", IndexType::kBTree, {1}).ok());
  // The failed create left "x" out of the list in memory as well.
  EXPECT_EQ(t->registry().metas().size(), 1u);
  IndexMetaPage r(h);
  EXPECT_FALSE(r.Init(reg).ok());
  h->fail_read.clear();

  page::PageHdr hdr = page::PageHdr::Decode(db.Page(reg));
  // Without a check for pages already visited, the load would follow this link forever.
  hdr.next_page = reg;  // links to itself
  hdr.Encode(db.Page(reg));
  EXPECT_TRUE(r.Init(reg).Is(ErrPageCorrupt));
  // The page's one record was taken once, before the loop was noticed, and not a second time.
  EXPECT_EQ(r.metas().size(), 1u);
}

// A registry page or record that the engine could not have written is
// refused at load, naming the page, and the table that owns it is loaded
// as damaged instead of without its indexes.
TEST(RegistryPages, DamageIsRefusedNamingThePage) {
  struct Case {
    const char* why;
    std::function<void(page::PageBuf&)> damage;
  };
  // The returned function runs after set_u32 has ended, so it must capture at and v by value.
  auto set_u32 = [](std::size_t at, std::uint32_t v) {
    return [=](page::PageBuf& p) { util::StoreU32LE(p, at, v); };
  };
  const Case cases[] = {
      {"zeroed", [](page::PageBuf& p) { p.fill(0); }},
      {"another page kind", [](page::PageBuf& p) { p[page::PageHdr::kTypeOffset] = 2; }},
      {"another page's id", set_u32(page::PageHdr::kPageIdOffset, 99)},
      {"UseSize inside a record", set_u32(page::PageHdr::kUseSizeOffset, 20 + 2 * 60 - 1)},
      {"UseSize past the page", set_u32(page::PageHdr::kUseSizeOffset, 16384 + 40)},
      {"a record listing no column", [](page::PageBuf& p) { p[20 + IndexMeta::kFieldCntOffset] = 0; }},
      {"a record listing 17 columns", [](page::PageBuf& p) { p[20 + 60 + IndexMeta::kFieldCntOffset] = 17; }},
      {"a record naming a column the table lacks",
       [](page::PageBuf& p) { p[20 + 60 + IndexMeta::kFieldIdsOffset] = 3; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A new database for each case, so that damage from one does not reach the next.
    CatalogueDb db;
    Table* t = db.MustCreate("t", UserColumns());
    db.MustCreate("other", UserColumns());
    ASSERT_TRUE(t->CreateIndex("pk", IndexType::kPrimary, {0}).ok());
    ASSERT_TRUE(t->CreateIndex("name", IndexType::kBTree, {1}).ok());
    const page::PageId reg = t->info().first_index_id;
    // Must come before Reopen, since the page is checked when it is loaded.
    c.damage(db.Page(reg));

    db.Reopen();
    t = db.cat->Find("t");
    ASSERT_NE(t, nullptr) << "the table was left out";
    EXPECT_TRUE(t->damage().Is(ErrPageCorrupt));
    EXPECT_NE(t->damage().message().find("index registry page " + std::to_string(reg)), std::string::npos)
        << t->damage().message();
    EXPECT_TRUE(t->registry().metas().empty()) << "nothing of it is used";
    // The index asked for is valid in itself; it is refused with the error of the damaged
    // registry.
    EXPECT_TRUE(t->CreateIndex("more", IndexType::kBTree, {2}).status().Is(ErrPageCorrupt));
    // The damage stays with the table that owns the page.
    EXPECT_TRUE(db.cat->Find("other")->damage().ok());
  }
}

}  // namespace
}  // namespace orvl::core
