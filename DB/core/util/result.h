// Result<T> is a value or the error that prevented it.
//
// A Result made from a value is ok; one made from an error Status holds no
// value. Reading the value of a failed Result is a programming error (it
// aborts), so callers test ok() first:
//
//   Result<PageId> r = Allocate();
//   if (!r.ok()) return r.status();
//   Use(*r);
//
// Only a Result that outlives the expression lends out references into
// itself. A temporary Result hands over its value instead (value() and *),
// so that `for (auto& x : *Find())` iterates a value that lives as long as
// the loop, and a const temporary, which cannot give its value away,
// refuses to compile, as does -> on any temporary.
#pragma once

#include <cstdlib>
#include <optional>
#include <utility>

#include "DB/core/util/status.h"

namespace orvl::util {

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T&& value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(const T& value) : value_(value) {}        // NOLINT(google-explicit-constructor)

  // REQUIRES: !status.ok(). An ok status without a value is turned into an
  // error so that a Result never claims success without a value.
  Result(Status status)  // NOLINT(google-explicit-constructor)
      : status_(status.ok() ? Status::Error("internal: ok status without a value") : std::move(status)) {}
  Result(const ErrorKind& kind) : status_(kind) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return value_.has_value(); }
  const Status& status() const& { return status_; }
  Status status() && { return std::move(status_); }

  T& value() & { return Checked(); }
  const T& value() const& { return Checked(); }
  T value() && { return std::move(Checked()); }
  void value() const&& = delete;

  T& operator*() & { return Checked(); }
  const T& operator*() const& { return Checked(); }
  T operator*() && { return std::move(Checked()); }
  void operator*() const&& = delete;
  T* operator->() & { return &Checked(); }
  const T* operator->() const& { return &Checked(); }
  void operator->() && = delete;
  void operator->() const&& = delete;

 private:
  T& Checked() {
    if (!value_) std::abort();
    return *value_;
  }
  const T& Checked() const {
    if (!value_) std::abort();
    return *value_;
  }

  std::optional<T> value_;
  Status status_;
};

}  // namespace orvl::util
