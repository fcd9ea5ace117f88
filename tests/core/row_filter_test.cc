// The filter that scans test rows with, where they lie, against two other
// answers: each condition's own Match, and an oracle that reads the row
// decoded into its values. Every operator on every column type, over rows
// of several schema versions (columns added after a row was written, or
// dropped since), byte values with and without trailing zeros, and Like.
#include "DB/core/row_filter.h"

#include <gtest/gtest.h>

#include <random>

#include "DB/core/like_match.h"
#include "DB/core/row_codec.h"
#include "DB/core/simple_lower.h"
#include "core/catalogue_fixture.h"

namespace orvl::core {
namespace {

using testing::Col;
using types::FieldValue;
using Row = std::vector<FieldValue>;

// Every column type, one column each; "late" is added under version 2 and
// "gone" dropped under version 3, so rows of version 1 lack "late", rows of
// version 3 lack "gone".
std::vector<types::FieldInfo> Columns() {
  return {Col(types::kInt64, "_id"),     Col(types::kInt8, "u8"),        Col(types::kInt16, "i16"),
          Col(types::kInt32, "i32"),     Col(types::kInt64, "u64"),      Col(types::kBytes16, "b16"),
          Col(types::kBytes32, "b32"),   Col(types::kBytes64, "b64"),    Col(types::kBytes128, "b128"),
          Col(types::kBytes256, "b256"), Col(types::kDynamic, "dyn"),    Col(types::kInt32, "gone")};
}

// The values each column draws from: the edges of every integer width and
// texts that share prefixes, are empty, or end in zero bytes.
types::Value Draw(types::FieldType t, std::mt19937& rng) {
  static const std::int64_t kInts[] = {0, 1, 2, 9, 10, 127, 128, 255, -1, -2, -128, 32767, -32768, 65535};
  static const char* const kTexts[] = {"", "a", "ab", "abc", "b", "Alice", "alice", "ALICE", "x_y", "%"};
  const std::int64_t n = kInts[rng() % std::size(kInts)];
  switch (t) {
    case types::kInt8: return static_cast<std::uint8_t>(n);
    case types::kInt16: return static_cast<std::int16_t>(n);
    case types::kInt32: return rng() % 4 == 0 ? std::int32_t{-2147483647 - 1} : static_cast<std::int32_t>(n);
    case types::kInt64: return rng() % 4 == 0 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(n);
    default: {
      util::Bytes b = util::ToBytes(kTexts[rng() % std::size(kTexts)]);
      if (rng() % 5 == 0) b.push_back(0);  // a stored value that ends in a zero byte
      return b;
    }
  }
}

// The condition value of the same kind as a stored value, as conditions
// take it: a byte column's value as bytes or as text.
ConditionValue AsConditionValue(const types::Value& v, bool as_text) {
  return std::visit(
      [&](const auto& x) -> ConditionValue {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, util::Bytes>) {
          if (as_text) return std::string(x.begin(), x.end());
          return x;
        } else {
          return x;
        }
      },
      v);
}

std::uint64_t UnsignedBits(const types::Value& v) {
  return std::visit(
      [](const auto& x) -> std::uint64_t {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, util::Bytes>) {
          return 0;
        } else {
          return static_cast<std::make_unsigned_t<X>>(x);
        }
      },
      v);
}

