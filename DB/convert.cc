// Value conversions between record fields, stored fields and engine values.
#include "DB/convert.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace orvl::DB {

namespace {

constexpr double kTwoTo63 = 9223372036854775808.0;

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

NativeValue FromStoredField(types::FieldType type, util::ByteView field, NativeKind kind) {
  if (!IsIntegerType(type)) return FromByteString(field, kind);
  // uint8_t zero-extended, int16_t and int32_t sign-extended, uint64_t's
  // bits as they are.
  return std::visit(
      [kind](const auto& x) -> NativeValue {
        if constexpr (std::is_integral_v<std::decay_t<decltype(x)>>) return FromInt(static_cast<std::int64_t>(x), kind);
        else return std::monostate{};
      },
      types::ReadFieldValue(type, field));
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
