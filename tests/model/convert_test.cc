// Conversion between records and engine rows, and of condition values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "DB/convert.h"
#include "DB/core/row_codec.h"
#include "DB/record_reader.h"
#include "DB/record_writer.h"
#include "model/model_fixture.h"

namespace orvl::DB {
namespace {

using types::FieldValue;
using types::Value;

// Checks how record fields become stored column values and come back, and how where clause values
// take the same form. The Convert tests call the pieces directly: RecordWriter fills a row that
// the engine's codec decodes, RecordReader fills a record from a row, and ToUint64,
// NormalizeValue, NormalizeCondValue and the text cutting functions run over case tables. The
// ConvertTest ones go through a bound table and a reopen. Mixed, with its shared model and schema,
// serves where a field's kind and its column's type differ.
util::Bytes B(std::initializer_list<int> v) {
  util::Bytes b;
  for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
  return b;
}

// The result is n bytes long: shorter text is followed by zeros, longer text is cut at byte n
// without regard to characters.
util::Bytes Padded(std::string_view s, std::size_t n) {
  util::Bytes b(n, 0);
  std::copy_n(s.begin(), std::min(s.size(), n), b.begin());
  return b;
}

// Every native kind at its default width, plus the unsigned platform-size
// integer with a size word.
struct AllKinds : BaseModel {
  std::int8_t I8 = 0;
  std::int16_t I16 = 0;
  std::int32_t I32 = 0;
  std::int64_t I64 = 0;
  long long I = 0;
  std::uint8_t U8 = 0;
  std::uint16_t U16 = 0;
  std::uint32_t U32 = 0;
  std::uint64_t U64 = 0;
  unsigned long long U = 0;
  float F32 = 0;
  double F64 = 0;
  bool Bool = false;
  std::string Text;
  util::Bytes Raw;
  static auto OrvlModel() {
    return Fields<AllKinds>("AllKinds")
        .Embed<BaseModel>()
        .Field("I8", &AllKinds::I8)
        .Field("I16", &AllKinds::I16)
        .Field("I32", &AllKinds::I32)
        .Field("I64", &AllKinds::I64)
        .Field("I", &AllKinds::I)
        .Field("U8", &AllKinds::U8)
        .Field("U16", &AllKinds::U16)
        .Field("U32", &AllKinds::U32)
        .Field("U64", &AllKinds::U64)
        .Field("U", &AllKinds::U, "8byte")
        .Field("F32", &AllKinds::F32)
        .Field("F64", &AllKinds::F64)
        .Field("Bool", &AllKinds::Bool)
        .Field("Text", &AllKinds::Text)
        .Field("Raw", &AllKinds::Raw);
  }
};

// Gives a record at one end of each field's range, with floats and byte strings chosen so that
// they survive storage unchanged.
AllKinds Extremes(bool max) {
  AllKinds a;
  const auto pick = [&](auto lo, auto hi) { return max ? hi : lo; };
  a.I8 = pick(INT8_MIN, INT8_MAX);
  a.I16 = pick(INT16_MIN, INT16_MAX);
  a.I32 = pick(INT32_MIN, INT32_MAX);
  a.I64 = pick(INT64_MIN, INT64_MAX);
  a.I = pick(LLONG_MIN, LLONG_MAX);
  // The low end is 1 rather than 0, because 0 is also the field's initial value and would hide a
  // field that was not read.
  a.U8 = pick(1, UINT8_MAX);
  a.U16 = pick(1, UINT16_MAX);
  a.U32 = pick(1u, UINT32_MAX);
  a.U64 = pick(std::uint64_t{1}, UINT64_MAX);
  a.U = pick(1ull, ULLONG_MAX);
  // Floats are kept in integer columns, so the values are whole numbers. 16777216 is 2^24 and the
  // double below uses 2^53, limits up to which their types hold each integer exactly.
  a.F32 = pick(-123.0f, 16777216.0f);
  a.F64 = pick(-9007199254740992.0, 9007199254740992.0);
  a.Bool = max;
  a.Text = max ? std::string(256, 'x') : "short";
  // Twelve bytes fill the dynamic slot to the end; the single byte tests the padding.
  a.Raw = max ? B({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}) : B({0xff});
  return a;
}

class ConvertTest : public ModelTest {};

TEST_F(ConvertTest, EveryKindRoundTripsThroughAStoredRow) {
  Table<AllKinds> t = Bind<AllKinds>();
  for (bool max : {false, true}) {
    AllKinds in = Extremes(max);
    ASSERT_TRUE(t.Insert(in).ok());
    // The first pass reads through the handle that wrote the row, the second from the reopened
    // file through a new one.
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1) {
        Reopen();
        t = Bind<AllKinds>();
      }
      auto out = t.Find(in.ID);
      ASSERT_TRUE(out.ok()) << out.status().message();
      EXPECT_EQ(out->I8, in.I8);
      EXPECT_EQ(out->I16, in.I16);
      EXPECT_EQ(out->I32, in.I32);
      EXPECT_EQ(out->I64, in.I64);
      EXPECT_EQ(out->I, in.I);
      EXPECT_EQ(out->U8, in.U8);
      EXPECT_EQ(out->U16, in.U16);
      EXPECT_EQ(out->U32, in.U32);
      EXPECT_EQ(out->U64, in.U64);
      EXPECT_EQ(out->U, in.U);
      EXPECT_EQ(out->F32, in.F32);
      EXPECT_EQ(out->F64, in.F64);
      EXPECT_EQ(out->Bool, in.Bool);
      EXPECT_EQ(out->Text, in.Text);
      // The dynamic slot holds 12 bytes and hands all of them back.
      util::Bytes raw = in.Raw;
      // A single 0xff comes back followed by eleven zeros, since the slot does not record how long
      // the value was.
      raw.resize(12, 0);
      EXPECT_EQ(out->Raw, raw);
    }
  }
}