std::string Trimmed(util::ByteView b) {
  std::string s(b.begin(), b.end());
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

// The oracle: the rules of each operator applied to the row's decoded
// values. A column the decoded row lacks passes no comparison and no Like.
struct Oracle {
  const Schema& schema;

  static const types::Value* Find(const Row& row, const std::string& name) {
    for (const FieldValue& fv : row) {
      if (fv.field_name == name) return &fv.value;
    }
    return nullptr;
  }

  // The column's text as Like reads it: byte columns without trailing
  // zeros, integers as their big-endian bytes.
  static std::string Text(const types::Value& v, types::FieldType t) {
    if (const auto* b = std::get_if<util::Bytes>(&v)) return Trimmed(*b);
    util::Bytes be(types::GetSize(t));
    types::WriteFieldValue(t, v, be);
    return Trimmed(be);
  }

  bool Match(const Condition& c, const Row& row) const {
    if (const auto* n = dynamic_cast<const NotCondition*>(&c)) return n->cond() && !Match(*n->cond(), row);
    if (const auto* a = dynamic_cast<const AndCondition*>(&c)) {
      for (const ConditionPtr& m : a->conditions()) {
        if (m && !Match(*m, row)) return false;
      }
      return true;
    }
    if (const auto* l = dynamic_cast<const LikeCondition*>(&c)) {
      const types::Value* v = Find(row, l->field());
      if (v == nullptr) return false;
      const std::string text = Text(*v, schema.fields()[schema.FindFieldIndex(l->field())].field_type);
      return l->case_sensitive() ? LikeMatch(text, l->pattern()) : LikeMatch(LowerUtf8(text), LowerUtf8(l->pattern()));
    }
    const auto& cmp = dynamic_cast<const CompareCondition&>(c);
    const types::Value* v = Find(row, cmp.field());
    if (v == nullptr || !ValueFitsType(cmp.value(), cmp.type())) return false;
    bool equal, less = false, greater = false;
    if (const auto* stored = std::get_if<util::Bytes>(v)) {
      const std::string want = std::holds_alternative<std::string>(cmp.value())
                                   ? std::get<std::string>(cmp.value())
                                   : Trimmed(std::get<util::Bytes>(cmp.value()));
      equal = Trimmed(*stored) == want;
    } else {
      const std::uint64_t s = UnsignedBits(*v);
      const std::uint64_t w = std::visit(
          [](const auto& x) -> std::uint64_t {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_integral_v<X>) {
              return static_cast<std::make_unsigned_t<X>>(x);
            } else {
              return 0;
            }
          },
          cmp.value());
      equal = s == w;
      if (cmp.type() != types::kInt8) {
        less = s < w;
        greater = s > w;
      }
    }
    using K = ConditionKind;
    const K k = cmp.kind();
    return (equal && (k == K::kEq || k == K::kGe || k == K::kLe)) || (greater && (k == K::kGt || k == K::kGe)) ||
           (less && (k == K::kLt || k == K::kLe));
  }
};

