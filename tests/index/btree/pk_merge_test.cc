#include "DB/core/index/btree/pk_merge.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "DB/core/index/btree/pk_delete.h"
#include "tests/index/btree/pk_fixture.h"
#include "testutil/must.h"

namespace orvl::btree {
namespace {

using testutil::Must;
using util::U64ToBE;

// A primary tree over real data pages, with the deletes the primary index
// makes: the row is marked on its page (which goes when emptied), then the
// page may merge with a neighbour.
class PKMerge : public ::testing::Test {
 protected:
  void Fill(std::uint64_t rows) {
    for (std::uint64_t id = 1; id <= rows; ++id) {
      t_.Insert(id);
      live_.insert(id);
    }
  }

  page::PageId PageOf(std::uint64_t id) { return *BTreePKSearch(&t_.h, t_.root, U64ToBE(id)); }

  void Delete(std::uint64_t id, bool merge = true) {
    const page::PageId dp = PageOf(id);
    util::Status saved;
    ASSERT_TRUE(Must(DeleteOnDataPage(&t_.h, &t_.root, dp, {}, U64ToBE(id), &saved))) << id;
    ASSERT_TRUE(saved.ok()) << saved.message();
    if (merge) {
      ASSERT_TRUE(MergeSparseDataPage(&t_.h, &t_.root, dp).ok());
    }
    live_.erase(id);
  }

  // Every live row is found through its entry, as stored; a full walk of
  // the data pages meets each once and nothing else; the tree is sound.
  void Check() {
    for (std::uint64_t id : live_) {
      const std::optional<page::PageId> dp = BTreePKSearch(&t_.h, t_.root, U64ToBE(id));
      ASSERT_TRUE(dp) << id;
      const util::Result<datapage::DataPage> p = datapage::DataPage::Load(&t_.h, *dp);
      ASSERT_TRUE(p.ok());
      ASSERT_EQ(p->FindRowByPK(U64ToBE(id)), testing::PKRow(id)) << id;
    }
    std::multiset<std::uint64_t> met;
    for (page::PageId dp : Must(GetDataPageIDs(&t_.h, t_.root))) {
      const util::Result<datapage::DataPage> p = datapage::DataPage::Load(&t_.h, dp);
      ASSERT_TRUE(p.ok());
      for (const util::Bytes& r : p->GetAllRows()) met.insert(util::LoadU64BE(r, 0));
    }
    std::multiset<std::uint64_t> want(live_.begin(), live_.end());
    want.insert(stray_.begin(), stray_.end());
    EXPECT_EQ(met, want);
    EXPECT_EQ(t_.Check().error, "");
  }

  std::size_t DataPages() { return Must(GetDataPageIDs(&t_.h, t_.root)).size(); }

