// Record and row conversion.
#include "DB/convert.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace orvl::DB {

namespace {

constexpr double kTwoTo63 = 9223372036854775808.0;

// The record that holds column `d`'s field, inside the record at `rec`.
void* Holder(void* rec, const FieldDef& d) {
  for (const FieldDesc* hop : d.path) rec = hop->reach(rec);
  return rec;
}

bool IsSigned(NativeKind k) {
  return k == NativeKind::kInt8 || k == NativeKind::kInt16 || k == NativeKind::kInt32 || k == NativeKind::kInt64 ||
         k == NativeKind::kInt;
}

bool IsUnsigned(NativeKind k) {
  return k == NativeKind::kUint8 || k == NativeKind::kUint16 || k == NativeKind::kUint32 ||
         k == NativeKind::kUint64 || k == NativeKind::kUint;
}

// What a field of `kind` takes from an integer the engine handed back.
NativeValue FromInt(std::int64_t v, NativeKind kind) {
  if (IsSigned(kind)) return v;
  if (IsUnsigned(kind)) return static_cast<std::uint64_t>(v);
  if (kind == NativeKind::kFloat32 || kind == NativeKind::kFloat64) return static_cast<double>(v);
  if (kind == NativeKind::kBool) return v != 0;
  return std::monostate{};
}

bool IsIntegerType(types::FieldType t) { return t >= types::kInt8 && t <= types::kInt64; }

// A float that no 64-bit integer holds (an infinity, or a value below -2^63
// or from 2^64 up) as the largest or smallest value of integer type
// `type`'s signed width: cutting it to the width like a finite value would
// store a value of the other sign, or an arbitrary one.
std::optional<std::int64_t> SaturatedFloat(const NativeValue& v, types::FieldType type) {
  const auto* d = std::get_if<double>(&v);
  if (d == nullptr || std::isnan(*d) || (*d >= -kTwoTo63 && *d < 2 * kTwoTo63)) return std::nullopt;
  const bool high = *d > 0;
  switch (type) {
    case types::kInt8:
      return high ? std::numeric_limits<std::int8_t>::max() : std::numeric_limits<std::int8_t>::min();
    case types::kInt16:
      return high ? std::numeric_limits<std::int16_t>::max() : std::numeric_limits<std::int16_t>::min();
    case types::kInt32:
      return high ? std::numeric_limits<std::int32_t>::max() : std::numeric_limits<std::int32_t>::min();
    default:
      return high ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
}

// `v` as the integer of integer type `type` (1 to 4), cut to its width, in
// the variant `Out`.
template <typename Out>
Out ToIntegerKind(const NativeValue& v, types::FieldType type) {
  if (const std::optional<std::int64_t> sat = SaturatedFloat(v, type)) return ToIntegerKind<Out>(*sat, type);
  switch (type) {
    case types::kInt8:
      return Out(static_cast<std::uint8_t>(ToUint64(v)));
    case types::kInt16:
      return Out(static_cast<std::int16_t>(ToUint64(v)));
    case types::kInt32:
      return Out(static_cast<std::int32_t>(ToUint64(v)));
    default:
      return Out(ToUint64(v));
  }
}

}  // namespace

NativeValue View(const AnyValue& v) {
  return std::visit(
      [](const auto& x) -> NativeValue {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, std::string>) return std::string_view(x);
        else if constexpr (std::is_same_v<X, util::Bytes>) return util::ByteView(x);
        else return x;
      },
      v);
}

NativeValue ReadField(const void* rec, const FieldDef& d) {
  // Reaching a field does not change the record; the accessors take one
  // mutable address for both directions.
  return d.field->get(Holder(const_cast<void*>(rec), d));
}

void SetField(void* rec, const FieldDef& d, const NativeValue& v) { d.field->set(Holder(rec, d), v); }

