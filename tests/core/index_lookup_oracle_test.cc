// Reads through a time index, a key index on a time table and a compose
// index, checked against an ordered map of the live rows while rows arrive
// in and out of time order, move to another time, grow a column's worth
// (a new schema version), are deleted, and after the database is reopened.
// Checks run between the writes, so that whatever the table keeps in memory
// about its indexes is first built and then has to follow every write.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "DB/core/query.h"
#include "db_fixture.h"

namespace orvl::core {
namespace {

struct Rec {
  std::uint64_t ts = 0;
  std::uint64_t code = 0;
  std::uint64_t ref = 0;
};

class IndexLookupOracleTest : public DbTest {
 protected:
  void SetUp() override {
    db_ = OpenDb();
    ASSERT_NE(db_, nullptr);
    db_->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    auto t = db_->CreateTable("ev", {{types::kInt64, "_ts"},
                                     {types::kInt64, "Code"},
                                     {types::kInt64, "Ref"},
                                     {types::kBytes64, "Pad"}});
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE((*t)->CreateIndex("ts", page::IndexType::kTime, {0}).ok());
    ASSERT_TRUE((*t)->CreateIndex("code", page::IndexType::kBTree, {1}).ok());
    ASSERT_TRUE((*t)->CreateIndex("ref", page::IndexType::kCompose, {2}).ok());
  }

  Table& T() { return *db_->FindTable("ev"); }

  std::vector<types::FieldValue> Values(const Rec& r) {
    return {{"_ts", r.ts}, {"Code", r.code}, {"Ref", r.ref}, {"Pad", util::ToBytes("p" + std::to_string(r.ts))}};
  }

  // A time no live row has, so that every ordering by time is total.
  std::uint64_t FreshTime(std::uint64_t t) {
    while (times_.count(t) != 0) ++t;
    return t;
  }

  void Insert(std::uint64_t ts) {
    Rec r{FreshTime(ts), next_code_++ * 7919, (next_code_ * 104729) % 1000003};
    auto id = T().InsertRow(Values(r));
    ASSERT_TRUE(id.ok());
    live_[r.code] = r;
    times_.insert(r.ts);
    max_ts_ = std::max(max_ts_, r.ts);
  }

  // Moves the row to a new time (and a new Ref).
  void Move(std::uint64_t code, std::uint64_t new_ts) {
    Rec r = live_.at(code);
    times_.erase(r.ts);
    r.ts = FreshTime(new_ts);
    r.ref = (r.ref + 500009) % 1000003;
    ASSERT_TRUE(T().UpdateRow("code", util::U64ToBE(code), Values(r)).ok());
    live_[code] = r;
    times_.insert(r.ts);
  }

  void Delete(std::uint64_t code) {
    ASSERT_TRUE(T().DeleteRow("code", util::U64ToBE(code)).ok());
    times_.erase(live_.at(code).ts);
    live_.erase(code);
  }

  std::uint64_t RandomLiveCode() {
    auto it = live_.begin();
    std::advance(it, static_cast<long>(rng_() % live_.size()));
    return it->first;
  }

  static std::uint64_t Col(const Row& row, std::size_t i) { return std::get<std::uint64_t>(row[i].value); }

  // Every row with a time in [lo, hi), ascending, or descending.
  void CheckTimeRange(std::uint64_t lo, std::uint64_t hi, bool descending) {
    std::vector<std::uint64_t> want;
    for (auto it = times_.lower_bound(lo); it != times_.end() && *it < hi; ++it) want.push_back(*it);
    if (descending) std::reverse(want.begin(), want.end());
    Query q(T());
    q.Where(And(Ge("_ts", lo, types::kInt64), Lt("_ts", hi, types::kInt64))).OrderBy("_ts", descending);
    auto rows = q.Find();
    ASSERT_TRUE(rows.ok()) << rows.status().message();
    std::vector<std::uint64_t> got;
    for (const Row& row : *rows) got.push_back(Col(row, 0));
    ASSERT_EQ(got, want) << "times [" << lo << ", " << hi << ")" << (descending ? " descending" : "");
  }

  // The row of `code` through the key index, both as a lookup and as a
  // query, and the row of its Ref through the compose index.
  void CheckPoint(std::uint64_t code) {
    auto it = live_.find(code);
    auto found = T().SearchByIndex("code", util::U64ToBE(code));
    ASSERT_EQ(found.ok(), it != live_.end()) << "code " << code;
    if (it == live_.end()) return;
    EXPECT_EQ(Col(*found, 0), it->second.ts);

    Query by_code(T());
    by_code.Where(Eq("Code", code, types::kInt64));
    auto rows = by_code.Find();
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(Col((*rows)[0], 0), it->second.ts);

    Query by_ref(T());
    by_ref.Where(Eq("Ref", it->second.ref, types::kInt64));
    rows = by_ref.Find();
    ASSERT_TRUE(rows.ok());
    std::multiset<std::uint64_t> want, got;
    for (const auto& [c, r] : live_) {
      if (r.ref == it->second.ref) want.insert(r.ts);
    }
    for (const Row& row : *rows) got.insert(Col(row, 0));
    EXPECT_EQ(got, want) << "ref " << it->second.ref;
  }

