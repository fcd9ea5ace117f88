// A table with indexes over an in-memory page handle, and rows inserted
// through the table's row operation.
#pragma once

#include <gtest/gtest.h>

#include "DB/core/index/compose.h"
#include "DB/core/query.h"
#include "core/catalogue_fixture.h"

namespace orvl::core::testing {

struct QueryDb {
  // A table of `cols` whose first column is the row id.
  QueryDb(std::string_view name, std::vector<types::FieldInfo> cols) : table(db.MustCreate(name, std::move(cols))) {}

  IndexMeta MustIndex(std::string_view name, page::IndexType kind, int position) {
    util::Result<IndexMeta> m = table->CreateIndex(name, kind, {position});
    EXPECT_TRUE(m.ok()) << name << ": " << m.status().message();
    return m.ok() ? *m : IndexMeta();
  }

  // Stores `values` as the next row id; the first column holds the row id
  // unless `values` names it. A table with a row-keeping index takes it
  // through its row operation, which also counts it; one without has its
  // key indexes fed directly. Returns the row id.
  std::uint64_t Insert(std::vector<types::FieldValue> values) {
    const std::uint64_t pk = ++last_pk;
    const std::string& first = table->schema().fields()[0].field_name;
    if (std::none_of(values.begin(), values.end(), [&](const types::FieldValue& v) { return v.field_name == first; })) {
      values.insert(values.begin(), U64(first, pk));
    }
    if (table->registry().HasRowIndex()) {
      util::Result<std::uint64_t> id = table->InsertRow(values);
      EXPECT_TRUE(id.ok()) << id.status().message();
      EXPECT_EQ(id.ok() ? *id : 0, pk);
      return pk;
    }
    const util::Bytes row = table->SerializeRow(values);
    for (IndexMeta meta : table->registry().metas()) {
      index::IndexHandler* handler = index::Compose().GetHandler(meta.index_type);
      if (handler == nullptr || meta.IsDeleted()) continue;
      const std::size_t pos = *meta.KeyField();
      const std::optional<std::size_t> off = table->GetVersionedOffset(row, pos);
      if (!off) continue;
      const std::size_t width = table->schema().GetFieldSize(pos);
      const util::ByteView key = util::ByteView(row).subspan(*off, width);
      page::PageId entry = meta.entry_page;
      util::Result<page::PageId> r = handler->Insert(db.handle.get(), &entry, key, pk, row, static_cast<int>(width));
      EXPECT_TRUE(r.ok()) << r.status().message();
      if (entry != meta.entry_page) {
        meta.entry_page = entry;
        EXPECT_TRUE(table->registry().SaveMeta(meta).ok());
      }
    }
    return pk;
  }

  CatalogueDb db;
  Table* table;
  std::uint64_t last_pk = 0;
};

}  // namespace orvl::core::testing