  testing::PKTable t_;
  std::set<std::uint64_t> live_;
  std::set<std::uint64_t> stray_;  // live on a page that no entry of theirs names
};

TEST_F(PKMerge, TwoSparseNeighboursBecomeOnePage) {
  Fill(2000);
  const std::vector<page::PageId> before = Must(GetDataPageIDs(&t_.h, t_.root));
  ASSERT_GE(before.size(), 4u);
  const page::PageId second = before[1], third = before[2];
  // Thin the third page to a third of its rows without merging, then the
  // second: the delete that takes the second below the limit merges them.
  std::vector<std::uint64_t> on_second, on_third;
  for (std::uint64_t id : live_) {
    if (PageOf(id) == second) on_second.push_back(id);
    if (PageOf(id) == third) on_third.push_back(id);
  }
  for (std::size_t i = 0; i < on_third.size(); ++i) {
    if (i % 3 != 0) {
      ASSERT_NO_FATAL_FAILURE(Delete(on_third[i], /*merge=*/false));
    }
  }
  t_.h.ResetCounters();
  std::size_t deleted = 0;
  for (std::size_t i = 0; i < on_second.size() && t_.h.frees == 0; ++i) {
    if (i % 3 == 0) continue;
    ASSERT_NO_FATAL_FAILURE(Delete(on_second[i]));
    ++deleted;
  }
  ASSERT_EQ(t_.h.frees, 2u) << "the two pages went back";
  EXPECT_GT(deleted, on_second.size() / 3) << "not before they fit in three quarters of a page";
  EXPECT_EQ(t_.h.news, 1u) << "into one new page";
  EXPECT_EQ(DataPages(), before.size() - 1);
  const std::set<page::PageId> freed(t_.h.Freed().begin(), t_.h.Freed().end());
  EXPECT_EQ(freed, (std::set<page::PageId>{second, third}));
  ASSERT_NO_FATAL_FAILURE(Check());
}

TEST_F(PKMerge, DeletesInKeyOrderCopyNoRow) {
  // Each page is thinned while its neighbour is full: it never fits with
  // it, and goes with its last row.
  Fill(3000);
  t_.h.ResetCounters();
  for (std::uint64_t id = 1; id <= 2500; ++id) ASSERT_NO_FATAL_FAILURE(Delete(id));
  EXPECT_EQ(t_.h.news, 0u) << "a page was merged";
  EXPECT_GT(t_.h.frees, 0u);
  ASSERT_NO_FATAL_FAILURE(Check());
}

TEST_F(PKMerge, ARowWhoseEntryDoesNotNameItsPageStaysThere) {
  // Row 1's entry goes (as a failed move can leave it); row 2's entry names
  // another page. Neither is copied: each keeps one live copy, where the
  // fallback scans still find it.
  Fill(2000);
  const page::PageId first = PageOf(1), other = PageOf(1500);
  ASSERT_TRUE(BTreePKDelete(&t_.h, &t_.root, U64ToBE(1)).ok());
  ASSERT_TRUE(BTreePKDelete(&t_.h, &t_.root, U64ToBE(2)).ok());
  ASSERT_TRUE(Must(BTreePKInsert(&t_.h, t_.root, U64ToBE(2), other)).root != 0);
  for (std::uint64_t id : {1, 2}) {
    live_.erase(id);
    stray_.insert(id);
  }
  std::vector<std::uint64_t> on_first;
  for (std::uint64_t id : live_) {
    if (PageOf(id) == first) on_first.push_back(id);
  }
  // Everything else on the first page goes but a few rows: it merges with
  // the second page's rows only once the second is thin too.
  for (std::size_t i = 0; i < on_first.size(); ++i) {
    if (i % 10 != 0) {
      ASSERT_NO_FATAL_FAILURE(Delete(on_first[i], false));
    }
  }
  const page::PageId second = PageOf(on_first.back() + 1);
  std::vector<std::uint64_t> on_second;
  for (std::uint64_t id : live_) {
    if (PageOf(id) == second) on_second.push_back(id);
  }
  t_.h.ResetCounters();
  for (std::size_t i = 0; i < on_second.size() && t_.h.news == 0; ++i) {
    if (i % 10 != 0) {
      ASSERT_NO_FATAL_FAILURE(Delete(on_second[i]));
    }
  }
  ASSERT_EQ(t_.h.news, 1u) << "the two pages merged";
  ASSERT_NO_FATAL_FAILURE(Check());
  bool one = false, two = false;
  {
    const util::Result<datapage::DataPage> p = datapage::DataPage::Load(&t_.h, first);
    ASSERT_TRUE(p.ok());
    one = p->FindRowByPK(U64ToBE(1)).has_value();
    two = p->FindRowByPK(U64ToBE(2)).has_value();
  }
  EXPECT_TRUE(one && two) << "rows whose entry did not name their page stay on it, live";
  EXPECT_TRUE(std::find(t_.h.Freed().begin(), t_.h.Freed().end(), first) == t_.h.Freed().end())
      << "a page that still holds a live row is not released";
  ASSERT_TRUE(ScanAndDeleteByPK(&t_.h, &t_.root, U64ToBE(1)).ok());
  stray_.erase(1);
  ASSERT_NO_FATAL_FAILURE(Check());
}

// Random deletes against a set of ids: whatever merged, every row is where
// its entry says, once, and the pages hold more than three eighths of a
// page on average.
TEST_F(PKMerge, RandomDeletesAgreeWithTheModel) {
  Fill(8000);
  std::mt19937_64 rng(3);
  std::vector<std::uint64_t> ids(live_.begin(), live_.end());
  std::shuffle(ids.begin(), ids.end(), rng);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ASSERT_NO_FATAL_FAILURE(Delete(ids[i]));
    if (i % 1000 == 999) {
      ASSERT_NO_FATAL_FAILURE(Check());
      const double record = 4 + testing::PKRow(1).size();
      const double full = static_cast<double>(live_.size()) * record / (page::kPageSize - datapage::kRowsOffset);
      EXPECT_LE(static_cast<double>(DataPages()), full * 8 / 3 + 2) << live_.size() << " rows";
    }
  }
  EXPECT_EQ(DataPages(), 0u);
  ASSERT_NO_FATAL_FAILURE(Check());
}

}  // namespace
}  // namespace orvl::btree
