// Test helpers for the catalogue, schema and registry tests: column and
// value shorthands, and a catalogue over an in-memory page handle that can
// be "reopened" (every in-memory object dropped and loaded again from the
// same pages).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DB/core/table_page.h"
#include "testutil/copying_handle.h"
#include "testutil/mem_handle.h"

namespace orvl::core::testing {

inline types::FieldInfo Col(types::FieldType code, std::string name) { return {code, std::move(name)}; }

inline types::FieldValue U64(std::string name, std::uint64_t v) { return {std::move(name), v}; }

inline types::FieldValue Str(std::string name, std::string_view s) { return {std::move(name), util::ToBytes(s)}; }

// The bytes `s` zero-padded to `width`: how a byte column reads back.
inline util::Bytes Padded(std::string_view s, std::size_t width) {
  util::Bytes b = util::ToBytes(s);
  b.resize(width, 0);
  return b;
}

// The "users" columns used across tests: _id int64, Name 32byte, Age int64.
inline std::vector<types::FieldInfo> UserColumns() {
  return {Col(types::kInt64, "_id"), Col(types::kBytes32, "Name"), Col(types::kInt64, "Age")};
}

// A page handle whose reads or stores of chosen pages fail. Every pin holds
// a copy of its own (testutil/copying_handle.h), so a failed store leaves
// the page as it was.
class FaultyHandle : public testutil::CopyingHandle {
 public:
  util::Result<page::PageRef> Pin(page::PageId id) override {
    if (fail_read.count(id)) return util::Status::Error("injected read failure");
    return CopyingHandle::Pin(id);
  }
  std::set<page::PageId> fail_save, fail_read;

 protected:
  util::Status ReleaseDirty(page::PageId id, page::ConstPageView bytes) override {
    if (fail_save.count(id)) return util::Status::Error("injected save failure");
    return CopyingHandle::ReleaseDirty(id, bytes);
  }
};

// A new database's catalogue: the first catalogue page is page 2.
struct CatalogueDb {
  explicit CatalogueDb(std::unique_ptr<testutil::MemHandle> h = std::make_unique<testutil::MemHandle>())
      : handle(std::move(h)) {
    first = handle->NewPage();
    cat = std::make_unique<TablePage>(handle.get());
    EXPECT_TRUE(cat->InitHeader(first).ok());
    EXPECT_TRUE(cat->Init(first).ok());
  }

  // Drops the in-memory catalogue and loads it again from the pages.
  void Reopen() {
    cat = std::make_unique<TablePage>(handle.get());
    util::Status s = cat->Init(first);
    EXPECT_TRUE(s.ok()) << s.message();
  }

  Table* MustCreate(std::string_view name, std::vector<types::FieldInfo> cols) {
    util::Result<Table*> t = cat->Create(name, std::move(cols));
    EXPECT_TRUE(t.ok()) << t.status().message();
    return t.ok() ? *t : nullptr;
  }

  page::PageBuf& Page(page::PageId id) { return *handle->Page(id); }

  std::unique_ptr<testutil::MemHandle> handle;
  page::PageId first = 0;
  std::unique_ptr<TablePage> cat;
};

// A catalogue over a FaultyHandle.
struct FaultyCatalogueDb : CatalogueDb {
  FaultyCatalogueDb() : CatalogueDb(std::make_unique<FaultyHandle>()), faults(static_cast<FaultyHandle*>(handle.get())) {}
  FaultyHandle* faults;
};

}  // namespace orvl::core::testing
