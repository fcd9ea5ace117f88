// The auto-commit timer's thread against the program's thread: a write loop
// of row inserts with a delay short enough that timer commits fall between
// them, and Close racing a pending or running timer commit. Run under the
// thread sanitizer (ORVL_TSAN) as well as in the ordinary test build.
#include <gtest/gtest.h>

#include <thread>

#include "db_fixture.h"

namespace orvl::core {
namespace {

using namespace std::chrono_literals;

Table* PeopleWithIndexes(DB& db) {
  auto t = db.CreateTable("People", PeopleColumns());
  EXPECT_TRUE(t.ok());
  EXPECT_TRUE((*t)->CreateIndex("pk", page::IndexType::kPrimary, {0}).ok());
  EXPECT_TRUE((*t)->CreateIndex("dept", page::IndexType::kBTree, {1}).ok());
  return *t;
}

std::vector<types::FieldValue> Row(std::uint64_t id) {
  return {{"_id", id}, {"Dept", util::Bytes(16, static_cast<std::uint8_t>(id))}, {"Age", std::int32_t{1}}};
}

TEST_F(DbTest, TimerCommitsBetweenTheRowsOfAWriteLoop) {
  auto db = OpenDb();
  ASSERT_NE(db, nullptr);
  Table* t = PeopleWithIndexes(*db);
  db->SetAutoCommitDelay(200us);
  const std::uint64_t txn = db->GetDebugState().next_txn_id;
  constexpr std::uint64_t kRows = 400;
  for (std::uint64_t i = 0; i < kRows; ++i) {
    ASSERT_TRUE(t->InsertRow(Row(t->NextRowId())).ok());
    if (i % 50 == 0) std::this_thread::sleep_for(1ms);  // room for the timer to fire
  }
  EXPECT_GT(db->GetDebugState().next_txn_id, txn) << "the timer committed during the loop";
  ASSERT_TRUE(db->Close().ok());

  db = OpenDb();
  ASSERT_NE(db, nullptr);
  t = db->FindTable("People");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->TotalRows(), kRows);
  for (std::uint64_t id = 1; id <= kRows; ++id) EXPECT_TRUE(t->SearchByIndex("pk", IdKey(id)).ok()) << id;
}

TEST_F(DbTest, CloseStopsAPendingOrRunningTimerCommit) {
  for (int round = 0; round < 20; ++round) {
    auto db = OpenDb();
    ASSERT_NE(db, nullptr);
    Table* t = db->FindTable("People");
    if (t == nullptr) t = PeopleWithIndexes(*db);
    db->SetAutoCommitDelay(std::chrono::microseconds(50 * (round % 4)));  // 0 on every fourth round
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(t->InsertRow(Row(t->NextRowId())).ok());
    if (round % 2 == 1) std::this_thread::sleep_for(std::chrono::microseconds(60));
    ASSERT_TRUE(db->Close().ok());
  }
  auto db = OpenDb();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->FindTable("People")->TotalRows(), 100u);
}

}  // namespace
}  // namespace orvl::core
