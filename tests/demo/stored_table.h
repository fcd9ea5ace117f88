// What a program left in its database file, read back through the engine:
// a table's rows counted two ways (the catalogue's count and a scan of every
// row), and rows looked up by their key in the table's primary index
// "pk_NAME". Failures are reported through GoogleTest.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "DB/core/query.h"
#include "DB/core/table.h"
#include "DB/core/util/bytes.h"

namespace orvl::demotest {

// Expects `t` to hold `want` rows by its catalogue record and by a scan.
inline void ExpectRowCount(core::Table& t, std::uint64_t want) {
  EXPECT_EQ(t.TotalRows(), want) << t.Name() << ": the catalogue's count";
  const core::QueryCount c = core::Query(t).Count();
  EXPECT_TRUE(c.status.ok()) << c.status.message();
  EXPECT_EQ(c.count, static_cast<std::int64_t>(want)) << t.Name() << ": rows a scan hands out";
}

// The text of column `f`: a byte string up to its first zero byte, an
// integer in decimal.
inline std::string Text(const types::FieldValue& f) {
  return std::visit(
      [](const auto& v) -> std::string {
        if constexpr (std::is_integral_v<std::decay_t<decltype(v)>>) {
          return std::to_string(v);
        } else {
          return util::BytesToString(v);
        }
      },
      f.value);
}

inline util::Result<std::vector<types::FieldValue>> FindByKey(core::Table& t, std::uint64_t key) {
  util::Bytes k(8);
  util::StoreU64BE(k, 0, key);
  return t.SearchByIndex("pk_" + t.Name(), k);
}

// Expects a row under `key` whose columns named in `want` read as given.
inline void ExpectRow(core::Table& t, std::uint64_t key,
                      std::initializer_list<std::pair<std::string_view, std::string_view>> want) {
  const auto row = FindByKey(t, key);
  ASSERT_TRUE(row.ok()) << "no row " << key << ": " << row.status().message();
  for (const auto& [name, text] : want) {
    const auto f = std::find_if(row->begin(), row->end(),
                                [&](const types::FieldValue& v) { return v.field_name == name; });
    ASSERT_NE(f, row->end()) << "row " << key << " has no column " << name;
    EXPECT_EQ(Text(*f), text) << "row " << key << ", column " << name;
  }
}

inline void ExpectNoRow(core::Table& t, std::uint64_t key) {
  EXPECT_FALSE(FindByKey(t, key).ok()) << "row " << key << " is still there";
}

}  // namespace orvl::demotest