std::uint64_t ToUint64(const NativeValue& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<std::uint64_t>(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&v)) return *u;
  if (const auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  if (const auto* dp = std::get_if<double>(&v)) {
    const double d = *dp;
    if (std::isnan(d)) return 0;
    if (d < -kTwoTo63) return std::uint64_t{1} << 63;
    if (d < kTwoTo63) return static_cast<std::uint64_t>(static_cast<std::int64_t>(d));
    const double rest = d - kTwoTo63;
    if (rest >= kTwoTo63) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(rest)) | (std::uint64_t{1} << 63);
  }
  return 0;
}

std::size_t TextCutLength(std::string_view s, std::size_t size) {
  if (s.size() <= size) return s.size();
  const auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
  // The character that the cut falls into starts at most 3 bytes earlier.
  std::size_t start = size;
  while (start > 0 && size - start < 3 && continuation(start)) --start;
  if (continuation(start)) return size;  // not UTF-8 here: cut where asked
  const auto lead = static_cast<unsigned char>(s[start]);
  const std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return start + len > size ? start : size;
}

util::Bytes ToFixedBytes(const NativeValue& v, std::size_t size) {
  util::Bytes out(size, 0);
  WriteFixedBytes(v, size, out);
  return out;
}

void WriteFixedBytes(const NativeValue& v, std::size_t size, util::MutableByteView out) {
  const auto copy = [&](const std::uint8_t* p, std::size_t n) {
    std::copy_n(p, std::min({n, size, out.size()}), out.begin());
  };
  if (const auto* s = std::get_if<std::string_view>(&v)) {
    copy(reinterpret_cast<const std::uint8_t*>(s->data()), TextCutLength(*s, size));
  } else if (const auto* b = std::get_if<util::ByteView>(&v)) {
    copy(b->data(), b->size());
  } else if (std::holds_alternative<std::int64_t>(v) || std::holds_alternative<std::uint64_t>(v)) {
    std::uint8_t be[8];
    util::StoreU64BE(be, 0, ToUint64(v));
    copy(be, sizeof be);
  }
}

util::Bytes ToBytes(const NativeValue& v) {
  if (const auto* b = std::get_if<util::ByteView>(&v)) return util::Bytes(b->begin(), b->end());
  if (const auto* s = std::get_if<std::string_view>(&v)) return util::Bytes(s->begin(), s->end());
  return {};
}

types::Value NormalizeValue(const NativeValue& v, types::FieldType type) {
  if (IsIntegerType(type)) return ToIntegerKind<types::Value>(v, type);
  if (type == types::kDynamic) {
    // The engine keeps the slot's first bytes; a text is cut here instead,
    // at a whole character.
    if (const auto* s = std::get_if<std::string_view>(&v)) {
      return ToBytes(s->substr(0, TextCutLength(*s, types::GetSize(types::kDynamic))));
    }
    return ToBytes(v);
  }
  return ToFixedBytes(v, types::GetSize(type));
}

namespace {

template <typename Keep>
std::vector<types::FieldValue> RowOf(const void* rec, const ModelInfo& info, Keep keep) {
  std::vector<types::FieldValue> row;
  row.reserve(info.AllFields.size());
  for (std::size_t i = 0; i < info.AllFields.size(); ++i) {
    const FieldDef& d = info.AllFields[i];
    if (!keep(i, d)) continue;
    row.push_back({d.ColName, NormalizeValue(ReadField(rec, d), d.FieldType)});
  }
  return row;
}

}  // namespace

std::vector<types::FieldValue> StructToFieldValues(const void* rec, const ModelInfo& info,
                                                   const ActiveColumns* active) {
  return RowOf(rec, info, [&](std::size_t, const FieldDef& d) { return active == nullptr || active->contains(d.ColName); });
}

std::vector<types::FieldValue> StructToFieldValues(const void* rec, const ModelInfo& info,
                                                   const std::vector<bool>& kept) {
  return RowOf(rec, info, [&](std::size_t i, const FieldDef&) { return i < kept.size() && kept[i]; });
}