// Fields whose annotations give them other columns than their kinds would.
struct Mixed : BaseModel {
  std::string Name;
  std::int64_t Big = 0;
  std::int8_t Small = 0;
  // A 16-bit field in a one-byte column: on writing, only the low byte is kept.
  std::int16_t Wide = 0;
  double Real = 0;
  // A text in an 8-byte integer column; NotBytes below is the reverse, an integer in a column of
  // 16 bytes. Neither kind converts to the other on reading.
  std::string NotANumber;
  std::int64_t NotBytes = 0;
  util::Bytes Dyn;
  std::string DynText;
  std::uint16_t Byte = 0;
  util::Bytes Blob;
  static auto OrvlModel() {
    return Fields<Mixed>("Mixed")
        .Embed<BaseModel>()
        .Field("Name", &Mixed::Name, "32byte")
        .Field("Big", &Mixed::Big)
        .Field("Small", &Mixed::Small)
        .Field("Wide", &Mixed::Wide, "1byte")
        .Field("Real", &Mixed::Real)
        .Field("NotANumber", &Mixed::NotANumber, "8byte")
        .Field("NotBytes", &Mixed::NotBytes, "16byte")
        .Field("Dyn", &Mixed::Dyn, "dynamic")
        .Field("DynText", &Mixed::DynText, "dynamic")
        .Field("Byte", &Mixed::Byte, "1byte")
        .Field("Blob", &Mixed::Blob, "32byte");
  }
};

// Parsed once and kept for the whole run, so the references handed to schemas, writers and readers
// stay valid.
const ModelInfo& MixedModel() {
  static const ModelInfo m = *ParseModel<Mixed>();
  return m;
}

// The table a Mixed binding creates.
const core::Schema& MixedSchema() {
  static const core::Schema s = *core::Schema::ForNewTable(MixedModel().CoreFields);
  return s;
}

// The row that RecordWriter makes of `m`, writing the fields `kept` names,
// as the engine's codec decodes it.
std::vector<FieldValue> Written(const Mixed& m, const std::vector<bool>& kept) {
  // The row must exist at full size before the write: the writer fills it in place, and fields it
  // skips keep the zeros put here.
  util::Bytes row = core::EmptyRow(MixedSchema());
  RecordWriter().Write(&m, MixedModel(), kept, core::Table::NewRow{MixedSchema(), 1, m.ID, row});
  return core::DeserializeRow(MixedSchema(), row);
}

// The flags run parallel to AllFields, one per field, the key included.
std::vector<bool> KeepAll() { return std::vector<bool>(MixedModel().AllFields.size(), true); }

