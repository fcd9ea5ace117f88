// Helpers for tests of the database handle: a temporary database path, open
// with an optional fault-injecting file and manual clock, the header as the
// file holds it, and a page image to save through the handle.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DB/core/db.h"
#include "DB/core/util/bytes.h"
#include "testutil/fault_file.h"
#include "testutil/manual_clock.h"
#include "testutil/temp_dir.h"
#include "testutil/test_page.h"
#include "testutil/page_io.h"

namespace orvl::core {

class DbTest : public ::testing::Test {
 protected:
  // Opens `path_` (a failure fails the test and gives nullptr), behind
  // `faults_` and on `clock_`.
  std::unique_ptr<DB> OpenDb(bool with_faults = false, bool with_clock = false) {
    OpenOptions o;
    if (with_clock) o.clock = &clock_;
    if (with_faults) {
      o.wrap_file = [f = faults_](std::unique_ptr<OsFile> base) -> std::unique_ptr<OsFile> {
        return std::make_unique<testutil::FaultFile>(std::move(base), f);
      };
    }
    auto db = DB::Open(path_, std::move(o));
    if (!db.ok()) {
      ADD_FAILURE() << "open: " << db.status().message();
      return nullptr;
    }
    return std::move(*db);
  }

  // The header as the file holds it.
  HeaderPage HeaderOnDisk() {
    auto f = File::OpenFile(path_);
    EXPECT_TRUE(f.ok());
    auto h = (*f)->ReadHeader();
    EXPECT_TRUE(h.ok());
    return h.ok() ? *h : HeaderPage{};
  }

  // Saves a new test page through the database's handle and returns its id.
  static page::PageId SaveNewPage(DB& db, std::uint8_t seed = 1) {
    const page::PageId id = db.handle()->NewPage();
    EXPECT_TRUE(testutil::StoreWholePage(db.handle(), id, testutil::TestPage(id, 100, seed)).ok());
    return id;
  }

  testutil::TempDir dir_;
  std::string path_ = dir_.Path("t.db");
  std::shared_ptr<testutil::FaultState> faults_ = std::make_shared<testutil::FaultState>();
  testutil::ManualClock clock_;
};

// The key of row `id` in a Primary index: the id, 8 bytes big-endian.
inline util::Bytes IdKey(std::uint64_t id) {
  util::Bytes k(8);
  util::StoreU64BE(k, 0, id);
  return k;
}

// Columns of the test table "People": the row id, a 16-byte key column and
// an integer.
inline std::vector<types::FieldInfo> PeopleColumns() {
  return {{types::kInt64, "_id"}, {types::kBytes16, "Dept"}, {types::kInt32, "Age"}};
}

// A key index to make beside "pk": its name, kind and column position.
struct KeyIndex {
  const char* name;
  page::IndexType kind;
  int column;
};

// Creates "People" with its Primary index "pk" on "_id", then `more`; a
// failure fails the test and gives nullptr.
inline Table* CreatePeople(DB& db, std::initializer_list<KeyIndex> more = {}) {
  auto t = db.CreateTable("People", PeopleColumns());
  if (!t.ok()) {
    ADD_FAILURE() << "create People: " << t.status().message();
    return nullptr;
  }
  std::vector<KeyIndex> all = {{"pk", page::IndexType::kPrimary, 0}};
  all.insert(all.end(), more);
  for (const KeyIndex& k : all) {
    const util::Result<IndexMeta> made = (*t)->CreateIndex(k.name, k.kind, {k.column});
    if (!made.ok()) {
      ADD_FAILURE() << "create index " << k.name << ": " << made.status().message();
      return nullptr;
    }
  }
  return *t;
}

// A 16-byte Dept value holding `v` big-endian in its first 8 bytes.
inline util::Bytes Dept(std::uint64_t v) {
  util::Bytes b(16, 0);
  util::StoreU64BE(b, 0, v);
  return b;
}

// Row `id` of "People", with Dept all ones and Age 2.
inline std::vector<types::FieldValue> PeopleRow(std::uint64_t id) {
  return {{"_id", id}, {"Dept", util::Bytes(16, 1)}, {"Age", std::int32_t{2}}};
}

}  // namespace orvl::core
