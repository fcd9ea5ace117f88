// The row count a table keeps in its catalogue record reaches the file with
// every commit, however the commit comes about, while row operations between
// commits leave it in memory. Each case reads the count as a reopen of the
// file at that moment would see it.
#include <gtest/gtest.h>

#include <filesystem>

#include "db_fixture.h"

namespace orvl::core {
namespace {

using namespace std::chrono_literals;

class RowCountCommitTest : public DbTest {
 protected:
  void SetUp() override {
    db_ = OpenDb(/*with_faults=*/true, /*with_clock=*/true);
    ASSERT_NE(db_, nullptr);
    db_->SetAutoCommitDelay(0ns);
    people_ = CreatePeople(*db_);
    ASSERT_NE(people_, nullptr);
    ASSERT_TRUE(db_->Commit().ok());
  }

  void Insert(int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(people_->InsertRow(PeopleRow(0)).ok());
  }

  // TotalRows and the next row id of "People" in a copy of the file as it
  // is now, opened on its own.
  std::pair<std::uint64_t, std::uint64_t> OnDisk() {
    const std::string copy = dir_.Path("copy.db");
    std::filesystem::copy_file(path_, copy, std::filesystem::copy_options::overwrite_existing);
    auto db = DB::Open(copy);
    EXPECT_TRUE(db.ok());
    if (!db.ok()) return {0, 0};
    Table* t = (*db)->FindTable("People");
    EXPECT_NE(t, nullptr);
    if (t == nullptr) return {0, 0};
    return {t->TotalRows(), t->NextRowId()};
  }

  std::uint64_t Txn() { return db_->GetDebugState().next_txn_id; }

  std::unique_ptr<DB> db_;
  Table* people_ = nullptr;
};

TEST_F(RowCountCommitTest, ExplicitCommitWritesTheCountOfItsMoment) {
  Insert(10);
  ASSERT_TRUE(db_->Commit().ok());
  EXPECT_EQ(OnDisk(), std::make_pair(std::uint64_t{10}, std::uint64_t{11}));
  Insert(5);
  ASSERT_TRUE(people_->DeleteRow("pk", IdKey(3)).ok());
  EXPECT_EQ(OnDisk().first, 10u) << "uncommitted rows are not on disk";
  ASSERT_TRUE(db_->Commit().ok());
  EXPECT_EQ(OnDisk(), std::make_pair(std::uint64_t{14}, std::uint64_t{16}));
}

TEST_F(RowCountCommitTest, ThresholdCommitWritesTheCountOfTheRowThatReachedIt) {
  db_->SetDirtyThreshold(8);
  const std::uint64_t before = Txn();
  int rows = 0;
  while (Txn() == before && rows < 100000) {
    Insert(1);
    ++rows;
  }
  ASSERT_GT(Txn(), before);
  EXPECT_EQ(OnDisk().first, static_cast<std::uint64_t>(rows));
  // Several threshold commits in a row, each with the count of its moment.
  for (int k = 0; k < 3; ++k) {
    const std::uint64_t t = Txn();
    while (Txn() == t) {
      Insert(1);
      ++rows;
    }
    EXPECT_EQ(OnDisk().first, static_cast<std::uint64_t>(rows));
  }
}

TEST_F(RowCountCommitTest, AutoCommitWritesTheCount) {
  db_->SetAutoCommitDelay(1s);
  const std::uint64_t before = Txn();
  Insert(7);
  clock_.Advance(2s);
  ASSERT_TRUE(testutil::Eventually([&] { return Txn() > before; }));
  EXPECT_EQ(OnDisk().first, 7u);
}

TEST_F(RowCountCommitTest, CloseWritesTheCount) {
  Insert(9);
  ASSERT_TRUE(people_->DeleteRow("pk", IdKey(1)).ok());
  ASSERT_TRUE(db_->Close().ok());
  db_.reset();
  EXPECT_EQ(OnDisk(), std::make_pair(std::uint64_t{8}, std::uint64_t{10}));
}

TEST_F(RowCountCommitTest, FailedCommitLosesNoRowAndCountsNoneTwice) {
  Insert(6);
  faults_->Arm(1, testutil::FaultState::Mode::kFailOnce);
  EXPECT_FALSE(db_->Commit().ok());
  faults_->Arm(0);
  EXPECT_EQ(OnDisk().first, 0u) << "the failed commit made nothing durable";
  Insert(2);
  ASSERT_TRUE(db_->Commit().ok());
  EXPECT_EQ(OnDisk(), std::make_pair(std::uint64_t{8}, std::uint64_t{9}));
  // A second failure after rows that only left their counts pending.
  Insert(3);
  faults_->Arm(1, testutil::FaultState::Mode::kFailOnce);
  EXPECT_FALSE(db_->Commit().ok());
  faults_->Arm(0);
  ASSERT_TRUE(db_->Commit().ok());
  EXPECT_EQ(OnDisk(), std::make_pair(std::uint64_t{11}, std::uint64_t{12}));
}

TEST_F(RowCountCommitTest, DroppedTableKeepsItsLastCountAndTheOthersTheirs) {
  auto other = db_->CreateTable("Other", PeopleColumns());
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE((*other)->CreateIndex("pk", page::IndexType::kPrimary, {0}).ok());
  Insert(4);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE((*other)->InsertRow(PeopleRow(0)).ok());
  ASSERT_TRUE(db_->DropTable("Other").ok());
  Insert(1);
  ASSERT_TRUE(db_->Commit().ok());
  EXPECT_EQ(OnDisk().first, 5u);
}

}  // namespace
}  // namespace orvl::core
