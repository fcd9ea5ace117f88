// EngineDb: a real database file written by the engine, for the analyzer to
// read. Tables, schema versions, rows and indexes are made through the
// engine's own catalogue and index handlers and committed to the file.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "DB/core/index/compose.h"
#include "DB/core/table_page.h"
#include "testutil/file_store.h"
#include "testutil/temp_dir.h"

namespace orvl::analyzer::testing {

class EngineDb {
 public:
  explicit EngineDb(const std::string& path) : path_(path) {
    store_ = testutil::FileStore::OpenOrFail(path);
    const page::PageId first = store_->handle->NewPage();
    cat_ = std::make_unique<core::TablePage>(store_->handle.get());
    EXPECT_TRUE(cat_->InitHeader(first).ok());
    EXPECT_TRUE(cat_->Init(first).ok());
    store_->header.table_page = first;
  }

  core::Table* Create(std::string_view name, std::vector<types::FieldInfo> cols) {
    auto t = cat_->Create(name, std::move(cols));
    EXPECT_TRUE(t.ok()) << t.status().message();
    store_->header.table_count++;
    return t.ok() ? *t : nullptr;
  }

  // Registers an index and keeps its record so that inserts can move its
  // entry page.
  core::IndexMeta& Index(core::Table* t, std::string_view name, page::IndexType kind, std::vector<int> positions) {
    auto m = t->CreateIndex(name, kind, positions);
    EXPECT_TRUE(m.ok()) << m.status().message();
    metas_.push_back({t, m.ok() ? *m : core::IndexMeta{}});
    return metas_.back().meta;
  }

  // Inserts into the index `meta` of `t`: `key` is the index key, `row` the
  // encoded row (kinds that keep rows) and `pk` the row id.
  void Insert(core::IndexMeta& meta, util::ByteView key, std::uint64_t pk, util::ByteView row, int key_len) {
    index::IndexHandler* h = index::Compose().GetHandler(meta.index_type);
    ASSERT_NE(h, nullptr);
    auto r = h->Insert(store_->handle.get(), &meta.entry_page, key, pk, row, key_len);
    ASSERT_TRUE(r.ok()) << r.status().message();
  }

  // Stores every index record and commits all pages and the header, then
  // releases the log as closing the database does, so the file reads as a
  // closed database.
  void Commit() {
    for (auto& [t, meta] : metas_) ASSERT_TRUE(t->registry().SaveMeta(meta).ok());
    ASSERT_TRUE(store_->Commit().ok());
    ASSERT_TRUE(store_->ReleaseLog().ok());
  }

  page::HandleDb* handle() { return store_->handle.get(); }
  core::TablePage& catalogue() { return *cat_; }
  core::HeaderPage& header() { return store_->header; }
  const std::string& path() const { return path_; }

 private:
  struct Registered {
    core::Table* table;
    core::IndexMeta meta;
  };
  std::string path_;
  std::unique_ptr<testutil::FileStore> store_;
  std::unique_ptr<core::TablePage> cat_;
  std::deque<Registered> metas_;  // stable addresses for the references handed out
};

}  // namespace orvl::analyzer::testing
