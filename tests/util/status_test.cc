#include "DB/core/util/status.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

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

// How each form of a Result may be read: one that outlives the expression
// lends references into itself; a temporary hands its value over, or the
// reading does not compile, so nothing can keep a reference into it.
template <typename R>
concept Derefs = requires(R&& r) { *static_cast<R&&>(r); };
template <typename R>
concept HasValue = requires(R&& r) { static_cast<R&&>(r).value(); };
template <typename R>
concept Arrows = requires(R&& r) { static_cast<R&&>(r).operator->(); };

using Names = std::vector<std::string>;
using NamesResult = Result<Names>;
static_assert(std::is_same_v<decltype(*std::declval<NamesResult&>()), Names&>);
static_assert(std::is_same_v<decltype(*std::declval<const NamesResult&>()), const Names&>);
static_assert(std::is_same_v<decltype(std::declval<NamesResult&>().value()), Names&>);
static_assert(Arrows<NamesResult&> && Arrows<const NamesResult&>);
static_assert(std::is_same_v<decltype(*std::declval<NamesResult>()), Names>, "a temporary gives its value");
static_assert(std::is_same_v<decltype(std::declval<NamesResult>().value()), Names>, "a temporary gives its value");
static_assert(std::is_same_v<decltype(std::declval<NamesResult>().status()), Status>, "a temporary gives its status");
static_assert(!Arrows<NamesResult>, "-> on a temporary would point into it");
static_assert(!Derefs<const NamesResult> && !HasValue<const NamesResult> && !Arrows<const NamesResult>,
              "a const temporary cannot give its value away");

NamesResult LongNames() {
  return Names{std::string(40, 'a'), std::string(40, 'b'), std::string(40, 'c')};
}

TEST(Result, ATemporaryReadInALoopLivesAsLongAsTheLoop) {
  Names seen;
  for (const std::string& n : *LongNames()) seen.push_back(n);
  for (const std::string& n : LongNames().value()) seen.push_back(n);
  const Names& kept = LongNames().value();
  seen.insert(seen.end(), kept.begin(), kept.end());
  const Names once = *LongNames();
  ASSERT_EQ(seen.size(), 3 * once.size());
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], once[i % once.size()]) << i;
}

}  // namespace
}  // namespace orvl::util
