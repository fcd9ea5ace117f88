// Random and truncated bytes fed to every decoder of this module: schema
// bytes, rows, and whole catalogue, registry and overflow pages. Under the
// sanitizers each must end without a crash, an out-of-bounds read or a hang.
#include <gtest/gtest.h>

#include <random>

#include "DB/core/row_codec.h"
#include "DB/core/schema.h"
#include "core/catalogue_fixture.h"

namespace orvl::core {
namespace {

using testing::CatalogueDb;
using testing::Col;
using testing::U64;

util::Bytes RandomBytes(std::mt19937& rng, std::size_t n) {
  util::Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// A schema of several versions with every kind of column.
Schema ManyVersions() {
  Schema s = *Schema::ForNewTable({Col(types::kInt64, "_id"), Col(types::kBytes32, "name"), Col(types::kInt16, "s")});
  s = *s.WithField(Col(types::kDynamic, "dyn"));
  s = *s.WithoutField("name");
  s = *s.WithField(Col(types::kInt8, "tiny"));
  s = *s.WithField(Col(types::kBytes32, "name"));
  return *s.WithoutField("s");
}

TEST(DecodeFuzz, RandomSchemaBytes) {
  std::mt19937 rng(1234);
  for (int i = 0; i < 3000; ++i) {
    util::Bytes b = RandomBytes(rng, rng() % 600);
    // Small counts make a valid parse likely enough to exercise the codec.
    if (b.size() > 2 && i % 2 == 0) b[1] %= 6;
    util::Result<Schema> s = Schema::Parse(b);
    if (!s.ok()) continue;
    util::Result<Schema> again = Schema::Parse(s->Serialize());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->Serialize(), s->Serialize());
    for (int r = 0; r < 8; ++r) {
      util::Bytes row = RandomBytes(rng, rng() % 300);
      if (!row.empty() && !s->versions().empty()) row[0] = s->versions()[rng() % s->versions().size()].version;
      std::vector<types::FieldValue> fields = DeserializeRow(*s, row);
      EXPECT_LE(fields.size(), s->fields().size());
      for (std::size_t m = 0; m < s->fields().size(); ++m) {
        std::optional<std::size_t> off = GetVersionedOffset(*s, row, m);
        if (off) {
          EXPECT_GE(*off, 1u);
        }
      }
      util::Bytes out = SerializeRow(*s, fields);
      EXPECT_EQ(out.size(), s->CalcRowDataSize());
    }
  }
}

TEST(DecodeFuzz, TruncatedAndMutatedSchemaBytes) {
  std::mt19937 rng(99);
  const util::Bytes good = ManyVersions().Serialize();
  for (std::size_t n = 0; n < good.size(); ++n) {
    EXPECT_FALSE(Schema::Parse(util::ByteView(good).first(n)).ok()) << n;
  }
  for (int i = 0; i < 3000; ++i) {
    util::Bytes b = good;
    for (int k = 0; k < 3; ++k) b[rng() % b.size()] = static_cast<std::uint8_t>(rng());
    b.resize(rng() % (b.size() + 1));
    (void)Schema::Parse(b);
  }
}

TEST(DecodeFuzz, RandomAndTruncatedRows) {
  std::mt19937 rng(7);
  const Schema s = ManyVersions();
  for (const SchemaVersion& v : s.versions()) {
    // A whole row of this version and every prefix of it.
    util::Bytes row = RandomBytes(rng, s.RowDataSize(v.version));
    row[0] = v.version;
    std::size_t last = 0;
    for (std::size_t n = 0; n <= row.size(); ++n) {
      std::size_t got = DeserializeRow(s, util::ByteView(row).first(n)).size();
      EXPECT_GE(got, last);  // a longer prefix never holds fewer whole fields
      last = got;
    }
  }
  for (int i = 0; i < 5000; ++i) (void)DeserializeRow(s, RandomBytes(rng, rng() % 200));
}

// Overwrites parts of the catalogue's pages with random bytes and loads the
// catalogue again; the load must end, whatever it reports.
TEST(DecodeFuzz, DamagedCataloguePages) {
  std::mt19937 rng(4242);
  for (int round = 0; round < 150; ++round) {
    CatalogueDb db;
    for (int t = 0; t < 3; ++t) {
      Table* table = db.MustCreate("t" + std::to_string(t), {Col(types::kInt64, "_id"), Col(types::kInt8, "b")});
      ASSERT_TRUE(table->CreateIndex("pk", page::IndexType::kPrimary, {0}).ok());
      for (int k = 0; k < 50 && t == 0; ++k) {
        ASSERT_TRUE((k % 2 ? table->AddField(Col(types::kInt8, "b")) : table->DropField("b")).ok());
      }
    }
    const page::PageId pages = static_cast<page::PageId>(db.handle->PageCount()) + 1;
    for (int k = 0; k < 6; ++k) {
      page::PageId id = 2 + rng() % (pages - 1);
      page::PageBuf* p = db.handle->Page(id);
      if (p == nullptr) continue;
      const std::size_t at = rng() % page::kPageSize;
      const std::size_t len = 1 + rng() % 64;
      for (std::size_t j = at; j < std::min(page::kPageSize, at + len); ++j) {
        // Page ids that lead back into the file are the interesting damage.
        (*p)[j] = (rng() % 4 == 0) ? static_cast<std::uint8_t>(rng() % pages) : static_cast<std::uint8_t>(rng());
      }
    }
    TablePage cat(db.handle.get());
    (void)cat.Init(db.first);
    for (const auto& t : cat.tables()) {
      (void)t->DeserializeRow(t->SerializeRow(std::vector<types::FieldValue>{U64("_id", 1)}));
      (void)t->registry().GetPrimaryFor("pk");
      (void)t->AddField(Col(types::kInt8, "added"));
    }
  }
}

}  // namespace
}  // namespace orvl::core