// Points into `row`, so it is valid only as long as that vector. The tests dereference the result
// at once, so the name must be one of the row's columns.
const Value* Col(const std::vector<FieldValue>& row, std::string_view name) {
  for (const FieldValue& fv : row) {
    if (fv.field_name == name) return &fv.value;
  }
  return nullptr;
}

TEST(Convert, ValuesTakeTheirColumnsKindAndWidth) {
  Mixed m;
  m.ID = 9;
  m.Name = std::string(40, 'n');
  m.Big = -1;
  m.Small = -1;
  m.Wide = 300;
  m.Real = -2.9;
  m.NotANumber = "12";
  m.NotBytes = -2;
  m.Dyn = util::Bytes(20, 0xAB);
  m.DynText = "dy";
  m.Byte = 300;
  m.Blob = util::Bytes(40, 7);
  // Decoding with the engine's codec rather than RecordReader keeps a mistake made alike in writer
  // and reader from cancelling out.
  const std::vector<FieldValue> row = Written(m, KeepAll());
  ASSERT_EQ(row.size(), MixedModel().AllFields.size());
  EXPECT_EQ(row[0].field_name, "_id");
  EXPECT_EQ(row[0].value, Value(std::uint64_t{9}));
  EXPECT_EQ(*Col(row, "Name"), Value(Padded(std::string(32, 'n'), 32))) << "cut to the column's width";
  EXPECT_EQ(*Col(row, "Big"), Value(UINT64_MAX)) << "-1 is all bits set";
  EXPECT_EQ(*Col(row, "Small"), Value(std::uint8_t{255}));
  // 300 is 256 + 44.
  EXPECT_EQ(*Col(row, "Wide"), Value(std::uint8_t{44})) << "300 keeps its low byte";
  // -2.9 is truncated toward zero to -2, then stored as its 64-bit two's complement.
  EXPECT_EQ(*Col(row, "Real"), Value(static_cast<std::uint64_t>(-2)));
  EXPECT_EQ(*Col(row, "NotANumber"), Value(std::uint64_t{0})) << "a text in an integer column is 0";
  // The integer is laid down as eight bytes, highest first, at the front of the column; the other
  // eight stay zero.
  EXPECT_EQ(*Col(row, "NotBytes"),
            Value(B({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe, 0, 0, 0, 0, 0, 0, 0, 0})));
  EXPECT_EQ(*Col(row, "Dyn"), Value(util::Bytes(12, 0xAB))) << "the dynamic slot keeps the first 12 bytes";
  EXPECT_EQ(*Col(row, "DynText"), Value(Padded("dy", 12)));
  EXPECT_EQ(*Col(row, "Blob"), Value(util::Bytes(32, 7))) << "bytes cut to the column's width";
}

TEST(Convert, FieldsTheBindingDoesNotKeepStayZero) {
  Mixed m;
  m.ID = 4;
  m.Name = "name";
  m.Big = 5;
  m.Byte = 6;
  m.DynText = "text";
  std::vector<bool> kept(MixedModel().AllFields.size(), false);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const std::string& col = MixedModel().AllFields[i].ColName;
    // The key has a flag like the other fields and has to be listed to be written.
    kept[i] = col == "_id" || col == "Name" || col == "Byte";
  }
  const std::vector<FieldValue> row = Written(m, kept);
  EXPECT_EQ(*Col(row, "_id"), Value(std::uint64_t{4}));
  EXPECT_EQ(*Col(row, "Name"), Value(Padded("name", 32)));
  EXPECT_EQ(*Col(row, "Byte"), Value(std::uint8_t{6}));
  EXPECT_EQ(*Col(row, "Big"), Value(std::uint64_t{0}));
  EXPECT_EQ(*Col(row, "DynText"), Value(util::Bytes(12, 0)));
}

