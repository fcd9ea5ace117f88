// A model-layer database in a temporary directory, reopened on demand.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DB/table.h"
#include "testutil/temp_dir.h"

namespace orvl::DB {

class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override { Reopen(); }
  void TearDown() override {
    if (db_) {
      EXPECT_TRUE(db_->Close().ok());
    }
  }

  // Closes the database (when open) and opens the file again.
  void Reopen() {
    if (db_) {
      ASSERT_TRUE(db_->Close().ok());
    }
    db_.reset();
    auto db = Open(path_);
    ASSERT_TRUE(db.ok()) << db.status().message();
    db_ = std::move(*db);
    db_->SetAutoCommitDelay(std::chrono::nanoseconds(0));
  }

  // Binds T to `name`; a failure fails the test.
  template <Record T>
  Table<T> Bind(std::string_view name = {}) {
    auto t = UseTable<T>(*db_, name);
    EXPECT_TRUE(t.ok()) << t.status().message();
    if (!t.ok()) std::abort();
    return std::move(*t);
  }

  testutil::TempDir dir_;
  std::string path_ = dir_.Path("model.db");
  std::unique_ptr<DB> db_;
};

}  // namespace orvl::DB
