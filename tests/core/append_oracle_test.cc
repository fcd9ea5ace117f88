// Rows inserted at the end of a table go to the primary tree's last leaf
// without a descent, through a position the table's registry remembers.
// This run mixes such inserts with deletes (of the newest rows too, so the
// last leaf shrinks and merges), updates, key-index inserts in every order,
// commits by threshold and by call, a failed commit and reopens, with far
// more rows than one leaf holds. An in-memory model is the oracle: after
// every phase each live row is found by its key and by its key-index key, no
// deleted row is found, the full scan holds exactly the model, and every
// index agrees with it.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "core/db_fixture.h"
#include "core/table_agreement.h"

namespace orvl::core {
namespace {

class AppendOracleTest : public DbTest {
 protected:
  // Behind the fault-injecting file only where a commit is to fail: its
  // reads are slow.
  void Reopen(bool faults = false) {
    if (db_ != nullptr) {
      ASSERT_TRUE(db_->Close().ok());
    }
    faults_->Arm(0);
    db_ = OpenDb(faults);
    ASSERT_NE(db_, nullptr);
    db_->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    db_->SetDirtyThreshold(256);
    t_ = db_->FindTable("People");
    if (t_ == nullptr) t_ = CreatePeople(*db_, {{"dept", page::IndexType::kString, 1}, {"age", page::IndexType::kBTree, 2}});
    ASSERT_NE(t_, nullptr);
  }

  // The Dept value of the n-th insert under the key-index order `order`.
  std::uint64_t DeptFor(const std::string& order, std::uint64_t n) {
    if (order == "ascending") return n;
    if (order == "descending") return 1'000'000 - n;
    if (order == "random") return rng_() % 100'000;
    return n % 3 == 0 ? rng_() % 100'000 : 200'000 + n;  // mixed: mostly at the end
  }

  void Check() {
    ASSERT_EQ(testing::Disagreement(*t_), "");
    const testing::StoredRows held = testing::ScanRows(*t_);
    ASSERT_EQ(held.size(), model_.size());
    auto it = model_.begin();
    for (const auto& [id, row] : held) {
      ASSERT_EQ(id, it->first);
      const auto v = t_->DeserializeRow(row);
      ASSERT_EQ(std::get<util::Bytes>(v[1].value), Dept(it->second)) << id;
      ++it;
    }
    for (const auto& [id, dept] : model_) {
      auto by_key = t_->SearchByIndex("pk", IdKey(id));
      ASSERT_TRUE(by_key.ok()) << id;
      ASSERT_EQ(std::get<util::Bytes>((*by_key)[1].value), Dept(dept)) << id;
    }
    for (std::uint64_t id : deleted_) ASSERT_FALSE(t_->SearchByIndex("pk", IdKey(id)).ok()) << id;
    deleted_.clear();
  }

  std::unique_ptr<DB> db_;
  Table* t_ = nullptr;
  std::map<std::uint64_t, std::uint64_t> model_;  // row id -> dept
  std::vector<std::uint64_t> deleted_;
  std::mt19937_64 rng_{11};
};

TEST_F(AppendOracleTest, InsertsAtTheEndAmongEveryOtherChange) {
  Reopen();
  std::uint64_t n = 0;
  for (const std::string order : {"ascending", "descending", "random", "mixed"}) {
    SCOPED_TRACE(order);
    for (int op = 0; op < 2500; ++op) {
      const unsigned r = rng_() % 100;
      if (r < 80 || model_.empty()) {
        const std::uint64_t dept = DeptFor(order, ++n);
        auto id = t_->InsertRow(std::vector<types::FieldValue>{{"Dept", Dept(dept)}, {"Age", std::int32_t(dept % 90)}});
        ASSERT_TRUE(id.ok()) << id.status().message();
        model_[*id] = dept;
      } else if (r < 92) {
        // The newest rows as often as any other.
        auto it = r < 86 ? std::prev(model_.end()) : model_.lower_bound(1 + rng_() % model_.rbegin()->first);
        ASSERT_TRUE(t_->DeleteRow("pk", IdKey(it->first)).ok()) << it->first;
        deleted_.push_back(it->first);
        model_.erase(it);
      } else if (r < 98) {
        auto it = model_.lower_bound(1 + rng_() % model_.rbegin()->first);
        const std::uint64_t dept = 500'000 + rng_() % 1000;
        ASSERT_TRUE(t_->UpdateRow("pk", IdKey(it->first),
                                  std::vector<types::FieldValue>{{"_id", it->first}, {"Dept", Dept(dept)},
                                                                 {"Age", std::int32_t(7)}})
                        .ok());
        it->second = dept;
      } else {
        ASSERT_TRUE(db_->Commit().ok());
      }
    }
    Check();
    // A commit that fails keeps every page, and the inserts go on.
    Reopen(/*faults=*/true);
    for (int i = 0; i < 50; ++i) {
      auto id = t_->InsertRow(std::vector<types::FieldValue>{{"Dept", Dept(++n)}, {"Age", std::int32_t(1)}});
      ASSERT_TRUE(id.ok());
      model_[*id] = n;
    }
    faults_->Arm(1, testutil::FaultState::Mode::kFailOnce);
    EXPECT_FALSE(db_->Commit().ok());
    faults_->Arm(0);
    for (int i = 0; i < 300; ++i) {
      auto id = t_->InsertRow(std::vector<types::FieldValue>{{"Dept", Dept(++n)}, {"Age", std::int32_t(1)}});
      ASSERT_TRUE(id.ok());
      model_[*id] = n;
    }
    Reopen();
    Check();
  }
  EXPECT_GT(model_.size(), 4u * 1362u) << "the primary tree has several leaves";
}

// The remembered last leaf can leave the tree while it still looks like the
// last leaf: 1363 rows split the first leaf at its end (1362 + 1), row 1364
// is remembered in the new last leaf, and deleting every row of the first
// two data pages takes two entries out of the first leaf, which then has
// room for the last one and absorbs it. The next rows must still be found.
TEST_F(AppendOracleTest, LastLeafAbsorbedByItsNeighbourIsNotUsed) {
  Reopen();
  for (std::uint64_t i = 1; i <= 1364; ++i) {
    auto id = t_->InsertRow(std::vector<types::FieldValue>{{"Dept", Dept(i)}, {"Age", std::int32_t(1)}});
    ASSERT_TRUE(id.ok());
    model_[*id] = i;
  }
  for (std::uint64_t id = 1; id <= 1000; ++id) {
    ASSERT_TRUE(t_->DeleteRow("pk", IdKey(id)).ok()) << id;
    model_.erase(id);
  }
  for (std::uint64_t i = 0; i < 20; ++i) {
    auto id = t_->InsertRow(std::vector<types::FieldValue>{{"Dept", Dept(9000 + i)}, {"Age", std::int32_t(1)}});
    ASSERT_TRUE(id.ok());
    model_[*id] = 9000 + i;
  }
  Check();
  Reopen();
  Check();
}

}  // namespace
}  // namespace orvl::core