TEST(Convert, StoredFieldsFillFieldsByTheirColumns) {
  std::vector<types::FieldInfo> cols = MixedModel().CoreFields;
  // A column that the record type does not know; the reader has to pass over it without disturbing
  // the others.
  cols.push_back({types::kInt64, "Unknown"});
  const core::Schema schema = *core::Schema::ForNewTable(cols);
  Mixed m;
  // These two are set beforehand so that a field left alone can be told from one overwritten with
  // zero.
  m.NotANumber = "kept";
  m.NotBytes = 77;
  // A zero in the middle and more at the end separate the two readings of the same slot: bytes
  // take all 12, text ends after "ab" and loses the "c".
  const util::Bytes dyn = B({'a', 'b', 0, 'c', 0, 0, 0, 0, 0, 0, 0, 0});
  const std::vector<FieldValue> values = {
      {"_id", std::uint64_t{3}},
      {"Name", Padded("ab\0cd", 32)},
      {"Big", UINT64_MAX},
      {"Small", std::uint8_t{255}},
      {"Wide", std::uint8_t{255}},
      {"Real", std::uint64_t{2}},
      {"NotANumber", std::uint64_t{5}},
      {"NotBytes", Padded("xyz", 16)},
      {"Dyn", dyn},
      {"DynText", dyn},
      {"Byte", std::uint8_t{201}},
      {"Blob", Padded("blob", 32)},
      {"Unknown", std::uint64_t{1}},
  };
  // The serialized row is a temporary that is gone after this statement; the record's strings and
  // byte vectors own what they hold.
  RecordReader(MixedModel(), schema).Fill(core::SerializeRow(schema, values), &m);
  EXPECT_EQ(m.ID, 3u);
  EXPECT_EQ(m.Name, "ab") << "a text stops at its first zero byte";
  EXPECT_EQ(m.Big, -1);
  EXPECT_EQ(m.Small, -1);
  // Small and Wide are both stored as 255. Small is 8 bits wide and turns it back into -1, while
  // Wide has room for 255 and keeps it.
  EXPECT_EQ(m.Wide, 255) << "a type-1 value is unsigned";
  EXPECT_EQ(m.Real, 2.0);
  EXPECT_EQ(m.NotANumber, "kept") << "an integer leaves a text unchanged";
  EXPECT_EQ(m.NotBytes, 77) << "bytes leave an integer unchanged";
  EXPECT_EQ(m.Dyn, dyn) << "all 12 bytes, trailing zeros included";
  EXPECT_EQ(m.DynText, "ab");
  EXPECT_EQ(m.Byte, 201);
  EXPECT_EQ(m.Blob, Padded("blob", 32)) << "bytes as stored, trailing zeros included";
}

// A row is read by the version it was written under, and only the columns
// live now are read from it: over rows of several versions (a column
// dropped, one added, one revived, one dropped for good), rows cut short and
// a row of a version the schema lacks.
TEST(Convert, StoredRowsAreReadByTheirOwnVersion) {
  using types::FieldInfo;
  core::Schema schema = *core::Schema::ForNewTable({FieldInfo{types::kInt64, "_id"}, FieldInfo{types::kBytes32, "Name"},
                                                    FieldInfo{types::kInt64, "Big"}, FieldInfo{types::kInt8, "Small"}});
  std::vector<util::Bytes> rows;
  // Captures the schema by reference, so each row is written under the version in force at the
  // call. The list names more columns than some versions have: row 1 has no Extra, and row 2 loses
  // its 22 for Big.
  const auto write = [&](std::uint64_t id, std::string_view name, std::uint64_t big) {
    const std::vector<FieldValue> values = {{"_id", id},
                                            {"Name", Padded(name, 32)},
                                            {"Big", big},
                                            {"Small", static_cast<std::uint8_t>(249 + id)},
                                            {"Extra", id}};
    rows.push_back(core::SerializeRow(schema, values));
  };
  // Small is 249 + id, so row 1 stores 250, which reads as -6, and row 5 stores 254, which reads
  // as -2. This gives each row a value of its own to check.
  write(1, "one", 11);
  schema = *schema.WithoutField("Big");
  write(2, "two", 22);
  schema = *schema.WithField(FieldInfo{types::kInt64, "Extra"});
  write(3, "three", 33);
  schema = *schema.WithField(FieldInfo{types::kInt64, "Big"});  // revived at its place
  write(4, "four", 44);
  // Name is gone from the schema the reader gets, so no row may set it, though rows 1 to 4 do hold
  // one.
  schema = *schema.WithoutField("Name");
  write(5, "five", 55);
  // Row 1 is 50 bytes: version, _id 8, Name 32, Big 8, Small 1.
  for (std::size_t cut : {0, 1, 20, 45, 49}) {
    rows.push_back(util::Bytes(rows[0].begin(), rows[0].begin() + static_cast<std::ptrdiff_t>(cut)));
  }
  // The schema was made with one version and changed four times, so it has nothing near version
  // 99.
  rows.push_back({99, 1, 2, 3});

  struct Want {
    std::uint64_t id;
    std::int64_t big;
    std::int8_t small;
    const char* why;
  };
  // Fields start as ID 0, Name "before", Big 5, Small 0.
  const Want want[] = {
      {1, 11, -6, "Big revived brings back what the row held; Name dropped is not read"},
      {2, 5, -5, "written while Big was dropped: Big is not read"},
      {3, 5, -4, "the added column the record type lacks is not read"},
      {4, 44, -3, "written after Big came back"},
      {5, 55, -2, "written after Name was dropped"},
      {0, 5, 0, "an empty row sets nothing"},
      {0, 5, 0, "a version byte alone sets nothing"},
      {1, 5, 0, "a row cut inside Name holds only _id"},
      {1, 5, 0, "a row cut inside Big"},
      {1, 11, 0, "a row cut before Small"},
      {0, 5, 0, "an unknown version sets nothing"},
  };
  // Rows and expectations are matched by index: five whole rows, five cut ones and one of an
  // unknown version make eleven.
  ASSERT_EQ(rows.size(), std::size(want));
  // One reader takes all the rows, so it has to go by each row's version byte and carry nothing
  // over from the row before.
  RecordReader reader(MixedModel(), schema);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(want[i].why);
    // A fresh record for each row, with known starting values, shows which fields the row really
    // set.
    Mixed m;
    m.Name = "before";
    m.Big = 5;
    reader.Fill(rows[i], &m);
    EXPECT_EQ(m.ID, want[i].id);
    EXPECT_EQ(m.Name, "before");
    EXPECT_EQ(m.Big, want[i].big);
    EXPECT_EQ(m.Small, want[i].small);
  }
}

