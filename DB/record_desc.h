// How a record type describes itself to the model layer, and the two key
// bases BaseModel and TimeSeriesModel.
//
// C++ has no reflection, so each record type names its fields once, beside
// the type, in a static member function `OrvlModel` that returns a
// Fields<T> built from member pointers:
//
//   struct User {
//     orvl::DB::BaseModel base;  // or: struct User : orvl::DB::BaseModel
//     std::string Name;
//     long long Age = 0;
//     static auto OrvlModel() {
//       return orvl::DB::Fields<User>("User")
//           .Embed(&User::base)  // or .Embed<orvl::DB::BaseModel>()
//           .Field("Name", &User::Name, "32byte")
//           .Field("Age", &User::Age);
//     }
//   };
//
// Fields are listed in declaration order. The native kind of a field
// follows from its C++ type: std::int8_t ... std::int64_t, long long (the
// signed platform-size integer), std::uint8_t ... std::uint64_t, unsigned
// long long (the unsigned platform-size integer), float, double, bool,
// std::string (text) and std::vector<std::uint8_t> (a byte string); any
// other type is kept as an unsupported kind under its type name and fails
// to parse unless its annotation gives a size word. The third argument is
// the text of the field's `orvl` annotation ("" for none).
//
// A description is built once per type (DescriptionOf) and only read
// afterwards, so it may be used from any thread. The accessors in it take
// the address of a record of the described type and must be given nothing
// else.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "DB/core/util/bytes.h"
#include "DB/native_value.h"

namespace orvl::DB {

template <typename T>
class Fields;

// A record type the model layer can map: it describes itself through
// `static Fields<T> OrvlModel()`.
template <typename T>
concept Record = std::default_initializable<T> && requires {
  { T::OrvlModel() } -> std::convertible_to<Fields<T>>;
};

// How a field is embedded.
enum class EmbedKind : std::uint8_t {
  kNone,             // an ordinary field
  kBaseModel,        // the key base BaseModel
  kTimeSeriesModel,  // the key base TimeSeriesModel
  kRecord,           // another described record
};

struct RecordDesc;

// One field of a record type's description.
struct FieldDesc {
  std::string name;       // the field's name; an embedded field's is its type's name
  NativeKind kind = NativeKind::kOther;
  std::string type_name;  // shown only in "unsupported type: %s"
  std::string tag;        // the `orvl` annotation text; empty for none
  EmbedKind embed = EmbedKind::kNone;
  // For an embedded field: the embedded type's description.
  const RecordDesc* record = nullptr;

  // Reads the field of the record at `rec` (a view into it).
  std::function<NativeValue(const void* rec)> get;
  // Stores `v` into the field of the record at `rec` when `v` is of the
  // field's family (signed, unsigned, floating, boolean, text or bytes);
  // anything else leaves the field unchanged.
  std::function<void(void* rec, const NativeValue& v)> set;
  // For an embedded field: the address of the embedded record inside the
  // record at `rec`.
  std::function<void*(void* rec)> reach;
};

// A record type's description: its name (may be empty) and its fields in
// declaration order.
struct RecordDesc {
  std::string type_name;
  std::vector<FieldDesc> fields;
};

namespace record_detail {

// The compiler's spelling of T, for error messages.
template <typename T>
std::string TypeNameOf() {
  std::string_view p = __PRETTY_FUNCTION__;
  const std::size_t start = p.find("T = ");
  if (start == std::string_view::npos) return std::string(p);
  p.remove_prefix(start + 4);
  // The name ends at the next template parameter ("; ") or at the closing
  // bracket of the list, not at a bracket of its own (an array's "[3]").
  const std::size_t end = p.find("; ");
  return std::string(p.substr(0, end != std::string_view::npos ? end : p.rfind(']')));
}

template <typename M>
constexpr NativeKind KindOf() {
  if constexpr (std::is_same_v<M, bool>) return NativeKind::kBool;
  else if constexpr (std::is_same_v<M, long long>) return NativeKind::kInt;
  else if constexpr (std::is_same_v<M, unsigned long long>) return NativeKind::kUint;
  else if constexpr (std::is_same_v<M, std::int8_t>) return NativeKind::kInt8;
  else if constexpr (std::is_same_v<M, std::int16_t>) return NativeKind::kInt16;
  else if constexpr (std::is_same_v<M, std::int32_t>) return NativeKind::kInt32;
  else if constexpr (std::is_same_v<M, std::int64_t>) return NativeKind::kInt64;
  else if constexpr (std::is_same_v<M, std::uint8_t>) return NativeKind::kUint8;
  else if constexpr (std::is_same_v<M, std::uint16_t>) return NativeKind::kUint16;
  else if constexpr (std::is_same_v<M, std::uint32_t>) return NativeKind::kUint32;
  else if constexpr (std::is_same_v<M, std::uint64_t>) return NativeKind::kUint64;
  else if constexpr (std::is_same_v<M, float>) return NativeKind::kFloat32;
  else if constexpr (std::is_same_v<M, double>) return NativeKind::kFloat64;
  else if constexpr (std::is_same_v<M, std::string>) return NativeKind::kText;
  else if constexpr (std::is_same_v<M, util::Bytes>) return NativeKind::kBytes;
  else return NativeKind::kOther;
}

template <typename M>
NativeValue Read(const M& m) {
  constexpr NativeKind k = KindOf<M>();
  if constexpr (k == NativeKind::kBool) return m;
  else if constexpr (k == NativeKind::kFloat32 || k == NativeKind::kFloat64) return static_cast<double>(m);
  else if constexpr (k == NativeKind::kText) return std::string_view(m);
  else if constexpr (k == NativeKind::kBytes) return util::ByteView(m);
  else if constexpr (k == NativeKind::kOther) return std::monostate{};
  else if constexpr (std::is_signed_v<M>) return static_cast<std::int64_t>(m);
  else return static_cast<std::uint64_t>(m);
}

template <typename M>
void Write(M& m, const NativeValue& v) {
  constexpr NativeKind k = KindOf<M>();
  if constexpr (k == NativeKind::kBool) {
    if (const bool* b = std::get_if<bool>(&v)) m = *b;
  } else if constexpr (k == NativeKind::kFloat32 || k == NativeKind::kFloat64) {
    if (const double* d = std::get_if<double>(&v)) m = static_cast<M>(*d);
  } else if constexpr (k == NativeKind::kText) {
    if (const std::string_view* s = std::get_if<std::string_view>(&v)) m.assign(*s);
  } else if constexpr (k == NativeKind::kBytes) {
    if (const util::ByteView* b = std::get_if<util::ByteView>(&v)) m.assign(b->begin(), b->end());
  } else if constexpr (k == NativeKind::kOther) {
    (void)m;
    (void)v;
  } else if constexpr (std::is_signed_v<M>) {
    if (const std::int64_t* i = std::get_if<std::int64_t>(&v)) m = static_cast<M>(*i);
  } else {
    if (const std::uint64_t* u = std::get_if<std::uint64_t>(&v)) m = static_cast<M>(*u);
  }
}

}  // namespace record_detail

// The description of record type T, built on first use and kept for the
// life of the process.
template <Record T>
const RecordDesc& DescriptionOf();

// The key base of an ordinary table: column "_id", numbered by Insert.
struct BaseModel {
  std::uint64_t ID = 0;
  static Fields<BaseModel> OrvlModel();
};

// The key base of a time series: column "_ts", kept in a time index.
struct TimeSeriesModel {
  std::uint64_t TS = 0;
  static Fields<TimeSeriesModel> OrvlModel();
};

// Builder of the description of record type T; see the top of this file.
template <typename T>
class Fields {
 public:
  // `type_name` is the record type's name ("" for an unnamed type).
  explicit Fields(std::string type_name) { desc_.type_name = std::move(type_name); }

