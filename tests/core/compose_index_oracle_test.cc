// A compose index whose keys repeat, checked against an ordered multimap
// of the live rows while rows are inserted, deleted (a whole chain page's
// worth among them, so that the page leaves the chain) and inserted again
// into the room the deletes left, across closes and reopens, with the
// table's memory of the index built first by a read and then by a write.
// Every insert is checked to have gone to the first chain page with room,
// which is where the walk from the first page would have put it.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "DB/core/index/chain_page.h"
#include "DB/core/query.h"
#include "db_fixture.h"
#include "table_agreement.h"

namespace orvl::core {
namespace {

class ComposeIndexOracleTest : public DbTest {
 protected:
  void SetUp() override {
    Reopen();
    auto t = db_->CreateTable("t", {{types::kInt64, "_id"}, {types::kInt64, "Ref"}, {types::kInt64, "Tag"}});
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE((*t)->CreateIndex("key", page::IndexType::kPrimary, {0}).ok());
    ASSERT_TRUE((*t)->CreateIndex("ref", page::IndexType::kCompose, {1}).ok());
  }

  void Reopen() {
    if (db_ != nullptr) {
      ASSERT_TRUE(db_->Close().ok());
    }
    db_ = OpenDb();
    ASSERT_NE(db_, nullptr);
    db_->SetAutoCommitDelay(std::chrono::nanoseconds(0));
  }

  Table& T() { return *db_->FindTable("t"); }

  // The compose chain as it is now: each page's row ids, and whether it has
  // room for one more entry.
  struct ChainPageSeen {
    std::set<std::uint64_t> ids;
    bool room = false;
  };
  std::vector<ChainPageSeen> Chain() {
    const OpGate::Op op = T().Enter(Access::kRead);
    page::PageId entry = 0;
    for (const IndexMeta& m : T().registry().metas()) {
      if (m.Name() == "ref") entry = m.entry_page;
    }
    std::vector<ChainPageSeen> pages;
    EXPECT_TRUE(index::WalkChain(T().handle(), entry, [&](const index::ChainPage& p, std::size_t) {
                  pages.emplace_back();
                  pages.back().room = p.HasRoom();
                  for (std::uint32_t e = 0; e < p.Count(); ++e) pages.back().ids.insert(util::LoadU64BE(p.Entry(e), 8));
                  return true;
                }).ok());
    return pages;
  }

  // With `first_room`, checks that the row's entry went to the first chain
  // page that had room.
  void Insert(bool first_room = false) {
    const std::uint64_t ref = rng_() % 250, tag = next_tag_++;
    std::vector<ChainPageSeen> before;
    if (first_room) before = Chain();
    auto id = T().InsertRow(std::vector<types::FieldValue>{{"_id", std::uint64_t{0}}, {"Ref", ref}, {"Tag", tag}});
    ASSERT_TRUE(id.ok()) << id.status().message();
    by_ref_.insert({ref, tag});
    rows_[*id] = {ref, tag};
    if (!first_room) return;
    std::size_t want = before.size();  // a new page at the end
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (before[i].room) {
        want = i;
        break;
      }
    }
    const std::vector<ChainPageSeen> after = Chain();
    ASSERT_LT(want, after.size());
    ASSERT_EQ(after[want].ids.count(*id), 1u) << "row " << *id << " is not on chain page " << want;
  }

