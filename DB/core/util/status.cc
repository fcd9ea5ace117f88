/*
 * Errors are shared, read-only Rep nodes linked by cause: Wrap puts a new node in front of the old
 * one, Is follows the links, and a null pointer means ok.
 */
#include "DB/core/util/status.h"

#include <cstring>

namespace orvl::util {

namespace {
// message() returns a reference, so an ok status needs a string that outlives the call.
const std::string& EmptyString() {
  static const std::string empty;
  return empty;
}
}  // namespace

Status::Status(const ErrorKind& kind)
    : rep_(std::make_shared<Rep>(Rep{std::string(kind.message), &kind, nullptr})) {}

Status Status::Error(std::string message) {
  return Status(std::make_shared<Rep>(Rep{std::move(message), nullptr, nullptr}));
}

Status Status::Error(const ErrorKind& kind, std::string message) {
  return Status(std::make_shared<Rep>(Rep{std::move(message), &kind, nullptr}));
}

Status Status::FromErrno(std::string_view what, int err) {
  std::string message(what);
  message += ": ";
  message += std::strerror(err);
  return Error(std::move(message));
}

const std::string& Status::message() const { return rep_ ? rep_->message : EmptyString(); }

bool Status::Is(const ErrorKind& kind) const {
  for (const Rep* r = rep_.get(); r != nullptr; r = r->cause.get()) {
    if (r->kind == &kind) return true;
  }
  return false;
}

Status Status::cause() const { return rep_ ? Status(rep_->cause) : Status(); }

Status Status::Wrap(std::string_view context) const {
  if (ok()) return *this;
  std::string message(context);
  message += ": ";
  message += rep_->message;
  // The new node has no kind of its own; Is still finds the old one through rep_.
  return Status(std::make_shared<Rep>(Rep{std::move(message), nullptr, rep_}));
}

}  // namespace orvl::util
