// An oracle run: random inserts, updates and deletes through every kind of
// index, an index created over existing rows, clean reopens and crashes at
// random write and sync points, all with a dirty-page threshold of 1. An
// in-memory model of the rows is the oracle. After every reopen the table
// holds exactly the model's rows (a crash may lose only the operation it
// cut short), every index agrees with the full scan and the row count, the
// key column holds the row id, queries through indexes answer as a filter
// over the model does (unsigned comparisons, signed ordering), and handles
// of the closed database refuse work.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "DB/core/query.h"
#include "core/db_fixture.h"
#include "core/table_agreement.h"

namespace orvl::core {
namespace {

struct Person {
  std::uint64_t dept = 0;  // stored as 16 bytes, its first 8 big-endian
  std::int32_t age = 0;
  bool operator==(const Person&) const = default;
};
using Model = std::map<std::uint64_t, Person>;  // row id -> row

std::vector<types::FieldValue> Values(const Person& p) {
  return {{"Dept", Dept(p.dept)}, {"Age", p.age}, {"Code", p.dept * 13}};
}

std::vector<types::FieldInfo> Columns() {
  return {{types::kInt64, "_id"}, {types::kBytes16, "Dept"}, {types::kInt32, "Age"}, {types::kInt64, "Code"}};
}

class RowOracleTest : public DbTest {
 protected:
  std::unique_ptr<DB> Open(bool faults) {
    faults_->Arm(0);
    auto db = OpenDb(faults);
    if (db != nullptr) {
      db->SetAutoCommitDelay(std::chrono::nanoseconds(0));
      db->SetDirtyThreshold(1);
    }
    return db;
  }

  // The rows the table holds, decoded into the model's form.
  Model Held(Table& t) {
    Model m;
    for (const auto& [id, row] : testing::ScanRows(t)) {
      const std::vector<types::FieldValue> v = t.DeserializeRow(row);
      EXPECT_EQ(std::get<std::uint64_t>(v[0].value), id) << "the key column holds the row id";
      const util::Bytes& d = std::get<util::Bytes>(v[1].value);
      m[id] = {util::LoadU64BE(d, 0), std::get<std::int32_t>(v[2].value)};
    }
    return m;
  }

  // Queries through the indexes against a filter over the model.
  void CheckQueries(Table& t, const Model& model) {
    for (const std::int32_t v : {-20, -1, 0, 7, 30}) {
      // Conditions compare a 32-bit column as unsigned numbers.
      Query q(t);
      q.Where(Ge("Age", v, types::kInt32)).OrderBy("Age").OrderBy("_id");
      std::vector<std::pair<std::int32_t, std::uint64_t>> want;
      for (const auto& [id, p] : model) {
        if (static_cast<std::uint32_t>(p.age) >= static_cast<std::uint32_t>(v)) want.push_back({p.age, id});
      }
      std::sort(want.begin(), want.end());  // the ordering is signed
      util::Result<std::vector<Row>> got = q.Find();
      ASSERT_TRUE(got.ok()) << got.status().message();
      std::vector<std::pair<std::int32_t, std::uint64_t>> have;
      for (const Row& r : *got) {
        have.push_back({std::get<std::int32_t>((*FindFieldValue(r, "Age"))), std::get<std::uint64_t>(r[0].value)});
      }
      EXPECT_EQ(have, want) << "Age >= " << v;
      EXPECT_EQ(q.Count().count, static_cast<std::int64_t>(want.size()));
    }
    for (std::uint64_t probe = 0; probe < 5 && !model.empty(); ++probe) {
      auto it = std::next(model.begin(), static_cast<long>(probe * 7919 % model.size()));
      Query by_code(t);
      by_code.Where(Eq("Code", it->second.dept * 13, types::kInt64));
      util::Result<std::vector<Row>> rows = by_code.Find();
      ASSERT_TRUE(rows.ok());
      ASSERT_EQ(rows->size(), 1u);
      EXPECT_EQ(std::get<std::uint64_t>((*rows)[0][0].value), it->first);
    }
  }

