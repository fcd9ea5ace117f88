// Orvel: the engine demonstration program. It drives the storage engine
// alone, without the model layer: a table "Ts" with a time index in a fresh
// "demo.db", five rows through InsertRow and a sixth through the Inserter,
// lookups by time, two deletes and an update, each step printed. It checks
// nothing and always ends with status 0; closing the database commits, and
// the file stays in place.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <variant>
#include <vector>

#include "DB/core/db.h"
#include "DB/core/util/bytes.h"

namespace {

using orvl::core::DB;
using orvl::core::Table;
using orvl::types::FieldValue;
using orvl::types::Value;
using orvl::util::Bytes;

constexpr const char* kPath = "demo.db";
constexpr std::string_view kIndex = "idx_Ts";
constexpr std::size_t kNameWidth = 32;

struct Person {
  std::uint64_t ts;
  const char* name;
  std::int16_t age;
};

constexpr Person kTestData[] = {
    {1000, "Alice", 25}, {2000, "Bob", 30}, {3000, "Charlie", 28}, {4000, "Diana", 22}, {5000, "Eve", 35},
};

// The name's bytes in a 32-byte column, zero filled (a longer name is cut).
Bytes NameBytes(std::string_view name) {
  Bytes b(kNameWidth, 0);
  const std::size_t n = name.size() < kNameWidth ? name.size() : kNameWidth;
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(name[i]);
  return b;
}

// A time index key: the time as stored, 8 bytes big-endian.
Bytes TimeKey(std::uint64_t ts) {
  Bytes k(8);
  orvl::util::StoreU64BE(k, 0, ts);
  return k;
}

std::vector<FieldValue> Row(std::uint64_t ts, std::string_view name, std::int16_t age) {
  return {{"TS", ts}, {"Name", NameBytes(name)}, {"Age", age}};
}

// A value in its default printed form: an integer in decimal, a byte string
// as its bytes in decimal inside square brackets.
void PrintValue(const Value& v) {
  std::visit(
      [](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Bytes>) {
          std::fputc('[', stdout);
          for (std::size_t i = 0; i < x.size(); ++i) std::printf(i == 0 ? "%u" : " %u", unsigned{x[i]});
          std::fputc(']', stdout);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          std::printf("%" PRIu64, x);
        } else if constexpr (std::is_same_v<T, std::uint8_t>) {
          std::printf("%u", unsigned{x});
        } else {
          std::printf("%" PRId64, static_cast<std::int64_t>(x));
        }
      },
      v);
}

// "Search(ts=N) => " followed by each column as "name=value ".
void PrintFound(std::uint64_t ts, const std::vector<FieldValue>& row) {
  std::printf("Search(ts=%" PRIu64 ") => ", ts);
  for (const FieldValue& f : row) {
    std::printf("%s=", f.field_name.c_str());
    PrintValue(f.value);
    std::fputc(' ', stdout);
  }
  std::fputc('\n', stdout);
}

void PrintError(const char* label, const orvl::util::Status& s) {
  std::printf("%s %s\n", label, s.message().c_str());
}

void InsertRows(Table* t) {
  std::printf("\n=== 插入数据 ===\n");
  for (const Person& p : kTestData) {
    auto id = t->InsertRow(Row(p.ts, p.name, p.age));
    if (!id.ok()) {
      std::printf("InsertRow(%" PRIu64 ", %s) error: %s\n", p.ts, p.name, id.status().message().c_str());
    } else {
      std::printf("InsertRow(%" PRIu64 ", %s, %d) OK\n", p.ts, p.name, int{p.age});
    }
  }
}

void InsertWithInserter(Table* t) {
  std::printf("\n=== 使用 Inserter API ===\n");
  auto id = t->Insert()
                .Set("TS", std::uint64_t{6000})
                .Set("Name", NameBytes("Frank"))
                .Set("Age", std::int16_t{40})
                .Exec();
  if (!id.ok()) {
    PrintError("Inserter.Exec error:", id.status());
  } else {
    std::printf("Inserter.Exec OK\n");
  }
  auto row = t->SearchByIndex(kIndex, TimeKey(6000));
  if (!row.ok()) {
    PrintError("Search(Frank) error:", row.status());
  } else {
    PrintFound(6000, *row);
  }
}

void DeleteRows(Table* t) {
  std::printf("\n=== 删除数据 ===\n");
  for (std::uint64_t ts : {std::uint64_t{2000}, std::uint64_t{4000}}) {
    const orvl::util::Status s = t->DeleteRow(kIndex, TimeKey(ts));
    if (!s.ok()) {
      std::printf("Delete(ts=%" PRIu64 ") error: %s\n", ts, s.message().c_str());
    } else {
      std::printf("Delete(ts=%" PRIu64 ") OK\n", ts);
    }
  }
}

void SearchAll(Table* t, bool after_delete) {
  for (const Person& p : kTestData) {
    auto row = t->SearchByIndex(kIndex, TimeKey(p.ts));
    if (row.ok()) {
      PrintFound(p.ts, *row);
    } else if (after_delete) {
      std::printf("Search(ts=%" PRIu64 ") => 已删除或不存在\n", p.ts);
    } else {
      std::printf("Search(ts=%" PRIu64 ") error: %s\n", p.ts, row.status().message().c_str());
    }
  }
}

void UpdateAlice(Table* t) {
  std::printf("\n=== 更新数据 ===\n");
  const orvl::util::Status s = t->UpdateRow(kIndex, TimeKey(1000), Row(1000, "Alice_Update", 26));
  if (!s.ok()) {
    std::printf("Update(ts=1000) error: %s\n", s.message().c_str());
  } else {
    std::printf("Update(ts=1000) OK\n");
  }
  std::printf("\n=== 更新后查询 ===\n");
  auto row = t->SearchByIndex(kIndex, TimeKey(1000));
  if (!row.ok()) {
    std::printf("Search(ts=1000) error: %s\n", row.status().message().c_str());
  } else {
    PrintFound(1000, *row);
  }
}

// Everything after a successful open; the caller closes the database.
void RunScenario(DB& db) {
  auto table = db.CreateTable(
      "Ts", {{orvl::types::kInt64, "TS"}, {orvl::types::kBytes32, "Name"}, {orvl::types::kInt16, "Age"}});
  if (!table.ok()) {
    PrintError("CreateTable error:", table.status());
    return;
  }
  std::printf("=== 表创建成功 ===\n");
  Table* t = *table;

  auto index = t->CreateIndex(kIndex, orvl::page::IndexType::kTime, {0});
  if (!index.ok()) {
    PrintError("CreateIndex error:", index.status());
    return;
  }
  std::printf("=== 索引创建成功 ===\n");

  InsertRows(t);
  std::printf("\n=== 查询数据 ===\n");
  SearchAll(t, /*after_delete=*/false);
  InsertWithInserter(t);
  DeleteRows(t);
  std::printf("\n=== 删除后查询 ===\n");
  SearchAll(t, /*after_delete=*/true);
  UpdateAlice(t);
  std::printf("\n=== 测试完成 ===\n");
}

}  // namespace

int main() {
  std::error_code ignored;
  std::filesystem::remove_all(kPath, ignored);

  auto db = DB::Open(kPath);
  if (!db.ok()) {
    PrintError("Open DB error:", db.status());
    return 0;
  }
  RunScenario(**db);
  (void)(*db)->Close();
  return 0;
}
