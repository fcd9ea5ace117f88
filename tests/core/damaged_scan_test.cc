// A scan, count, query or lookup that meets a page it cannot read answers
// with that error, never with a part of the rows: a damaged data page, a
// zeroed primary root, on a real file after reopening; a file cut short is
// refused at open.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "DB/core/catalogue_errors.h"
#include "DB/core/index/compose.h"
#include "DB/core/index/datapage/data_page.h"
#include "DB/core/query.h"
#include "db_fixture.h"
#include "testutil/must.h"

namespace orvl::core {
namespace {

using testutil::Must;

constexpr std::uint64_t kRows = 2000;

class DamagedScanTest : public DbTest {
 protected:
  void SetUp() override {
    auto db = OpenDb();
    ASSERT_NE(db, nullptr);
    Table* t = CreatePeople(*db, {{"dept", page::IndexType::kBTree, 1}, {"age", page::IndexType::kBTree, 2}});
    ASSERT_NE(t, nullptr);
    for (std::uint64_t id = 1; id <= kRows; ++id) {
      const std::vector<types::FieldValue> row = {{"Dept", Dept(id)}, {"Age", static_cast<std::int32_t>(id % 50)}};
      ASSERT_TRUE(t->InsertRow(row).ok());
    }
    const IndexMeta* pk = t->registry().FindIndex("pk");
    root_ = pk->entry_page;
    data_pages_ = Must(index::Compose().GetHandler(pk->index_type)->GetDataPageIDs(db->handle(), root_));
    ASSERT_GE(data_pages_.size(), 3u);
    ASSERT_TRUE(db->Close().ok());
  }

  void Overwrite(page::PageId id, std::size_t offset, util::ByteView bytes) {
    std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(page::kFileHeaderSize + (id - 1) * page::kPageSize + offset));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  page::PageId root_ = 0;
  std::vector<page::PageId> data_pages_;
};

TEST_F(DamagedScanTest, EveryReadThatMeetsDamageIsAnError) {
  const page::PageId middle = data_pages_[data_pages_.size() / 2];
  struct Damage {
    const char* why;
    std::function<void()> apply;
    // The header then contradicts the file: the open refuses it, and
    // writes nothing, before any scan can meet the damage.
    bool refused_at_open = false;
  };
  const Damage damages[] = {
      {"a data page's used size past the page",
       [&] {
         util::Bytes b(4);
         util::StoreU32LE(b, 0, 20000);
         Overwrite(middle, page::PageHdr::kUseSizeOffset, b);
       }},
      {"the primary root zeroed", [&] { Overwrite(root_, 0, util::Bytes(page::kPageSize, 0)); }},
      {"the file cut short in its middle",
       [&] {
         std::filesystem::resize_file(path_, page::kFileHeaderSize + (middle - 1) * page::kPageSize);
       },
       true},
  };
  const std::string keep = dir_.Path("whole.db");
  std::filesystem::copy_file(path_, keep);
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.why);
    std::filesystem::copy_file(keep, path_, std::filesystem::copy_options::overwrite_existing);
    d.apply();
    if (d.refused_at_open) {
      const std::uintmax_t size = std::filesystem::file_size(path_);
      auto refused = DB::Open(path_);
      EXPECT_TRUE(!refused.ok() && refused.status().Is(ErrPageCorrupt)) << "opened";
      EXPECT_EQ(std::filesystem::file_size(path_), size);
      continue;
    }
    auto db = OpenDb();
    ASSERT_NE(db, nullptr);
    Table* t = db->FindTable("People");
    ASSERT_NE(t, nullptr);