namespace {

// What a field of `kind` takes from a byte-string value: the bytes, or the
// text up to the first zero byte.
NativeValue FromByteString(util::ByteView x, NativeKind kind) {
  if (kind == NativeKind::kBytes) return x;
  if (kind == NativeKind::kText) {
    const auto end = std::find(x.begin(), x.end(), std::uint8_t{0});
    return std::string_view(reinterpret_cast<const char*>(x.data()), static_cast<std::size_t>(end - x.begin()));
  }
  return std::monostate{};
}

}  // namespace

NativeValue FromEngineValue(const types::Value& v, NativeKind kind) {
  return std::visit(
      [kind](const auto& x) -> NativeValue {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, util::Bytes>) {
          return FromByteString(x, kind);
        } else {
          // uint8_t zero-extended, int16_t and int32_t sign-extended,
          // uint64_t's bits as they are.
          return FromInt(static_cast<std::int64_t>(x), kind);
        }
      },
      v);
}

NativeValue FromStoredField(types::FieldType type, util::ByteView field, NativeKind kind) {
  // Integer values decode without allocating; a byte string is its bytes.
  if (IsIntegerType(type)) return FromEngineValue(types::ReadFieldValue(type, field), kind);
  return FromByteString(field, kind);
}

const std::vector<RowToRecord::Take>& RowToRecord::Plan(std::uint8_t version) {
  std::optional<std::vector<Take>>& plan = plans_[version];
  if (plan) return *plan;
  plan.emplace();
  const core::SchemaVersion* v = schema_->GetVersion(version);
  if (v == nullptr) return *plan;
  for (const FieldDef& d : info_->AllFields) {
    Take take{&d, {}};
    std::size_t offset = 1;
    for (std::uint8_t p : v->field_indices) {
      const types::FieldInfo& f = schema_->fields()[p];
      const std::size_t size = schema_->GetFieldSize(p);
      if (!f.IsDropped() && f.field_name == d.ColName) take.columns.push_back({offset, size, f.LiveType()});
      offset += size;
    }
    if (!take.columns.empty()) plan->push_back(std::move(take));
  }
  return *plan;
}

void RowToRecord::Fill(util::ByteView row, void* rec) {
  if (row.empty()) return;
  for (const Take& t : Plan(row[0])) {
    for (auto c = t.columns.rbegin(); c != t.columns.rend(); ++c) {
      if (!util::Fits(row.size(), c->offset, c->size)) continue;
      SetField(rec, *t.def, FromStoredField(c->type, row.subspan(c->offset, c->size), t.def->field->kind));
      break;
    }
  }
}

void FieldValuesToStruct(const std::vector<types::FieldValue>& row, const ModelInfo& info, void* rec) {
  for (const FieldDef& d : info.AllFields) {
    // Rows are a handful of columns: a backward scan finds the later of two
    // entries of one name without building an index.
    const auto it = std::find_if(row.rbegin(), row.rend(),
                                 [&](const types::FieldValue& fv) { return fv.field_name == d.ColName; });
    if (it == row.rend()) continue;
    SetField(rec, d, FromEngineValue(it->value, d.field->kind));
  }
}

std::uint64_t GetPKValue(const void* rec, const ModelInfo& info) {
  return info.PKInStruct ? ToUint64(ReadField(rec, info.PK())) : 0;
}

void SetPKValue(void* rec, const ModelInfo& info, std::uint64_t key) {
  if (info.PKInStruct) SetField(rec, info.PK(), key);
}

core::ConditionValue NormalizeCondValue(const NativeValue& v, types::FieldType type) {
  if (IsIntegerType(type)) return ToIntegerKind<core::ConditionValue>(v, type);
  if (std::holds_alternative<std::string_view>(v)) {
    return types::LookupType(type) != nullptr ? ToFixedBytes(v, types::GetSize(type)) : util::Bytes{};
  }
  if (const auto* b = std::get_if<util::ByteView>(&v)) return util::Bytes(b->begin(), b->end());
  return std::monostate{};
}

}  // namespace orvl::DB