  // Refs in [lo, hi] through the compose index, in key order.
  void CheckRefRange(std::uint64_t lo, std::uint64_t hi) {
    std::multiset<std::uint64_t> want;
    for (const auto& [c, r] : live_) {
      if (r.ref >= lo && r.ref <= hi) want.insert(r.ref);
    }
    Query q(T());
    q.Where(And(Ge("Ref", lo, types::kInt64), Le("Ref", hi, types::kInt64))).OrderBy("Ref");
    auto rows = q.Find();
    ASSERT_TRUE(rows.ok());
    std::vector<std::uint64_t> got;
    for (const Row& row : *rows) got.push_back(Col(row, 2));
    EXPECT_EQ(got, std::vector<std::uint64_t>(want.begin(), want.end())) << "refs [" << lo << ", " << hi << "]";
  }

  void CheckAll() {
    for (int i = 0; i < 6; ++i) {
      const std::uint64_t lo = rng_() % (max_ts_ + 10), hi = lo + 1 + rng_() % (max_ts_ / 8 + 10);
      CheckTimeRange(lo, hi, i % 2 == 1);
    }
    CheckTimeRange(0, UINT64_MAX, false);
    for (int i = 0; i < 10 && !live_.empty(); ++i) CheckPoint(RandomLiveCode());
    for (std::uint64_t gone : deleted_) CheckPoint(gone);
    // By time, through the time index itself; times of no live row too.
    for (int i = 0; i < 20 && !live_.empty(); ++i) {
      const Rec& r = live_.at(RandomLiveCode());
      auto found = T().SearchByIndex("ts", util::U64ToBE(r.ts));
      ASSERT_TRUE(found.ok()) << "time " << r.ts;
      EXPECT_EQ(Col(*found, 1), r.code);
      const std::uint64_t absent = FreshTime(rng_() % (max_ts_ + 100));
      EXPECT_FALSE(T().SearchByIndex("ts", util::U64ToBE(absent)).ok()) << "time " << absent;
    }
    const std::uint64_t lo = rng_() % 1000003;
    CheckRefRange(lo, lo + 20000);
    CheckRefRange(0, 1000003);
    // Each row by its Ref alone: a page that holds the entry but is not
    // known to hold it would be missed only here.
    for (const auto& [code, r] : live_) {
      auto found = T().SearchByIndex("ref", util::U64ToBE(r.ref));
      ASSERT_TRUE(found.ok()) << "ref " << r.ref;
      EXPECT_EQ(Col(*found, 2), r.ref);
    }
  }

  std::unique_ptr<DB> db_;
  std::map<std::uint64_t, Rec> live_;  // by code
  std::set<std::uint64_t> times_;
  std::vector<std::uint64_t> deleted_;
  std::uint64_t next_code_ = 1;
  std::uint64_t max_ts_ = 0;
  std::mt19937_64 rng_{20261226};
};

TEST_F(IndexLookupOracleTest, AgreesWithTheLiveRowsThroughLateRowsMovesDeletesAndReopen) {
  for (int i = 0; i < 1500; ++i) Insert(max_ts_ + 1 + rng_() % 16);
  CheckAll();
  for (int step = 0; step < 1800; ++step) {
    const int op = static_cast<int>(rng_() % 20);
    if (op < 9) {
      Insert(max_ts_ + 1 + rng_() % 16);  // in time order
    } else if (op < 13) {
      Insert(max_ts_ - std::min<std::uint64_t>(max_ts_, rng_() % 3000));  // late
    } else if (op == 13) {
      Insert(rng_() % 40);  // before every row
    } else if (op < 17) {
      const std::uint64_t code = RandomLiveCode();
      Move(code, rng_() % (max_ts_ + 100));
    } else {
      const std::uint64_t code = RandomLiveCode();
      Delete(code);
      if (deleted_.size() < 10) deleted_.push_back(code);
    }
    if (::testing::Test::HasFatalFailure()) return;
    if (step % 150 == 0) CheckAll();
    if (::testing::Test::HasFatalFailure()) return;
  }
  CheckAll();
  ASSERT_TRUE(db_->Close().ok());
  db_ = OpenDb();
  ASSERT_NE(db_, nullptr);
  CheckAll();
  // The reopened table's memory follows its writes too. Rows rewritten
  // under a longer schema version no longer fit where they were and move
  // to another page under the same time.
  ASSERT_TRUE(T().AddField({types::kInt64, "Extra"}).ok());
  for (int i = 0; i < 100; ++i) {
    const std::uint64_t code = RandomLiveCode();
    Move(code, live_.at(code).ts);
  }
  CheckAll();
  for (int i = 0; i < 200; ++i) Insert(max_ts_ - std::min<std::uint64_t>(max_ts_, rng_() % 500));
  for (int i = 0; i < 50; ++i) Move(RandomLiveCode(), rng_() % max_ts_);
  CheckAll();
}

}  // namespace
}  // namespace orvl::core