  void CheckReopened(Table& t, const Model& model) {
    EXPECT_EQ(testing::Disagreement(t), "");
    EXPECT_EQ(Held(t), model);
    CheckQueries(t, model);
  }
};

TEST_F(RowOracleTest, RandomOperationsReopensAndCrashes) {
  std::mt19937_64 rng(20261226);
  const auto pick = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng); };
  auto db = Open(true);
  ASSERT_NE(db, nullptr);
  {
    auto t = db->CreateTable("People", Columns());
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE((*t)->CreateIndex("pk", page::IndexType::kPrimary, {0}).ok());
    ASSERT_TRUE((*t)->CreateIndex("dept", page::IndexType::kBTree, {1}).ok());
    ASSERT_TRUE((*t)->CreateIndex("code", page::IndexType::kCompose, {3}).ok());
  }
  Model model;
  std::uint64_t next_dept = 1;
  int crashes = 0, reopens = 0;
  bool age_indexed = false;
  for (int step = 0; step < 400; ++step) {
    Table* t = db->FindTable("People");
    ASSERT_NE(t, nullptr);
    if (step == 150) {
      // An index over the rows stored so far answers for them at once.
      ASSERT_TRUE(t->CreateIndex("age", page::IndexType::kBTree, {2}).ok());
      age_indexed = true;
      EXPECT_EQ(testing::Disagreement(*t), "");
      EXPECT_EQ(Held(*t), model);
      CheckQueries(*t, model);
    }
    const bool crash = pick(30) == 0;
    if (crash) faults_->Arm(1 + pick(40));

    // One operation; `after` is the model if it completes.
    Model after = model;
    const std::uint64_t kind = model.size() < 5 ? 0 : pick(10);
    util::Status s;
    if (kind < 6) {
      const Person p{next_dept++, static_cast<std::int32_t>(pick(80)) - 40};
      const std::uint64_t id = t->NextRowId();
      util::Result<std::uint64_t> got = t->InsertRow(Values(p));
      s = got.ok() ? util::Status() : got.status();
      if (got.ok()) {
        EXPECT_EQ(*got, id);
      }
      after[id] = p;
    } else {
      auto victim = std::next(model.begin(), static_cast<long>(pick(model.size())));
      const std::uint64_t id = victim->first;
      const Person old = victim->second;
      switch (kind) {
        case 6: {
          const Person p{next_dept++, static_cast<std::int32_t>(pick(80)) - 40};
          s = t->UpdateRow("pk", IdKey(id), Values(p));
          after[id] = p;
          break;
        }
        case 7: {
          Person p = old;
          p.age = -p.age - 1;
          s = t->UpdateRow("dept", Dept(old.dept), Values(p));
          after[id] = p;
          break;
        }
        case 8:
          s = pick(2) ? t->DeleteRow("pk", IdKey(id)) : t->DeleteRow("dept", Dept(old.dept));
          after.erase(id);
          break;
        default:
          s = t->DeleteRow("code", util::U64ToBE(old.dept * 13));
          after.erase(id);
          break;
      }
    }

    if (crash || faults_->crashed) {
      // The process dies here: the operation is either whole or absent.
      faults_->crashed = true;
      db.reset();
      db = Open(true);
      ASSERT_NE(db, nullptr);
      t = db->FindTable("People");
      ASSERT_NE(t, nullptr);
      const Model held = Held(*t);
      ASSERT_TRUE(held == model || held == after) << "step " << step << ": " << held.size() << " rows, expected "
                                                  << model.size() << " or " << after.size();
      model = held;
      ++crashes;
      CheckReopened(*t, model);
      next_dept = std::max(next_dept, held.empty() ? 1 : held.rbegin()->second.dept + 1);
      continue;
    }
    ASSERT_TRUE(s.ok()) << "step " << step << ": " << s.message();
    model = std::move(after);

    if (pick(25) == 0) {
      ASSERT_TRUE(db->Close().ok());
      EXPECT_TRUE(t->Available().Is(ErrDatabaseClosed));
      EXPECT_TRUE(Query(*t).Count().status.Is(ErrDatabaseClosed));
      db = Open(true);
      ASSERT_NE(db, nullptr);
      ++reopens;
      CheckReopened(*db->FindTable("People"), model);
    }
  }
  EXPECT_TRUE(age_indexed);
  EXPECT_GT(crashes, 3);
  EXPECT_GT(reopens, 3);
  ASSERT_TRUE(db->Close().ok());
  db = Open(false);
  ASSERT_NE(db, nullptr);
  CheckReopened(*db->FindTable("People"), model);
}

}  // namespace
}  // namespace orvl::core