TEST(Convert, KeyIsReadAndSetThroughTheBase) {
  Mixed m;
  // Zero is what a record holds before it gets a key.
  EXPECT_EQ(GetPKValue(&m, MixedModel()), 0u);
  SetPKValue(&m, MixedModel(), 7);
  EXPECT_EQ(m.ID, 7u);
  EXPECT_EQ(GetPKValue(&m, MixedModel()), 7u);
}

TEST(Convert, ToUint64OfEveryFamily) {
  struct Case {
    NativeValue v;
    std::uint64_t want;
    const char* why;
  };
  // From 2^63 on, neighbouring doubles lie 2048 apart, so adding 4096 gives an exact value and the
  // expected integer is exact too.
  const std::vector<Case> cases = {
      {std::int64_t{-1}, UINT64_MAX, "signed values sign-extend"},
      {std::uint64_t{5}, 5, "unsigned values as they are"},
      {2.9, 2, "floats truncate toward zero"},
      {-2.9, static_cast<std::uint64_t>(-2), "negative floats give two's complement"},
      {9223372036854775808.0 + 4096.0, (std::uint64_t{1} << 63) + 4096, "from 2^63 the top bit is set"},
      {1e30, UINT64_MAX, "beyond 2^64 clamps"},
      {-1e30, std::uint64_t{1} << 63, "below -2^63 clamps"},
      {std::nan(""), 0, "NaN is 0"},
      {true, 1, "true is 1"},
      {false, 0, "false is 0"},
      {std::string_view("12"), 0, "text is 0"},
      {std::monostate{}, 0, "no value is 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToUint64(c.v), c.want) << c.why;
}

TEST(Convert, FloatsNoIntegerHoldsTakeTheColumnsSignedExtremes) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    types::FieldType type;
    // Holds the stored form: one-byte and 64-bit columns carry unsigned values, the 16- and 32-bit
    // ones signed. Negative infinity in one byte is therefore 0x80.
    Value want;
  };
  // 1e30 becomes INT64_MAX here, whereas ToUint64 alone gives UINT64_MAX. 2^63 still fits 64 bits
  // and keeps its top bit, and 70000 in 16 bits is 70000 - 65536 = 4464.
  const std::vector<Case> cases = {
      {inf, types::kInt8, std::uint8_t{0x7f}},
      {-inf, types::kInt8, std::uint8_t{0x80}},
      {inf, types::kInt16, std::int16_t{INT16_MAX}},
      {-inf, types::kInt16, std::int16_t{INT16_MIN}},
      {inf, types::kInt32, std::int32_t{INT32_MAX}},
      {-inf, types::kInt32, std::int32_t{INT32_MIN}},
      {inf, types::kInt64, static_cast<std::uint64_t>(INT64_MAX)},
      {-inf, types::kInt64, static_cast<std::uint64_t>(INT64_MIN)},
      {1e30, types::kInt64, static_cast<std::uint64_t>(INT64_MAX)},
      {-1e30, types::kInt16, std::int16_t{INT16_MIN}},
      {std::nan(""), types::kInt32, std::int32_t{0}},
      {std::nan(""), types::kInt64, std::uint64_t{0}},
      // Finite values that a 64-bit integer holds keep the cut to the width.
      {70000.0, types::kInt16, std::int16_t{4464}},
      {9223372036854775808.0, types::kInt64, std::uint64_t{1} << 63},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormalizeValue(c.v, c.type), c.want) << c.v << " in type " << int(c.type);
    // The visit moves the expected value, type unchanged, into the variant that conditions use.
    // Both functions must agree, or a search for an infinity would miss the row that stored it.
    EXPECT_EQ(NormalizeCondValue(c.v, c.type),
              std::visit([](auto x) { return core::ConditionValue(x); }, c.want))
        << "a where clause compares with what was stored: " << c.v;
  }
}

