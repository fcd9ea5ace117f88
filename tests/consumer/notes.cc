// A first program on Orvel: a record type, its table, and each typed
// operation once.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "DB/core/page/page_header.h"
#include "DB/db.h"
#include "DB/table.h"

namespace model = orvl::DB;

// A record type lists its fields once, in declaration order. BaseModel
// gives it the key column "_id", which Insert numbers.
struct Note {
  model::BaseModel base;
  std::string Title;
  std::int32_t Stars = 0;

  static auto OrvlModel() {
    return model::Fields<Note>("Note")
        .Embed(&Note::base)
        .Field("Title", &Note::Title, "32byte")  // a text column of 32 bytes
        .Field("Stars", &Note::Stars);           // a 4-byte integer column
  }
};

int Fail(const orvl::util::Status& s) {
  std::fprintf(stderr, "%s\n", s.message().c_str());
  return 1;
}

int main() {
  std::filesystem::remove("notes.db");  // a new file, so each run prints the same
  auto opened = model::Open("notes.db");
  if (!opened.ok()) return Fail(opened.status());
  model::DB& db = **opened;

  // The first use creates the table "note" with its key index.
  auto bound = model::UseTable<Note>(db);
  if (!bound.ok()) return Fail(bound.status());
  const model::Table<Note>& notes = *bound;
  // A secondary index on Stars (column 2, after "_id" and "Title").
  auto index = notes.CoreTable()->CreateIndex("idx_stars", orvl::page::IndexType::kBTree, {2});
  if (!index.ok()) return Fail(index.status());

  for (Note n : {Note{{}, "buy milk", 1}, Note{{}, "call Ada", 4}, Note{{}, "fix the roof", 5}}) {
    if (auto s = notes.Insert(n); !s.ok()) return Fail(s);
    std::printf("inserted %" PRIu64 ": %s\n", n.base.ID, n.Title.c_str());
  }

  // Read through idx_stars: only the keys from 4 up.
  auto starred = notes.Where("Stars", ">=", 4).OrderBy("Stars", true).Find();
  if (!starred.ok()) return Fail(starred.status());
  for (const Note& n : *starred) std::printf("starred: %s (%d)\n", n.Title.c_str(), n.Stars);

  auto milk = notes.Find(1);
  if (!milk.ok()) return Fail(milk.status());
  milk->Stars = 3;
  if (auto s = notes.Update(*milk); !s.ok()) return Fail(s);
  if (auto s = notes.Delete(2); !s.ok()) return Fail(s);

  auto gone = notes.Find(2);
  std::printf("find 2: %s\n", gone.ok() ? "found" : gone.status().message().c_str());
  auto count = notes.Count();
  if (!count.ok()) return Fail(count.status());
  std::printf("%" PRId64 " notes\n", *count);

  if (auto s = db.Commit(); !s.ok()) return Fail(s);
  if (auto s = db.Close(); !s.ok()) return Fail(s);
  return 0;
}