TEST(RowFilter, EveryOperatorOnStoredRowsAnswersAsTheDecodedRow) {
  std::mt19937 rng(5);
  Schema schema = *Schema::ForNewTable(Columns());
  std::vector<util::Bytes> rows;
  const auto write = [&](int n) {
    for (int i = 0; i < n; ++i) {
      std::vector<FieldValue> values;
      for (const types::FieldInfo& f : schema.fields()) {
        if (!f.IsDropped()) values.push_back({f.field_name, Draw(f.field_type, rng)});
      }
      rows.push_back(SerializeRow(schema, values));
    }
  };
  write(40);
  schema = *schema.WithField(Col(types::kInt16, "late"));
  write(40);
  schema = *schema.WithoutField("gone");
  write(40);
  const util::Bytes cut(rows.back().begin(), rows.back().begin() + 20);  // ends inside "b16"
  rows.push_back(cut);
  rows.push_back({});

  // Conditions on every live column, with values the rows hold (and their
  // neighbours for integers), by every operator; Like on every column.
  std::vector<ConditionPtr> conds;
  using Make = ConditionPtr (*)(std::string, ConditionValue, types::FieldType);
  const Make makes[] = {&Eq, &Gt, &Ge, &Lt, &Le};
  for (const types::FieldInfo& f : schema.fields()) {
    if (f.IsDropped()) continue;
    for (int k = 0; k < 6; ++k) {
      const types::Value v = Draw(f.field_type, rng);
      for (Make make : makes) conds.push_back(make(f.field_name, AsConditionValue(v, k % 2 == 0), f.field_type));
    }
    for (const char* p : {"%", "a%", "%c", "a%c", "ab%bc", "A%", "_", "x_y", ""}) {
      conds.push_back(Like(f.field_name, p));
      conds.push_back(std::make_shared<LikeCondition>(f.field_name, p, false));
    }
  }
  conds.push_back(Eq("i16", std::int32_t{1}, types::kInt16));  // a value of the wrong kind
  conds.push_back(Eq("nope", std::uint64_t{0}, types::kInt64));
  const std::size_t singles = conds.size();
  for (int i = 0; i < 200; ++i) {
    const ConditionPtr& a = conds[rng() % singles];
    const ConditionPtr& b = conds[rng() % singles];
    conds.push_back(rng() % 2 ? And(a, Not(b)) : Not(And(a, b, ConditionPtr{})));
  }

  const Oracle oracle{schema};
  std::size_t passed = 0;
  for (const ConditionPtr& c : conds) {
    const RowFilter filter(c.get(), schema);
    for (const util::Bytes& row : rows) {
      const bool want = oracle.Match(*c, DeserializeRow(schema, row));
      ASSERT_EQ(c->Match(row, schema), want) << "Match, condition on " << c->Fields()[0] << ", row " << &row - &rows[0];
      ASSERT_EQ(filter.Match(row), want) << "filter, condition on " << c->Fields()[0] << ", row " << &row - &rows[0];
      passed += want;
    }
  }
  // The sweep is only as good as its mix of answers.
  EXPECT_GT(passed, conds.size() * rows.size() / 10);
  EXPECT_LT(passed, conds.size() * rows.size() * 9 / 10);
}

// A dropped column is still compared in the rows of versions that hold it,
// which a decoded row no longer shows: the filter agrees with Match there,
// and with a filter made before the drop.
TEST(RowFilter, DroppedColumnsAndUnknownConditionsAnswerAsMatch) {
  Schema before = *Schema::ForNewTable({Col(types::kInt64, "_id"), Col(types::kInt32, "gone")});
  const util::Bytes old_row =
      SerializeRow(before, std::vector<FieldValue>{{"_id", std::uint64_t{1}}, {"gone", std::int32_t{7}}});
  const Schema after = *before.WithoutField("gone");
  const util::Bytes new_row = SerializeRow(after, std::vector<FieldValue>{{"_id", std::uint64_t{2}}});
  const ConditionPtr conds[] = {Eq("gone", std::int32_t{7}, types::kInt32), Ge("gone", std::int32_t{0}, types::kInt32),
                                Like("gone", "%"), Not(Eq("gone", std::int32_t{7}, types::kInt32))};
  for (const ConditionPtr& c : conds) {
    for (const util::Bytes* row : {&old_row, &new_row}) {
      EXPECT_EQ(RowFilter(c.get(), after).Match(*row), c->Match(*row, after));
    }
    EXPECT_EQ(RowFilter(c.get(), after).Match(old_row), c->kind() == ConditionKind::kLike
                                                            ? false
                                                            : RowFilter(c.get(), before).Match(old_row));
  }

  // A condition of a kind the filter does not know is asked itself.
  class Odd final : public Condition {
   public:
    Odd() : Condition(ConditionKind::kEq) {}
    std::vector<std::string> Fields() const override { return {}; }
    bool Match(util::ByteView row, const Schema&) const override { return row.size() % 2 == 1; }
  };
  const ConditionPtr odd = std::make_shared<Odd>();
  for (const util::Bytes* row : {&old_row, &new_row}) {
    EXPECT_EQ(RowFilter(odd.get(), after).Match(*row), odd->Match(*row, after));
    EXPECT_EQ(RowFilter(Not(odd).get(), after).Match(*row), !odd->Match(*row, after));
  }
  EXPECT_TRUE(RowFilter(nullptr, after).Match(new_row));
}

}  // namespace
}  // namespace orvl::core