// Floats and a signed field in every integer width.
struct Floats : BaseModel {
  double F8 = 0, F16 = 0, F64 = 0;
  float F32 = 0;
  std::int64_t Signed = 0;
  static auto OrvlModel() {
    return Fields<Floats>("Floats")
        .Embed<BaseModel>()
        .Field("F8", &Floats::F8, "1byte")
        .Field("F16", &Floats::F16, "2byte")
        .Field("F32", &Floats::F32)
        .Field("F64", &Floats::F64)
        .Field("Signed", &Floats::Signed);
  }
};

TEST_F(ConvertTest, InfinitiesReadBackAsTheColumnsExtremes) {
  Table<Floats> t = Bind<Floats>();
  const double inf = std::numeric_limits<double>::infinity();
  for (double sign : {1.0, -1.0}) {
    Floats f;
    // One infinity goes into columns of 1, 2 and 8 bytes, and the next line adds the 4-byte one,
    // so each width has to use its own extremes.
    f.F8 = f.F16 = f.F64 = sign * inf;
    f.F32 = static_cast<float>(sign * inf);
    ASSERT_TRUE(t.Insert(f).ok());
    Reopen();
    t = Bind<Floats>();
    auto back = t.Find(f.ID);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->F8, sign > 0 ? 127.0 : 128.0) << "0x80, which a type-1 column reads back unsigned";
    EXPECT_EQ(back->F16, sign > 0 ? 32767.0 : -32768.0);
    // A float cannot hold 2147483647: the literal rounds to 2^31, as does the stored integer when
    // it is read into the field. The 64-bit check below rounds to 2^63 in the same way.
    EXPECT_EQ(back->F32, sign > 0 ? 2147483647.0f : -2147483648.0f);
    EXPECT_EQ(back->F64, sign > 0 ? 9223372036854775807.0 : -9223372036854775808.0);
    auto found = t.Where("F64", "=", sign * inf).Find();
    ASSERT_TRUE(found.ok());
    // On the second round the table holds both infinities, so a count of one also shows that the
    // search tells the signs apart.
    ASSERT_EQ(found->size(), 1u) << "a where clause on the infinity finds it";
    EXPECT_EQ(found->front().ID, f.ID);
  }
}

TEST_F(ConvertTest, ALongTextReadsBackAsWholeCharacters) {
  Table<Mixed> t = Bind<Mixed>();
  Mixed m;
  for (int i = 0; i < 11; ++i) m.Name += "数";  // 33 bytes for a 32-byte column
  m.DynText = "ab数据库";                        // 11 bytes for the 12-byte slot, then more
  m.DynText += "库";
  ASSERT_TRUE(t.Insert(m).ok());
  Reopen();
  t = Bind<Mixed>();
  auto back = t.Find(m.ID);
  ASSERT_TRUE(back.ok());
  // Byte 32 falls inside the eleventh character, so ten characters of 3 bytes are left.
  EXPECT_EQ(back->Name, m.Name.substr(0, 30));
  // The text is 14 bytes long and the slot holds 12. The last character would take bytes 11 to 13,
  // so the text ends at byte 11.
  EXPECT_EQ(back->DynText, "ab数据库");
}

