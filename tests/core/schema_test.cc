/*
 * Checks a table's schema as an immutable-style value: creating it, changing its columns, and
 * turning it into bytes and back. Each change returns a new Schema or an error, so the tests
 * thread one variable through a chain of Must helpers that unwrap the result. Columns sit in a
 * master list, where a drop only marks the entry, and a version is a list of positions in it. Two
 * ways of change are compared: one column at a time, which appends a version, and a whole column
 * set, which can make a stored version active again. The limits on columns, names, row size and
 * versions are tested at their edges.
 */
#include "DB/core/schema.h"

#include <gtest/gtest.h>

#include "DB/core/catalogue_errors.h"
#include "DB/core/table_page.h"
#include "core/catalogue_fixture.h"

namespace orvl::core {
namespace {

using testing::Col;
using testing::UserColumns;

// Returns a value, so it cannot use the ASSERT macros, which need a void function. A refusal is
// recorded as a failure and an empty Schema handed back, so the error result is never
// dereferenced.
Schema MustNew(std::vector<types::FieldInfo> cols) {
  util::Result<Schema> s = Schema::ForNewTable(std::move(cols));
  EXPECT_TRUE(s.ok()) << s.status().message();
  return s.ok() ? *s : Schema();
}

// On refusal the failure is recorded and the schema comes back unchanged, so a chain of changes
// runs on and its later version checks show where it broke.
Schema MustAdd(const Schema& s, types::FieldInfo f) {
  util::Result<Schema> n = s.WithField(f);
  EXPECT_TRUE(n.ok()) << n.status().message();
  return n.ok() ? *n : s;
}

Schema MustDrop(const Schema& s, std::string_view name) {
  util::Result<Schema> n = s.WithoutField(name);
  EXPECT_TRUE(n.ok()) << n.status().message();
  return n.ok() ? *n : s;
}

TEST(Schema, UserTableBytesSizesAndRowSize) {
  Schema s = MustNew(UserColumns());
  // The 24 bytes hold each column as type code, name length and name (0x06, 4, "Name"). The last
  // six are one version: a count of 1, then number 1 with 3 positions, 0, 1 and 2.
  const util::Bytes want = {0x01, 0x03, 0x04, 0x03, '_', 'i', 'd', 0x06, 0x04, 'N', 'a', 'm', 'e', 0x04,
                            0x03, 'A',  'g',  'e',  0x01, 0x01, 0x03, 0x00, 0x01, 0x02};
  EXPECT_EQ(s.Serialize(), want);
  EXPECT_EQ(s.SerializedSize(), want.size());
  // Here s = 1 + (3 + 2) + (4 + 2) + (3 + 2) = 17, so 2s = 34 and the minimum of 256 applies.
  EXPECT_EQ(TablePage::FieldAllocateSize(s.fields()), 256u);  // s = 17, 2s < 256
  // 8 + 32 + 8 bytes of fields; the row data size below adds the version byte.
  EXPECT_EQ(types::CalcRowSize(s.fields()), 48u);
  EXPECT_EQ(s.CalcRowDataSize(), 49u);
}

TEST(Schema, FieldAllocateSizeIsTwiceTheNamesWithoutWrap) {
  // s = 1 + 100 x (100 + 2) = 10201, and the size is 2s.
  std::vector<types::FieldInfo> cols(100, Col(types::kInt8, std::string(100, 'x')));
  EXPECT_EQ(TablePage::FieldAllocateSize(cols), 2u * 10201u);
  std::vector<types::FieldInfo> huge(254, Col(types::kInt8, std::string(255, 'x')));
  // Kept to 16 bits, the size would come out as 130558 - 65536 = 65022, too small for the names.
  EXPECT_EQ(TablePage::FieldAllocateSize(huge), 2u * (1 + 254u * 257u));  // 130558: wraps in 16 bits
}

TEST(Schema, VersionsAccumulateThroughAddDropAndRevive) {
  Schema s = MustNew(UserColumns());
  s = MustAdd(s, Col(types::kBytes16, "Dept"));
  EXPECT_EQ(s.active_version(), 2);
  EXPECT_EQ(s.GetVersion(2)->field_indices, (std::vector<std::uint8_t>{0, 1, 2, 3}));

  s = MustDrop(s, "Age");
  EXPECT_EQ(s.active_version(), 3);
  EXPECT_EQ(s.GetVersion(3)->field_indices, (std::vector<std::uint8_t>{0, 1, 3}));
  EXPECT_EQ(s.LiveFieldCount(), 3u);
  EXPECT_EQ(s.fields().size(), 4u);  // the master list never shrinks
  EXPECT_EQ(s.fields()[2].field_type, types::kInt64 | types::kDroppedBit);
  EXPECT_FALSE(s.GetActiveFieldType("Age").has_value());
  // Lookup by position ignores the dropped mark, while the active lookup above honours it.
  EXPECT_EQ(s.FindFieldIndex("Age"), 2);  // dropped columns are still found by position

  s = MustAdd(s, Col(types::kInt64, "Age"));  // revives master position 2
  EXPECT_EQ(s.active_version(), 4);
  // A revived column keeps its master position but goes to the end of the version's list, so
  // versions are not always in master order.
  EXPECT_EQ(s.GetVersion(4)->field_indices, (std::vector<std::uint8_t>{0, 1, 3, 2}));
  EXPECT_EQ(s.fields().size(), 4u);
  EXPECT_EQ(s.GetActiveFieldType("Age"), types::kInt64);
  // Names follow the active version's order: Age comes last although its master position is 2.
  EXPECT_EQ(s.GetActiveFieldNames(), (std::vector<std::string>{"_id", "Name", "Dept", "Age"}));
  // Old versions are untouched.
  EXPECT_EQ(s.GetVersion(1)->field_indices, (std::vector<std::uint8_t>{0, 1, 2}));
}

TEST(Schema, RefusesWhatTheFormatCannotHold) {
  const Schema base = MustNew(UserColumns());
  struct Case {
    const char* why;
    // Filled while the array below is built, so every schema a case starts from must be complete
    // before that.
    util::Result<Schema> got;
    const util::ErrorKind& want;
  };
  Schema dropped_age = MustDrop(base, "Age");
  // 254 columns is the most a new table may have; the names are made distinct because duplicates
  // would be refused first.
  std::vector<types::FieldInfo> many(254, Col(types::kInt8, ""));
  for (std::size_t i = 0; i < many.size(); ++i) many[i].field_name = "c" + std::to_string(i);
  Schema full = MustNew(many);
  // 64 x 256 = 16384 field bytes, more than a row may take although the column count is well
  // within its limit.
  std::vector<types::FieldInfo> wide;
  for (int i = 0; i < 64; ++i) wide.push_back(Col(types::kBytes256, "w" + std::to_string(i)));
  // Adding a column may go one past the creation limit, to 255 master fields; the "256th master
  // field" case then meets the real end.
  full = MustAdd(full, Col(types::kInt8, "x254"));  // the 255th master field
  Case cases[] = {
      {"no columns", Schema::ForNewTable({}), ErrInvalidFieldCount},
      {"255 columns at creation", Schema::ForNewTable(std::vector<types::FieldInfo>(255, Col(1, "a"))),
       ErrInvalidFieldCount},
      {"unknown code at creation", Schema::ForNewTable({Col(11, "a")}), ErrFieldTypeInvalid},
      {"dropped mark at creation", Schema::ForNewTable({Col(0x84, "a")}), ErrFieldTypeInvalid},
      {"duplicate names at creation", Schema::ForNewTable({Col(1, "a"), Col(2, "a")}), ErrFieldExists},
      {"name of 256 bytes", Schema::ForNewTable({Col(1, std::string(256, 'n'))}), ErrFieldNameTooLong},
      {"zero byte in a name at creation", Schema::ForNewTable({Col(1, std::string("a\0b", 3))}),
       ErrFieldNameZeroByte},
      {"zero byte after a live name", base.WithField(Col(types::kInt64, std::string("Age\0", 4))),
       ErrFieldNameZeroByte},
      {"zero byte after a dropped name", dropped_age.WithField(Col(types::kInt64, std::string("Age\0", 4))),
       ErrFieldNameZeroByte},
      {"row past a data page", Schema::ForNewTable(wide), ErrRowTooLarge},
      {"unknown code added", base.WithField(Col(0, "z")), ErrFieldTypeInvalid},
      {"name of 256 bytes added", base.WithField(Col(1, std::string(256, 'n'))), ErrFieldNameTooLong},
      {"256th master field", full.WithField(Col(1, "x255")), ErrInvalidFieldCount},
      {"revive with another size", dropped_age.WithField(Col(types::kInt32, "Age")), ErrFieldTypeMismatch},
      {"drop a dropped column", dropped_age.WithoutField("Age"), ErrFieldNotFound},
      {"drop is byte for byte", base.WithoutField("age"), ErrFieldNotFound},
  };
  for (Case& c : cases) {
    EXPECT_FALSE(c.got.ok()) << c.why;
    EXPECT_TRUE(c.got.status().Is(c.want)) << c.why << ": " << c.got.status().message();
  }
  EXPECT_EQ(base.active_version(), 1);  // nothing above changed the base
}

TEST(Schema, RowMustFitAnEmptyDataPage) {
  // 63 x 256 + 12 x 16 + 8 + 2 = 16330 field bytes, plus the version byte:
  // the longest row an empty data page takes.
  std::vector<types::FieldInfo> cols;
  for (int i = 0; i < 63; ++i) cols.push_back(Col(types::kBytes256, "c" + std::to_string(i)));
  for (int i = 0; i < 12; ++i) cols.push_back(Col(types::kBytes16, "d" + std::to_string(i)));
  cols.push_back(Col(types::kInt64, "e"));
  cols.push_back(Col(types::kInt8, "f"));
  cols.push_back(Col(types::kInt8, "g"));
  util::Result<Schema> edge = Schema::ForNewTable(cols);
  ASSERT_TRUE(edge.ok()) << edge.status().message();
  // 16330 + 1 = 16331 bytes, exactly the limit. One more kInt8 makes 16332, which must be refused
  // both as an added column and at creation.
  EXPECT_EQ(edge->CalcRowDataSize(), kMaxRowDataSize);
  EXPECT_TRUE(edge->WithField(Col(types::kInt8, "h")).status().Is(ErrRowTooLarge));
  cols.push_back(Col(types::kInt8, "h"));
  EXPECT_TRUE(Schema::ForNewTable(cols).status().Is(ErrRowTooLarge));
}

TEST(Schema, StopsAtTheLastVersionNumber) {
  Schema s = MustNew({Col(types::kInt8, "a"), Col(types::kInt8, "b")});
  // Single changes never reuse a version: only two column sets alternate here, yet each step
  // appends one. Version 1 plus 254 changes gives 255, and the last step (i = 253) adds "b", so
  // both columns are live at the end.
  for (int i = 0; i < 254; ++i) s = (i % 2 == 0) ? MustDrop(s, "b") : MustAdd(s, Col(types::kInt8, "b"));
  EXPECT_EQ(s.active_version(), 255);
  EXPECT_EQ(s.versions().size(), 255u);
  EXPECT_TRUE(s.WithField(Col(types::kInt8, "c")).status().Is(ErrTooManyVersions));
  // "a" is live and "b" would remain, so the version limit is the only ground for refusing this
  // drop.
  EXPECT_TRUE(s.WithoutField("a").status().Is(ErrTooManyVersions));
}

Schema MustSet(const Schema& s, std::vector<types::FieldInfo> cols) {
  util::Result<Schema> n = s.WithLiveColumns(cols);
  EXPECT_TRUE(n.ok()) << n.status().message();
  return n.ok() ? *n : s;
}

TEST(Schema, AWholeColumnSetIsOneVersionOrAStoredOneMadeActiveAgain) {
  const types::FieldInfo id = Col(types::kInt64, "_id"), name = Col(types::kBytes32, "Name"),
                         age = Col(types::kInt64, "Age"), city = Col(types::kBytes32, "City");
  Schema s = MustNew(UserColumns());
  // Equal bytes mean that neither a new version nor a new column order was stored: sets are
  // compared without regard to order.
  EXPECT_EQ(MustSet(s, {id, age, name}).Serialize(), s.Serialize()) << "the same columns in another order";

  s = MustSet(s, {id, name, age, city, Col(types::kInt8, "Flag")});
  EXPECT_EQ(s.active_version(), 2) << "two columns added, one version";
  EXPECT_EQ(s.GetVersion(2)->field_indices, (std::vector<std::uint8_t>{0, 1, 2, 3, 4}));

  s = MustSet(s, {city, id});  // Name, Age and Flag dropped at once
  EXPECT_EQ(s.active_version(), 3);
  // Positions come out in master order, 0 then 3, although City was given first.
  EXPECT_EQ(s.GetVersion(3)->field_indices, (std::vector<std::uint8_t>{0, 3}));
  EXPECT_EQ(s.GetActiveFieldNames(), (std::vector<std::string>{"_id", "City"}));

  s = MustSet(s, {id, name, age});
  EXPECT_EQ(s.versions().size(), 3u) << "version 1 holds exactly these";
  // The active version can be lower than the highest stored one, so neither the version count nor
  // the last entry tells which is active.
  EXPECT_EQ(s.active_version(), 1);
  EXPECT_EQ(s.GetActiveFieldNames(), (std::vector<std::string>{"_id", "Name", "Age"}));
  EXPECT_EQ(s.LiveFieldCount(), 3u);
  EXPECT_TRUE(s.fields()[3].IsDropped());

  // From the older active version a new one is numbered above the highest.
  s = MustAdd(s, city);
  // Numbered 3 + 1, not 1 + 1: counting from the active version would collide with the stored
  // version 2.
  EXPECT_EQ(s.active_version(), 4);
  EXPECT_EQ(s.GetVersion(4)->field_indices, (std::vector<std::uint8_t>{0, 1, 2, 3}));
  EXPECT_EQ(s.GetVersion(2)->field_indices, (std::vector<std::uint8_t>{0, 1, 2, 3, 4}))
      << "version 2 untouched";
  s = MustDrop(s, "City");
  // Version 5 holds the same columns as version 1; a single drop appends it all the same, unlike a
  // whole set.
  EXPECT_EQ(s.active_version(), 5);

  // An active version other than the last survives its bytes.
  s = MustSet(s, {id, city});
  EXPECT_EQ(s.active_version(), 3);
  util::Result<Schema> back = Schema::Parse(s.Serialize());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->active_version(), 3);
  EXPECT_EQ(back->GetActiveFieldNames(), (std::vector<std::string>{"_id", "City"}));
}

TEST(Schema, AWholeColumnSetIsRefusedAsItsSingleChangesWould) {
  // Name is live and Age dropped, so the cases can meet a type clash with either kind of column.
  const Schema base = MustDrop(MustNew(UserColumns()), "Age");
  const types::FieldInfo id = Col(types::kInt64, "_id"), name = Col(types::kBytes32, "Name");
  struct Case {
    const char* why;
    std::vector<types::FieldInfo> cols;
    const util::ErrorKind& want;
  };
  const Case cases[] = {
      {"a live column under another type", {id, Col(types::kBytes16, "Name")}, ErrFieldTypeMismatch},
      {"a dropped column revived at another size",
       {id, name, Col(types::kInt32, "Age")},
       ErrFieldTypeMismatch},
      {"a name given twice", {id, name, Col(types::kInt8, "x"), Col(types::kInt8, "x")}, ErrFieldExists},
      {"a name with a zero byte", {id, name, Col(types::kInt8, std::string("x\0", 2))}, ErrFieldNameZeroByte},
      {"an unknown type", {id, name, Col(0, "x")}, ErrFieldTypeInvalid},
  };
  for (const Case& c : cases) EXPECT_TRUE(base.WithLiveColumns(c.cols).status().Is(c.want)) << c.why;
  std::vector<types::FieldInfo> wide = {id, name};
  for (int i = 0; i < 64; ++i) wide.push_back(Col(types::kBytes256, "w" + std::to_string(i)));
  EXPECT_TRUE(base.WithLiveColumns(wide).status().Is(ErrRowTooLarge)) << "a row past a data page";
}

TEST(Schema, VersionsAreTheLimitAndStoredOnesServeAgainPastIt) {
  const types::FieldInfo a = Col(types::kInt8, "a");
  // Column "a" and the subset of c0..c7 that the bits of `mask` pick.
  const auto set = [&](int mask) {
    std::vector<types::FieldInfo> cols = {a};
    for (int b = 0; b < 8; ++b) {
      if (mask & (1 << b)) cols.push_back(Col(types::kInt8, "c" + std::to_string(b)));
    }
    return cols;
  };
  Schema s = MustNew(set(0));
  // Each mask is a set not seen before, so mask m becomes version m + 1 and mask 254 takes the
  // last number, 255.
  for (int mask = 1; mask < 255; ++mask) s = MustSet(s, set(mask));  // versions 2 to 255
  EXPECT_EQ(s.active_version(), 255);
  EXPECT_EQ(s.versions().size(), 255u);
  // Mask 255 is the one subset not stored yet, so it would need a 256th version.
  const util::Status past = s.WithLiveColumns(set(255)).status();
  EXPECT_TRUE(past.Is(ErrTooManyVersions));
  // Compared whole, so a change of wording in the message has to be made here too.
  EXPECT_EQ(past.message(), "表结构版本数量已达上限（255 个）");
  s = MustSet(s, set(7));
  // Mask 7 was stored as version 7 + 1 = 8; making it active needs no new number, so it works at
  // the limit.
  EXPECT_EQ(s.active_version(), 8);
  s = MustSet(s, set(0));
  EXPECT_EQ(s.active_version(), 1);
  util::Result<Schema> back = Schema::Parse(s.Serialize());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->Serialize(), s.Serialize());
}

