// Must: the value of a Result that a test expects to succeed; a failure
// fails the test and gives a default value.
#pragma once

#include <gtest/gtest.h>

#include "DB/core/util/result.h"

namespace orvl::testutil {

template <typename T>
T Must(util::Result<T> r) {
  EXPECT_TRUE(r.ok()) << r.status().message();
  if (!r.ok()) return T{};
  return std::move(r).value();
}

}  // namespace orvl::testutil
