// Status is the one error value of Orvel: either ok, or a message with an
// optional identity and an optional cause.
//
// Success costs nothing (an empty pointer). An error carries the full message
// text it prints, the well-known error it is (an ErrorKind, compared by
// address, so `s.Is(page::ErrNotFound)` asks "is this a not-found?"), and the
// error it wraps, which stays reachable: Wrap("orvl: insert") over "key not
// found" prints "orvl: insert: key not found" and still answers
// Is(ErrNotFound).
//
// Nothing in Orvel throws across a module boundary; fallible operations
// return a Status or a Result<T>. A Status is immutable and cheap to copy;
// copies may be used from several threads at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace orvl::util {

// A well-known error. Define each one as an `inline constexpr` object: its
// address is its identity, and constant initialisation means it can be used
// from any static initialiser without ordering hazards.
struct ErrorKind {
  std::string_view message;
};

// The operating system reported that a read ended before the buffer was full.
inline constexpr ErrorKind ErrEOF{"EOF"};

class [[nodiscard]] Status {
 public:
  // An ok status.
  Status() = default;

  // The well-known error `kind`, with its own message. Implicit so that
  // `return page::ErrNotFound;` reads naturally.
  Status(const ErrorKind& kind);  // NOLINT(google-explicit-constructor)

  // A plain error with this message and no identity.
  static Status Error(std::string message);

  // A well-known error with a message of its own (the kind's text filled in
  // with details); Is(kind) holds.
  static Status Error(const ErrorKind& kind, std::string message);

  // The error of a failed system call, from errno: "<what>: <strerror>".
  static Status FromErrno(std::string_view what, int err);

  bool ok() const { return rep_ == nullptr; }

  // The full text: for a wrapped error, "<context>: <cause's message>".
  // Empty for ok.
  const std::string& message() const;

  // True when this error, or any error it wraps, is `kind`.
  bool Is(const ErrorKind& kind) const;

  // The wrapped error, or ok when this error wraps none.
  Status cause() const;

  // A new error "<context>: <this message>" that keeps this one as its
  // cause. Wrapping ok gives ok, so `return s.Wrap("...")` is safe after any
  // call.
  Status Wrap(std::string_view context) const;

 private:
  struct Rep {
    std::string message;
    const ErrorKind* kind = nullptr;
    std::shared_ptr<const Rep> cause;
  };
  explicit Status(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}

  std::shared_ptr<const Rep> rep_;
};

// Returns from the enclosing function when `expr` yields an error.
#define ORVL_RETURN_IF_ERROR(expr)                 \
  do {                                             \
    ::orvl::util::Status orvl_status_ = (expr);    \
    if (!orvl_status_.ok()) return orvl_status_;   \
  } while (false)

}  // namespace orvl::util