    const util::Result<std::vector<Row>> all = Query(*t).Find();
    EXPECT_FALSE(all.ok()) << "a full scan answered " << (all.ok() ? all->size() : 0) << " rows";
    // A count without condition is the stored row count and reads no row:
    // it is the true number, not the rows a damaged scan could reach.
    const QueryCount stored = Query(*t).Count();
    EXPECT_TRUE(stored.status.ok());
    EXPECT_EQ(stored.count, static_cast<std::int64_t>(kRows));
    Query by_age(*t);
    by_age.Where(Ge("Age", std::int32_t{0}, types::kInt32));
    ASSERT_TRUE(BuildScanPlan(*t, by_age.where()).has_value());
    EXPECT_FALSE(by_age.Find().ok()) << "a range of a key index resolved through the damage";
    EXPECT_FALSE(by_age.Count().status.ok());
    Query ordered(*t);
    ordered.OrderBy("Age").Limit(3);
    EXPECT_FALSE(ordered.Find().ok());

    // Every row's lookup either finds it or reports the damage; none is
    // "not found".
    std::uint64_t failed = 0;
    for (std::uint64_t id = 1; id <= kRows; id += 7) {
      for (const auto& [index, key] : {std::pair{"pk", IdKey(id)}, std::pair{"dept", Dept(id)}}) {
        util::Result<std::vector<types::FieldValue>> r = t->SearchByIndex(index, key);
        EXPECT_FALSE(r.status().Is(ErrFieldNotFound)) << index << " " << id;
        if (!r.ok()) ++failed;
      }
    }
    EXPECT_GT(failed, 0u);
    (void)db->Close();
  }
}

// An entry of a key index whose row is gone from the data pages (its row
// marked deleted behind the index's back): a limited ordering that walks
// that index meets the entry, and answers as the sort over the rows does,
// from the rows that are there, in both directions and with an offset.
TEST_F(DamagedScanTest, AnOrderingWalkThatMeetsAStaleEntryAnswersFromTheRows) {
  const std::uint64_t gone[] = {2, kRows - 1};
  std::vector<std::pair<page::PageId, std::uint32_t>> words;  // length words to mark
  {
    auto db = OpenDb();
    ASSERT_NE(db, nullptr);
    for (page::PageId dp : data_pages_) {
      util::Result<datapage::DataPage> p = datapage::DataPage::Load(db->handle(), dp);
      ASSERT_TRUE(p.ok());
      p->ForEachRow([&](const datapage::DataPage::RowRef& r) {
        const std::uint64_t id = util::LoadU64BE(r.row, 0);
        if (std::find(std::begin(gone), std::end(gone), id) != std::end(gone)) words.push_back({dp, r.offset});
        return true;
      });
    }
    ASSERT_TRUE(db->Close().ok());
  }
  ASSERT_EQ(words.size(), 2u);
  for (auto [dp, offset] : words) {
    util::Bytes w(4);
    util::StoreU32LE(w, 0, 37u | datapage::kDeletedBit);  // 8 + 1 + 8 + 16 + 4 bytes
    Overwrite(dp, offset, w);
  }
  auto db = OpenDb();
  ASSERT_NE(db, nullptr);
  Table* t = db->FindTable("People");
  ASSERT_NE(t, nullptr);
  const auto ids = [](const std::vector<Row>& rows) {
    std::vector<std::uint64_t> out;
    for (const Row& r : rows) out.push_back(std::get<std::uint64_t>(*FindFieldValue(r, "_id")));
    return out;
  };
  struct Case {
    bool desc;
    std::int64_t offset, limit;
    std::vector<std::uint64_t> want;
  } cases[] = {
      {false, 0, 5, {1, 3, 4, 5, 6}},
      {false, 1, 2, {3, 4}},
      {true, 0, 3, {kRows, kRows - 2, kRows - 3}},
      {true, 1, 3, {kRows - 2, kRows - 3, kRows - 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.desc ? "desc" : "asc") << " offset " << c.offset << " limit " << c.limit);
    Query q(*t);
    q.OrderBy("Dept", c.desc).Offset(c.offset).Limit(c.limit);
    EXPECT_EQ(ids(Must(q.Find())), c.want);
  }
  (void)db->Close();
}

}  // namespace
}  // namespace orvl::core