  void Delete(std::uint64_t id) {
    ASSERT_TRUE(T().DeleteRow("key", util::U64ToBE(id)).ok()) << "row " << id;
    const auto [ref, tag] = rows_.at(id);
    auto range = by_ref_.equal_range(ref);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == tag) {
        by_ref_.erase(it);
        break;
      }
    }
    rows_.erase(id);
  }

  void DeleteRandom(int n) {
    for (int i = 0; i < n && !rows_.empty(); ++i) {
      auto it = std::next(rows_.begin(), static_cast<long>(rng_() % rows_.size()));
      Delete(it->first);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }

  static std::uint64_t Col(const Row& row, std::size_t i) { return std::get<std::uint64_t>(row[i].value); }

  void CheckAll() {
    ASSERT_EQ(testing::Disagreement(T()), "");
    // Every key's rows, through the compose index.
    for (std::uint64_t ref = 0; ref < 250; ++ref) {
      Query q(T());
      q.Where(Eq("Ref", ref, types::kInt64));
      auto rows = q.Find();
      ASSERT_TRUE(rows.ok()) << rows.status().message();
      std::multiset<std::uint64_t> got, want;
      for (const Row& row : *rows) got.insert(Col(row, 2));
      auto range = by_ref_.equal_range(ref);
      for (auto it = range.first; it != range.second; ++it) want.insert(it->second);
      ASSERT_EQ(got, want) << "ref " << ref;
    }
    // A range, in key order.
    Query q(T());
    q.Where(And(Ge("Ref", std::uint64_t{40}, types::kInt64), Le("Ref", std::uint64_t{180}, types::kInt64)))
        .OrderBy("Ref");
    auto rows = q.Find();
    ASSERT_TRUE(rows.ok());
    std::vector<std::uint64_t> got, want;
    for (const Row& row : *rows) got.push_back(Col(row, 1));
    for (auto it = by_ref_.lower_bound(40); it != by_ref_.end() && it->first <= 180; ++it) want.push_back(it->first);
    ASSERT_EQ(got, want);
  }

  std::unique_ptr<DB> db_;
  std::multimap<std::uint64_t, std::uint64_t> by_ref_;                   // ref -> tag
  std::map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> rows_;  // row id -> (ref, tag)
  std::uint64_t next_tag_ = 1;
  std::mt19937_64 rng_{4711};
};

TEST_F(ComposeIndexOracleTest, InsertsAfterDeletesFillTheFirstPageWithRoomAcrossReopens) {
  for (int i = 0; i < 3500; ++i) ASSERT_NO_FATAL_FAILURE(Insert());
  ASSERT_NO_FATAL_FAILURE(CheckAll());
  std::vector<ChainPageSeen> chain = Chain();
  ASSERT_EQ(chain.size(), 4u);
  // The second page's rows all go: the page leaves the chain.
  for (std::uint64_t id : chain[1].ids) ASSERT_NO_FATAL_FAILURE(Delete(id));
  ASSERT_EQ(Chain().size(), 3u);
  ASSERT_NO_FATAL_FAILURE(DeleteRandom(600));
  ASSERT_NO_FATAL_FAILURE(CheckAll());
  for (int i = 0; i < 1500; ++i) ASSERT_NO_FATAL_FAILURE(Insert(true));
  ASSERT_NO_FATAL_FAILURE(CheckAll());

  // Reopened, read first: the reads build what the table knows.
  ASSERT_NO_FATAL_FAILURE(Reopen());
  ASSERT_NO_FATAL_FAILURE(CheckAll());
  ASSERT_NO_FATAL_FAILURE(DeleteRandom(800));
  for (int i = 0; i < 1000; ++i) ASSERT_NO_FATAL_FAILURE(Insert(true));
  ASSERT_NO_FATAL_FAILURE(CheckAll());

  // Reopened, written first: the first insert builds it.
  ASSERT_NO_FATAL_FAILURE(Reopen());
  for (int i = 0; i < 300; ++i) ASSERT_NO_FATAL_FAILURE(Insert(true));
  ASSERT_NO_FATAL_FAILURE(DeleteRandom(900));
  for (int i = 0; i < 600; ++i) ASSERT_NO_FATAL_FAILURE(Insert(true));
  ASSERT_NO_FATAL_FAILURE(CheckAll());
  ASSERT_NO_FATAL_FAILURE(Reopen());
  ASSERT_NO_FATAL_FAILURE(CheckAll());
}

}  // namespace
}  // namespace orvl::core