TEST(Schema, ParsesByCountsAndIgnoresPadding) {
  Schema s = MustDrop(MustAdd(MustNew(UserColumns()), Col(types::kBytes16, "Dept")), "Name");
  util::Bytes bytes = s.Serialize();
  // The counts in the bytes must end the parse; reading on to the end of the input would take the
  // zeros for versions.
  bytes.resize(bytes.size() + 250, 0);  // a segment's zero padding
  util::Result<Schema> back = Schema::Parse(bytes);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->versions(), s.versions());  // no (0, 0) versions from the padding
  EXPECT_EQ(back->active_version(), 3);
  EXPECT_EQ(back->Serialize(), s.Serialize());
  ASSERT_EQ(back->fields().size(), 4u);
  // The dropped mark travels inside the type code, so a parsed schema still knows that Name is
  // dropped.
  EXPECT_EQ(back->fields()[1].field_type, types::kBytes32 | types::kDroppedBit);
}

TEST(Schema, ParseRefusesTruncatedAndInconsistentBytes) {
  const util::Bytes bytes = MustAdd(MustNew(UserColumns()), Col(types::kBytes16, "Dept")).Serialize();
  // Covers the empty input and every cut up to one byte short; the full length is left out because
  // it parses.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    util::ByteView prefix(bytes.data(), n);
    EXPECT_TRUE(Schema::Parse(prefix).status().Is(ErrSchemaCorrupt)) << "prefix of " << n;
  }
  util::Bytes bad_pos = bytes;
  // The last byte is the final position of version 2, which lists 0, 1, 2, 3; with four master
  // columns, 3 is the highest valid one.
  bad_pos.back() = 4;  // version 2 names master position 4 of 4
  EXPECT_TRUE(Schema::Parse(bad_pos).status().Is(ErrSchemaCorrupt));
  // A type code no type answers to, live or dropped: such a column would
  // take no bytes, and every read of it would answer nothing, not an error.
  for (const std::uint8_t code : {std::uint8_t{0}, std::uint8_t{65}, static_cast<std::uint8_t>(65 | types::kDroppedBit)}) {
    util::Bytes bad_type = bytes;
    bad_type[2] = code;  // the first master column's code
    // Widened to int because a std::uint8_t would be printed as a character.
    EXPECT_TRUE(Schema::Parse(bad_type).status().Is(ErrSchemaCorrupt)) << int{code};
  }
}

}  // namespace
}  // namespace orvl::core
