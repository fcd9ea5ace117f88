// The native kinds of record fields and the value of one field as the model
// layer reads it from a record or hands it to one.
//
// A NativeValue is a view: text and byte strings point into the record (or
// the engine row) they were read from and stay valid only while it does.
// Integer widths fold into one signed and one unsigned alternative, since
// every conversion of the model layer depends only on the family of a value
// (signed, unsigned, floating, boolean, text, bytes), never on its width.
// Plain values: any number of threads may read them.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "DB/core/util/bytes.h"

namespace orvl::DB {

// What a record field is, as its description gives it. kInt and kUint are
// the platform-size integers (long long and unsigned long long here).
enum class NativeKind : std::uint8_t {
  kInt8,
  kInt16,
  kInt32,
  kInt64,
  kInt,
  kUint8,
  kUint16,
  kUint32,
  kUint64,
  kUint,
  kFloat32,
  kFloat64,
  kBool,
  kText,
  kBytes,
  kRecord,
  kOther,
};

// monostate: no value (a field of an unsupported kind reads as none, and a
// setter given none changes nothing).
using NativeValue =
    std::variant<std::monostate, std::int64_t, std::uint64_t, double, bool, std::string_view, util::ByteView>;

}  // namespace orvl::DB
