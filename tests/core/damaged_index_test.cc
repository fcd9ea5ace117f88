// An index whose entry no longer fits its row (a key byte damaged on disk)
// may make a query or a lookup find fewer rows, never a wrong one: every row
// handed out satisfies the whole condition, the part the key range stood for
// included, and a lookup by key gives only a row of that key.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include "DB/core/catalogue_errors.h"
#include "DB/core/query.h"
#include "db_fixture.h"

namespace orvl::core {
namespace {

constexpr std::uint64_t kRows = 60;  // the Dept index fits one leaf, its root

class DamagedIndexTest : public DbTest {
 protected:
  void SetUp() override {
    auto db = OpenDb();
    ASSERT_NE(db, nullptr);
    Table* t = CreatePeople(*db, {{"dept", page::IndexType::kString, 1}});
    ASSERT_NE(t, nullptr);
    for (std::uint64_t id = 1; id <= kRows; ++id) {
      const std::vector<types::FieldValue> row = {{"Dept", Dept(id)}, {"Age", static_cast<std::int32_t>(id)}};
      ASSERT_TRUE(t->InsertRow(row).ok());
    }
    leaf_ = t->registry().FindIndex("dept")->entry_page;
    ASSERT_TRUE(db->Close().ok());
  }

  // Changes the last byte of the Dept index's key `from` in its leaf, so that
  // the entry reads as the key `to`.
  void DamageKey(const util::Bytes& from, const util::Bytes& to) {
    std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
    const std::streamoff at = static_cast<std::streamoff>(page::kFileHeaderSize + (leaf_ - 1) * page::kPageSize);
    util::Bytes page(page::kPageSize);
    f.seekg(at);
    f.read(reinterpret_cast<char*>(page.data()), static_cast<std::streamsize>(page.size()));
    const auto hit = std::search(page.begin() + page::IndexHead::kSize, page.end(), from.begin(), from.end());
    ASSERT_NE(hit, page.end()) << "the key is not in the index's leaf";
    std::copy(to.begin(), to.end(), hit);
    f.seekp(at);
    f.write(reinterpret_cast<const char*>(page.data()), static_cast<std::streamsize>(page.size()));
  }

  static std::set<std::uint64_t> Ids(const std::vector<Row>& rows) {
    std::set<std::uint64_t> ids;
    for (const Row& r : rows) ids.insert(std::get<std::uint64_t>(r.front().value));
    return ids;
  }

  page::PageId leaf_ = 0;
};

TEST_F(DamagedIndexTest, ARowReachedThroughADamagedKeyIsNotHandedOut) {
  util::Bytes damaged = Dept(5);
  damaged[15] = 'A';  // the entry of row 5 now reads as a Dept no row holds
  DamageKey(Dept(5), damaged);
  auto db = OpenDb();
  ASSERT_NE(db, nullptr);
  Table* t = db->FindTable("People");
  ASSERT_NE(t, nullptr);

  const auto find = [&](const util::Bytes& dept) {
    Query q(*t);
    q.Where(Eq("Dept", dept, types::kBytes16));
    util::Result<std::vector<Row>> rows = q.Find();
    EXPECT_TRUE(rows.ok()) << rows.status().message();
    return rows.ok() ? Ids(*rows) : std::set<std::uint64_t>{};
  };
  EXPECT_EQ(find(damaged), std::set<std::uint64_t>{}) << "the row under the damaged key holds another Dept";
  Query counted(*t);
  counted.Where(Eq("Dept", damaged, types::kBytes16));
  EXPECT_EQ(counted.Count().count, 0);
  EXPECT_TRUE(t->SearchByIndex("dept", damaged).status().Is(ErrFieldNotFound));

  // Every other key: the rows of the index are the rows of a full scan that
  // holds that Dept, or fewer; never one more.
  for (std::uint64_t v = 1; v <= kRows; ++v) {
    Query all(*t);
    util::Result<std::vector<Row>> rows = all.Find();
    ASSERT_TRUE(rows.ok());
    std::set<std::uint64_t> want;
    for (const Row& r : *rows) {
      if (std::get<util::Bytes>(r[1].value) == Dept(v)) want.insert(std::get<std::uint64_t>(r[0].value));
    }
    const std::set<std::uint64_t> got = find(Dept(v));
    EXPECT_TRUE(std::includes(want.begin(), want.end(), got.begin(), got.end())) << v;
    util::Result<std::vector<types::FieldValue>> one = t->SearchByIndex("dept", Dept(v));
    if (one.ok()) {
      EXPECT_EQ(std::get<util::Bytes>((*one)[1].value), Dept(v)) << v;
    }
  }
}

}  // namespace
}  // namespace orvl::core