  // An ordinary field: member `m` of T (or of a base class of T), named
  // `name`, with the `orvl` annotation text `tag`.
  template <typename C, typename M>
  Fields& Field(std::string name, M C::*m, std::string tag = {}) {
    static_assert(std::is_base_of_v<C, T>, "Field: the member must belong to the described type");
    FieldDesc f;
    f.name = std::move(name);
    f.kind = record_detail::KindOf<M>();
    f.type_name = record_detail::TypeNameOf<M>();
    f.tag = std::move(tag);
    f.get = [m](const void* rec) { return record_detail::Read(static_cast<const T*>(rec)->*m); };
    f.set = [m](void* rec, const NativeValue& v) { record_detail::Write(static_cast<T*>(rec)->*m, v); };
    desc_.fields.push_back(std::move(f));
    return *this;
  }

  // An embedded member `m`: a key base or another described record.
  template <typename C, typename M>
  Fields& Embed(M C::*m) {
    static_assert(std::is_base_of_v<C, T>, "Embed: the member must belong to the described type");
    return AddEmbedded<M>([m](void* rec) -> void* { return &(static_cast<T*>(rec)->*m); });
  }

  // An embedded base class B of T: a key base or another described record.
  template <typename B>
  Fields& Embed() {
    static_assert(std::is_base_of_v<B, T>, "Embed<B>: B must be a base class of the described type");
    return AddEmbedded<B>([](void* rec) -> void* { return static_cast<B*>(static_cast<T*>(rec)); });
  }

  const RecordDesc& desc() const& { return desc_; }
  RecordDesc desc() && { return std::move(desc_); }

 private:
  template <typename M>
  Fields& AddEmbedded(std::function<void*(void*)> reach) {
    static_assert(Record<M>, "Embed: the embedded type must be BaseModel, TimeSeriesModel or a described record");
    const RecordDesc& sub = DescriptionOf<M>();
    FieldDesc f;
    f.name = sub.type_name;
    f.kind = NativeKind::kRecord;
    f.type_name = record_detail::TypeNameOf<M>();
    f.embed = std::is_same_v<M, BaseModel>         ? EmbedKind::kBaseModel
              : std::is_same_v<M, TimeSeriesModel> ? EmbedKind::kTimeSeriesModel
                                                   : EmbedKind::kRecord;
    f.record = &sub;
    f.reach = std::move(reach);
    desc_.fields.push_back(std::move(f));
    return *this;
  }

  RecordDesc desc_;
};

template <Record T>
const RecordDesc& DescriptionOf() {
  static const RecordDesc desc = Fields<T>(T::OrvlModel()).desc();
  return desc;
}

inline Fields<BaseModel> BaseModel::OrvlModel() {
  return std::move(Fields<BaseModel>("BaseModel").Field("ID", &BaseModel::ID, "_id"));
}

inline Fields<TimeSeriesModel> TimeSeriesModel::OrvlModel() {
  return std::move(Fields<TimeSeriesModel>("TimeSeriesModel").Field("TS", &TimeSeriesModel::TS, "_ts"));
}

}  // namespace orvl::DB
