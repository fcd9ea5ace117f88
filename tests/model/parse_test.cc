// Parsing annotations and record types into columns.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "DB/core/catalogue_errors.h"
#include "DB/model_info.h"
#include "model/records.h"

namespace orvl::DB {
namespace {

// Checks the path from an annotation text to a table's columns in three stages, against expected
// values written out by hand. ParseTag cuts the text into words, ParseField turns one field
// description into a column name and type, and ParseModel walks a whole record type and numbers
// the resulting columns. The small record types in the middle are input for ParseModel: some give
// a column layout, some provoke one particular refusal, and a few are parts embedded in others.
// The tests share no changing state, so their order does not matter.
TEST(ParseTag, SplitsOnEveryCommaWithoutTrimming) {
  struct Case {
    std::string tag;
    std::vector<std::string> words;
    const char* why;
  };
  // An empty word counts when a comma follows it, but nothing is added after a last comma: "a,,b"
  // gives three words, "a," gives one. The literal "a\xff" "b,c" is in two pieces because a hex
  // escape takes in every hex digit that follows, and b is one. The cut sequence leaves two bytes,
  // E5 and 90, hence two replacement characters of three bytes each.
  const std::vector<Case> cases = {
      {"", {}, "an empty annotation has no words"},
      {"name", {"name"}, "one word"},
      {"name,8byte", {"name", "8byte"}, "name and size"},
      {"a,,b", {"a", "", "b"}, "two commas give an empty word between them"},
      {"a,", {"a"}, "a trailing comma adds nothing"},
      {",16byte", {"", "16byte"}, "a leading comma gives an empty first word"},
      {",", {""}, "a lone comma gives one empty word"},
      {"name, 32byte", {"name", " 32byte"}, "blanks belong to the words"},
      {"a\xff" "b,c", {"a\xEF\xBF\xBD" "b", "c"}, "an invalid byte becomes U+FFFD"},
      {"\xE5\x90\x8D,\xE5\x90", {"\xE5\x90\x8D", "\xEF\xBF\xBD\xEF\xBF\xBD"}, "a cut sequence: one U+FFFD per byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseTag(c.tag), c.words) << c.why;
}

// The first word names the column unless it is empty or a size word; then the field's own name F
// stays. The type comes from the first size word, or from the native kind when there is none. So
// "col,index,4byte" on a 64-bit integer gives column col with type 3, while "col" alone gives type
// 4.
TEST(ParseField, ColumnNameAndTypeFromAnnotationAndKind) {
  struct Case {
    NativeKind kind;
    std::string tag;
    std::string col;
    types::FieldType type;
    const char* why;
  };
  const std::vector<Case> cases = {
      {NativeKind::kText, "32byte", "F", 6, "a size word alone keeps the field's name"},
      {NativeKind::kInt64, "col,8byte", "col", 4, "name then size"},
      {NativeKind::kInt64, "8byte,16byte", "F", 4, "the first size word wins"},
      {NativeKind::kText, ",16byte", "F", 5, "an empty first word keeps the field's name"},
      {NativeKind::kInt32, "col, 32byte", "col", 3, "a blank makes no size word: type from the kind"},
      {NativeKind::kInt64, "col", "col", 4, "a name alone"},
      {NativeKind::kInt32, "8BYTE", "8BYTE", 3, "size words are case-sensitive"},
      {NativeKind::kInt64, "-", "-", 4, "no word leaves a field out"},
      {NativeKind::kInt64, "col,index,4byte", "col", 3, "other words are ignored"},
      {NativeKind::kBytes, "dynamic", "F", 10, "dynamic"},
      {NativeKind::kInt8, "", "F", 1, "int8"},
      {NativeKind::kInt16, "", "F", 2, "int16"},
      {NativeKind::kInt32, "", "F", 3, "int32"},
      {NativeKind::kInt64, "", "F", 4, "int64"},
      {NativeKind::kInt, "", "F", 4, "the signed platform-size integer"},
      {NativeKind::kUint8, "", "F", 1, "uint8"},
      {NativeKind::kUint16, "", "F", 2, "uint16"},
      {NativeKind::kUint32, "", "F", 3, "uint32"},
      {NativeKind::kUint64, "", "F", 4, "uint64"},
      {NativeKind::kFloat32, "", "F", 3, "float"},
      {NativeKind::kFloat64, "", "F", 4, "double"},
      {NativeKind::kBool, "", "F", 1, "bool"},
      {NativeKind::kText, "", "F", 9, "text defaults to 256 bytes"},
      {NativeKind::kBytes, "", "F", 10, "bytes default to the dynamic slot"},
      {NativeKind::kUint, "8byte", "F", 4, "the unsigned platform-size integer with a size word"},
      {NativeKind::kOther, "16byte", "F", 5, "an unsupported kind with a size word"},
  };
  for (const Case& c : cases) {
    FieldDesc f;
    f.name = "F";
    f.kind = c.kind;
    f.tag = c.tag;
    // The index comes from the caller and must come back unchanged. Passing 3 rather than 0 makes
    // a dropped index visible, because a zeroed field would match 0.
    util::Result<FieldDef> d = ParseField(3, f);
    // Stops the test here on a failed parse, since the checks below read the value through d.
    ASSERT_TRUE(d.ok()) << c.why << ": " << d.status().message();
    EXPECT_EQ(d->ColName, c.col) << c.why;
    EXPECT_EQ(d->FieldType, c.type) << c.why;
    EXPECT_EQ(d->Index, 3) << c.why;
    EXPECT_EQ(d->Name, "F") << c.why;
  }
}

// Both kinds parse in the table above once a size word fixes the type. Here "col" gives a name but
// no size, so there is nothing to take a type from.
TEST(ParseField, KindsWithoutADefaultFail) {
  for (NativeKind k : {NativeKind::kUint, NativeKind::kOther}) {
    FieldDesc f;
    f.name = "F";
    f.kind = k;
    // The error quotes this text, not the kind, so the message can tell apart different types that
    // share kOther.
    f.type_name = "some_type";
    f.tag = "col";
    util::Result<FieldDef> d = ParseField(0, f);
    ASSERT_FALSE(d.ok());
    EXPECT_TRUE(d.status().Is(ErrUnsupportedType));
    EXPECT_EQ(d.status().message(), "unsupported type: some_type");
  }
}

// Record types for whole-type parsing.
struct User {
  // The key base has to be the first entry given to Fields; BaseLater below holds the same parts
  // in the other order and is refused.
  BaseModel base;
  std::string Name;
  long long Age = 0;
  static auto OrvlModel() {
    // "32byte" is a size word, so the column is still called Name and gets type 6. Age has no
    // annotation and gets type 4 from its native kind.
    return Fields<User>("User").Embed(&User::base).Field("Name", &User::Name, "32byte").Field("Age", &User::Age);
  }
};

// Serves as an embedded part: it has no key base of its own, so parsing it alone would fail as
// NoBase does.
struct Address {
  std::string Street;
  std::int16_t Zip = 0;
  static auto OrvlModel() {
    return Fields<Address>("Address").Field("Street", &Address::Street, "street,64byte").Field("Zip", &Address::Zip, "2byte");
  }
};

// Vip stands after the embedded record so that its index shows whether the embedded fields were
// counted before it.
struct Customer {
  BaseModel base;
  Address addr;
  bool Vip = false;
  static auto OrvlModel() {
    return Fields<Customer>("Customer").Embed(&Customer::base).Embed(&Customer::addr).Field("Vip", &Customer::Vip);
  }
};

// A base inside an embedded record is no key: an ordinary "_id" column.
struct Inner {
  BaseModel base;
  std::int32_t N = 0;
  static auto OrvlModel() { return Fields<Inner>("Inner").Embed(&Inner::base).Field("N", &Inner::N); }
};
// The key comes from ts. The BaseModel sits one level down inside Inner, so it does not count as a
// second key, unlike the one embedded directly in TwoBases.
struct Outer {
  TimeSeriesModel ts;
  Inner inner;
  static auto OrvlModel() { return Fields<Outer>("Outer").Embed(&Outer::ts).Embed(&Outer::inner); }
};

struct NoBase {
  std::int64_t A = 0;
  static auto OrvlModel() { return Fields<NoBase>("NoBase").Field("A", &NoBase::A); }
};
struct BaseLater {
  std::int64_t A = 0;
  BaseModel base;
  static auto OrvlModel() { return Fields<BaseLater>("BaseLater").Field("A", &BaseLater::A).Embed(&BaseLater::base); }
};
struct TwoBases {
  BaseModel base;
  TimeSeriesModel ts;
  static auto OrvlModel() { return Fields<TwoBases>("TwoBases").Embed(&TwoBases::base).Embed(&TwoBases::ts); }
};
struct Empty {
  static auto OrvlModel() { return Fields<Empty>(""); }
};
struct WithList {
  BaseModel base;
  std::vector<std::string> Tags;
  static auto OrvlModel() { return Fields<WithList>("WithList").Embed(&WithList::base).Field("Tags", &WithList::Tags); }
};
// An array type's name holds brackets of its own.
struct WithArray {
  BaseModel base;
  int Slots[3] = {};
  static auto OrvlModel() { return Fields<WithArray>("WithArray").Embed(&WithArray::base).Field("Slots", &WithArray::Slots); }
};
// Unsupported at its only field, and used through WithBadInner to see how an error from an
// embedded record is reported.
struct BadInner {
  std::map<int, int> M;
  static auto OrvlModel() { return Fields<BadInner>("BadInner").Field("M", &BadInner::M); }
};
struct WithBadInner {
  BaseModel base;
  BadInner inner;
  static auto OrvlModel() {
    return Fields<WithBadInner>("WithBadInner").Embed(&WithBadInner::base).Embed(&WithBadInner::inner);
  }
};

// Two copies of one embedded record, and two annotations naming one column.
struct TwoAddr {
  BaseModel base;
  Address home;
  Address work;
  static auto OrvlModel() {
    return Fields<TwoAddr>("TwoAddr").Embed(&TwoAddr::base).Embed(&TwoAddr::home).Embed(&TwoAddr::work);
  }
};
// The size word in "n,8byte" does not make the column different: the clash is decided on the name
// n.
struct SameColumn {
  BaseModel base;
  std::int64_t A = 0;
  std::int64_t B = 0;
  static auto OrvlModel() {
    return Fields<SameColumn>("SameColumn")
        .Embed(&SameColumn::base)
        .Field("A", &SameColumn::A, "n")
        .Field("B", &SameColumn::B, "n,8byte");
  }
};
// The annotation "_id" collides with the column that the key base already provides.
struct KeyTwice {
  BaseModel base;
  std::int64_t A = 0;
  static auto OrvlModel() {
    return Fields<KeyTwice>("KeyTwice").Embed(&KeyTwice::base).Field("A", &KeyTwice::A, "_id");
  }
};
// Column names the engine would store as other names.
struct ZeroInName {
  BaseModel base;
  std::int64_t A = 0;
  static auto OrvlModel() {
    // The explicit length 3 is needed: built from the bare literal, the string would end at the
    // zero byte and become the valid name "a".
    return Fields<ZeroInName>("ZeroInName")
        .Embed(&ZeroInName::base)
        .Field("A", &ZeroInName::A, std::string("a\0b", 3));
  }
};
struct LongName {
  BaseModel base;
  std::int64_t A = 0;
  static auto OrvlModel() {
    // One byte over the limit of 255, so an off-by-one in the length check would show.
    return Fields<LongName>("LongName")
        .Embed(&LongName::base)
        .Field("A", &LongName::A, std::string(256, 'n'));
  }
};

struct Col {
  std::string name;
  std::string col;
  types::FieldType type;
  int index;
};

// Compares by position, so column order is part of the expectation. The size check comes first to
// keep got[i] in range; as an ASSERT inside a helper it leaves just this function, and the calling
// test goes on.
void ExpectColumns(const std::vector<FieldDef>& got, const std::vector<Col>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].Name, want[i].name) << i;
    EXPECT_EQ(got[i].ColName, want[i].col) << i;
    EXPECT_EQ(got[i].FieldType, want[i].type) << i;
    EXPECT_EQ(got[i].Index, want[i].index) << i;
  }
}

// The key and the first ordinary column both have index 0, because ordinary columns are counted
// afresh after the key: Name is 0 and Age is 1. CoreFields counts from the key instead, so Name is
// found there at position 1.
TEST(ParseModel, KeyColumnFirstThenOrdinaryColumns) {
  util::Result<ModelInfo> m = ParseModel<User>();
  ASSERT_TRUE(m.ok()) << m.status().message();
  ExpectColumns(m->AllFields, {{"ID", "_id", 4, 0}, {"Name", "Name", 6, 0}, {"Age", "Age", 4, 1}});
  ExpectColumns(m->Fields, {{"Name", "Name", 6, 0}, {"Age", "Age", 4, 1}});
  EXPECT_EQ(m->PKField, "_id");
  EXPECT_EQ(m->PKIndex, 0);
  EXPECT_EQ(m->CorePKField, 0);
  EXPECT_TRUE(m->PKInStruct);
  EXPECT_FALSE(m->IsTimeSeries);
  EXPECT_EQ(m->GetIndexType(), page::IndexType::kPrimary);
  ASSERT_EQ(m->CoreFields.size(), 3u);
  EXPECT_EQ(m->CoreFields[1].field_type, 6);
  EXPECT_EQ(m->CoreFields[1].field_name, "Name");
  // Compares addresses, not contents: the model must point at the one shared description of User.
  EXPECT_EQ(m->StructType, &DescriptionOf<User>());
}

// Embedded fields join the same running count as direct ones. In Customer, Street is 0 and Zip 1,
// so Vip becomes 2, although it is the second entry after the base.
TEST(ParseModel, EmbeddedRecordsAddTheirFieldsInPlace) {
  util::Result<ModelInfo> m = ParseModel<Customer>();
  ASSERT_TRUE(m.ok()) << m.status().message();
  ExpectColumns(m->AllFields,
                {{"ID", "_id", 4, 0}, {"Street", "street", 7, 0}, {"Zip", "Zip", 2, 1}, {"Vip", "Vip", 1, 2}});

  // The inner ID takes ordinary index 0 and pushes N to 1, while the key remains _ts and selects
  // the time index.
  util::Result<ModelInfo> o = ParseModel<Outer>();
  ASSERT_TRUE(o.ok()) << o.status().message();
  ExpectColumns(o->AllFields, {{"TS", "_ts", 4, 0}, {"ID", "_id", 4, 0}, {"N", "N", 3, 1}});
  EXPECT_TRUE(o->IsTimeSeries);
  EXPECT_EQ(o->PKField, "_ts");
  EXPECT_EQ(o->GetIndexType(), page::IndexType::kTime);
}

TEST(ParseModel, RefusesRecordTypesWithoutOneLeadingBase) {
  struct Case {
    util::Result<ModelInfo> got;
    const util::ErrorKind* kind;
    std::string message;
  };
  // ParseModel runs while this table is built, so the loop below just inspects stored results. A
  // base that is absent and one that comes late give the same error kind; a second base has its
  // own.
  const std::vector<Case> cases = {
      {ParseModel<NoBase>(), &ErrNoKeyBase,
       "record type NoBase must embed BaseModel or TimeSeriesModel as its first field"},
      {ParseModel<BaseLater>(), &ErrNoKeyBase,
       "record type BaseLater must embed BaseModel or TimeSeriesModel as its first field"},
      {ParseModel<Empty>(), &ErrNoKeyBase,
       "record type (unnamed) must embed BaseModel or TimeSeriesModel as its first field"},
      {ParseModel<TwoBases>(), &ErrSecondKeyBase,
       "record type TwoBases embeds TimeSeriesModel after its key base; a record has one key"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.got.ok()) << c.message;
    EXPECT_TRUE(c.got.status().Is(*c.kind)) << c.message;
    EXPECT_EQ(c.got.status().message(), c.message);
  }
}

TEST(ParseModel, RefusesColumnsTheTableCouldNotHoldApart) {
  struct Case {
    util::Result<ModelInfo> got;
    const util::ErrorKind* kind;
    std::string message;
  };
  // The duplicate message names both fields, as in "A and B", but for two copies of one record it
  // names the field once and says so. The last two kinds come from the core catalogue, not from
  // the model layer.
  const std::vector<Case> cases = {
      {ParseModel<TwoAddr>(), &ErrDuplicateColumn,
       "record type TwoAddr maps two fields to column street: Address.Street, from two embedded copies"},
      {ParseModel<SameColumn>(), &ErrDuplicateColumn,
       "record type SameColumn maps two fields to column n: A and B"},
      {ParseModel<KeyTwice>(), &ErrDuplicateColumn,
       "record type KeyTwice maps two fields to column _id: BaseModel.ID and A"},
      {ParseModel<ZeroInName>(), &core::ErrFieldNameZeroByte, "field A: column name holds a zero byte"},
      {ParseModel<LongName>(), &core::ErrFieldNameTooLong,
       "field A: column name of 256 bytes, at most 255 fit"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.got.ok()) << c.message;
    EXPECT_TRUE(c.got.status().Is(*c.kind)) << c.message;
    EXPECT_EQ(c.got.status().message(), c.message);
  }
}

TEST(ParseModel, UnsupportedFieldsNameTheirType) {
  util::Result<ModelInfo> top = ParseModel<WithList>();
  ASSERT_FALSE(top.ok());
  EXPECT_TRUE(top.status().Is(ErrUnsupportedType));
  // The field prefix is added around the original error, which stays reachable through cause() and
  // still matches ErrUnsupportedType. The type is spelled as libstdc++ spells it, so this text
  // depends on the standard library in use.
  EXPECT_EQ(top.status().message(), "field Tags: unsupported type: std::vector<std::__cxx11::basic_string<char> >");
  EXPECT_EQ(top.status().cause().message(), "unsupported type: std::vector<std::__cxx11::basic_string<char> >");

  util::Result<ModelInfo> inner = ParseModel<WithBadInner>();
  ASSERT_FALSE(inner.ok());
  EXPECT_TRUE(inner.status().Is(ErrUnsupportedType));
  // An error from inside an embedded record carries no field prefix, unlike the one for a direct
  // field above.
  EXPECT_EQ(inner.status().message(), "unsupported type: std::map<int, int>");

  util::Result<ModelInfo> array = ParseModel<WithArray>();
  ASSERT_FALSE(array.ok());
  EXPECT_EQ(array.status().message(), "field Slots: unsupported type: int [3]");
}

}  // namespace
}  // namespace orvl::DB
