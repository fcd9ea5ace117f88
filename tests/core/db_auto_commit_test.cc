// The debounced auto-commit, on a clock the test runs by hand: one commit
// one delay after the last of a burst of writes, none with delay 0, none
// after the delay is set to 0 while one is pending; and once on the real
// clock with a short delay.
#include <gtest/gtest.h>

#include <thread>

#include "db_fixture.h"
#include "testutil/page_io.h"

namespace orvl::core {
namespace {

using namespace std::chrono_literals;
using testutil::Eventually;

class AutoCommitTest : public DbTest {
 protected:
  void SetUp() override {
    db_ = OpenDb(/*with_faults=*/false, /*with_clock=*/true);
    ASSERT_NE(db_, nullptr);
    ASSERT_TRUE(db_->Commit().ok());
    txn_ = Txn();
  }

  std::uint64_t Txn() { return db_->GetDebugState().next_txn_id; }

  // Gives the timer thread time to act on what the clock now says; for
  // checks that nothing happened.
  static void Settle() { std::this_thread::sleep_for(20ms); }

  void Write() {
    SaveNewPage(*db_);
    db_->NotifyWrite();
  }

  std::unique_ptr<DB> db_;
  std::uint64_t txn_ = 0;
};

TEST_F(AutoCommitTest, DefaultDelayIsOneSecond) { EXPECT_EQ(db_->AutoCommitDelay(), 1s); }

TEST_F(AutoCommitTest, BurstGivesOneCommitOneDelayAfterTheLastWrite) {
  db_->SetAutoCommitDelay(500ms);
  for (int i = 0; i < 20; ++i) {  // a write every 100 ms for two seconds
    Write();
    clock_.Advance(100ms);
  }
  Settle();
  EXPECT_EQ(Txn(), txn_) << "every write pushed the commit back";
  clock_.Advance(300ms);  // 400 ms after the last write
  Settle();
  EXPECT_EQ(Txn(), txn_);
  clock_.Advance(100ms);  // 500 ms after it
  EXPECT_TRUE(Eventually([&] { return Txn() == txn_ + 1; }));
  EXPECT_EQ(db_->GetDebugState().pool_dirty, 0);
  clock_.Advance(5s);
  Settle();
  EXPECT_EQ(Txn(), txn_ + 1) << "exactly one commit";

  Write();  // the next write starts the timer again
  clock_.Advance(500ms);
  EXPECT_TRUE(Eventually([&] { return Txn() == txn_ + 2; }));
}

TEST_F(AutoCommitTest, DelayZeroCommitsNothing) {
  db_->SetAutoCommitDelay(0ns);
  for (int i = 0; i < 5; ++i) Write();
  clock_.Advance(10s);
  Settle();
  EXPECT_EQ(Txn(), txn_);
  EXPECT_EQ(db_->GetDebugState().pool_dirty, 5);
}

TEST_F(AutoCommitTest, SettingDelayZeroCancelsAPendingCommit) {
  db_->SetAutoCommitDelay(500ms);
  Write();
  clock_.Advance(200ms);
  db_->SetAutoCommitDelay(0ns);
  clock_.Advance(10s);
  Settle();
  EXPECT_EQ(Txn(), txn_);
}

TEST_F(AutoCommitTest, ExplicitCommitEndsThePendingOne) {
  db_->SetAutoCommitDelay(500ms);
  Write();
  ASSERT_TRUE(db_->Commit().ok());
  SaveNewPage(*db_);  // saved without a notification: no timer runs for it
  clock_.Advance(10s);
  Settle();
  EXPECT_EQ(Txn(), txn_ + 1);
  EXPECT_EQ(db_->GetDebugState().pool_dirty, 1);
}

TEST(AutoCommitRealClock, CommitsAfterTheQuietPeriod) {
  testutil::TempDir dir;
  auto db = DB::Open(dir.Path("t.db"));
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE((*db)->Commit().ok());
  (*db)->SetAutoCommitDelay(50ms);
  const std::uint64_t txn = (*db)->GetDebugState().next_txn_id;
  std::chrono::steady_clock::time_point last;
  for (int i = 0; i < 5; ++i) {
    const page::PageId id = (*db)->handle()->NewPage();
    ASSERT_TRUE(testutil::StoreWholePage((*db)->handle(), id, testutil::TestPage(id, 100, 1)).ok());
    (*db)->NotifyWrite();
    last = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(Eventually([&] { return (*db)->GetDebugState().next_txn_id == txn + 1; }));
  EXPECT_GE(std::chrono::steady_clock::now() - last, 50ms);
  ASSERT_TRUE((*db)->Close().ok());
}

}  // namespace
}  // namespace orvl::core
