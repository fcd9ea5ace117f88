/*
 * Checks that an error Status keeps its kind and cause through Wrap, which only puts text in
 * front, so that code can branch on Is whatever the message says, and that a Result holds either a
 * value or such an error.
 */
#include "DB/core/util/status.h"

#include <gtest/gtest.h>

#include "DB/core/util/result.h"

namespace orvl::util {
namespace {

constexpr ErrorKind kTestKind{"thing missing"};
constexpr ErrorKind kOtherKind{"thing missing"};  // same text, other identity

TEST(Status, OkIsEmptyAndWrapsToOk) {
  Status s;
  EXPECT_TRUE(s.ok());
  EXPECT_EQ(s.message(), "");
  // Wrapping success stays success, so a return path can wrap without testing ok() first.
  EXPECT_TRUE(s.Wrap("orvl: insert").ok());
  EXPECT_FALSE(s.Is(kTestKind));
}

TEST(Status, KindsAreComparedByIdentityNotText) {
  Status s = kTestKind;
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "thing missing");
  EXPECT_TRUE(s.Is(kTestKind));
  EXPECT_FALSE(s.Is(kOtherKind));
  // An error made from text alone carries no kind, so equal wording does not match.
  EXPECT_FALSE(Status::Error("thing missing").Is(kTestKind));
}

TEST(Status, WrapKeepsTheCauseReachable) {
  Status inner = Status::Error(kTestKind, "thing 7 missing");
  Status outer = inner.Wrap("orvl: insert");
  EXPECT_EQ(outer.message(), "orvl: insert: thing 7 missing");
  EXPECT_TRUE(outer.Is(kTestKind));
  EXPECT_EQ(outer.cause().message(), "thing 7 missing");
  Status twice = outer.Wrap("orvl: parse model");
  EXPECT_EQ(twice.message(), "orvl: parse model: orvl: insert: thing 7 missing");
  EXPECT_TRUE(twice.Is(kTestKind));
  // A status that wraps nothing has an ok cause, which ends a walk down the chain.
  EXPECT_TRUE(inner.cause().ok());
}

TEST(Status, FromErrnoNamesTheCall) {
  Status s = Status::FromErrno("open x.db", ENOENT);
  EXPECT_EQ(s.message(), "open x.db: No such file or directory");
}

TEST(Result, HoldsValueOrError) {
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  EXPECT_TRUE(good.status().ok());

  Result<int> bad = kTestKind;
  EXPECT_FALSE(bad.ok());
  EXPECT_TRUE(bad.status().Is(kTestKind));

  // An ok status is not a value: the Result must not claim success.
  Result<int> confused = Status();
  EXPECT_FALSE(confused.ok());
}

}  // namespace
}  // namespace orvl::util