TEST(Convert, TextIsCutAtTheLastWholeCharacter) {
  struct Case {
    std::string text;
    std::size_t size;
    // The number of leading bytes to keep, at most `size`. For three 3-byte characters and a size
    // of 8, the third one is incomplete, which leaves 6.
    std::size_t want;
    const char* why;
  };
  const std::string han = "数据库";  // three 3-byte characters
  const std::vector<Case> cases = {
      {"abc", 16, 3, "fits"},
      {han, 9, 9, "fits exactly"},
      {han, 8, 6, "the cut falls after a lead byte and one continuation byte"},
      {han, 7, 6, "the cut falls after a lead byte"},
      {"a" + han, 3, 1, "a 3-byte character that does not fit"},
      {"ab\xF0\x9F\x98\x80", 5, 2, "a 4-byte character cut after three bytes"},
      {"abcdé", 5, 4, "a 2-byte character cut after its lead byte"},
      {"\x80\x80\x80\x80\x80\x80", 5, 5, "not UTF-8: cut where asked"},
  };
  for (const Case& c : cases) EXPECT_EQ(TextCutLength(c.text, c.size), c.want) << c.why;

  // Through a 16-byte column and the 12-byte dynamic slot.
  const std::string text = "ab" + std::string(6, 'x') + han + han;  // 8 + 18 bytes
  // The characters start at bytes 8, 11, 14 and so on. A limit of 16 cuts the one at 14, so 14
  // bytes of text and two zeros remain.
  EXPECT_EQ(ToFixedBytes(std::string_view(text), 16), Padded(text.substr(0, 14), 16));
  // A limit of 12 cuts the character at 11. The result is 11 bytes without padding, unlike the
  // fixed column above.
  EXPECT_EQ(NormalizeValue(std::string_view(text), types::kDynamic),
            Value(util::ToBytes(text.substr(0, 11))));
  // 0xE6 starts a 3-byte character in UTF-8, so a cut meant for text would show here. The value
  // also stays longer than the slot's 12 bytes, as it is not shortened at this step.
  const util::Bytes raw(20, 0xE6);
  EXPECT_EQ(NormalizeValue(util::ByteView(raw), types::kDynamic), Value(raw)) << "bytes go uncut";
}

TEST(Convert, ConditionValuesTakeTheColumnsForm) {
  // Static storage, because the case below holds only a view of these bytes.
  static constexpr std::array<std::uint8_t, 2> kTwoBytes{1, 2};
  struct Case {
    NativeValue v;
    types::FieldType type;
    // A condition on a dynamic column pads its text to 12 bytes, because stored slots are compared
    // in full. Where a value has no form in the column's type, the expected result is the
    // variant's empty state.
    core::ConditionValue want;
    const char* why;
  };
  const std::vector<Case> cases = {
      {std::int64_t{90}, types::kInt32, std::int32_t{90}, "an integer on a 32-bit column"},
      {std::uint64_t{90}, types::kInt32, std::int32_t{90}, "of any integer kind"},
      {std::int64_t{-1}, types::kInt16, std::int16_t{-1}, "cut to 16 bits"},
      {std::int64_t{300}, types::kInt8, std::uint8_t{44}, "cut to 8 bits"},
      {std::int64_t{-1}, types::kInt64, UINT64_MAX, "64 bits"},
      {true, types::kInt8, std::uint8_t{1}, "a boolean"},
      {std::string_view("Beijing"), types::kBytes32, Padded("Beijing", 32), "text padded to the column"},
      {std::string_view("dy"), types::kDynamic, Padded("dy", 12), "text on a dynamic column: 12 bytes"},
      {std::string_view("x"), 0, util::Bytes{}, "text on an unknown type: empty"},
      {util::ByteView(kTwoBytes), types::kBytes32, B({1, 2}), "bytes unchanged"},
      {std::int64_t{5}, types::kBytes16, std::monostate{}, "an integer on a byte column passes nothing"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeCondValue(c.v, c.type), c.want) << c.why;
}

}  // namespace
}  // namespace orvl::DB
