/*
 * Checks LIKE matching, where % stands for any run of bytes and everything else is literal, and
 * the lower-casing of UTF-8 text. Both are table-driven, each row giving its reason for the
 * failure message. The matcher is also run on input that would make a simple search crawl, and the
 * lower-casing on malformed bytes.
 */
#include "DB/core/like_match.h"

#include <gtest/gtest.h>

#include <string>

#include "DB/core/simple_lower.h"

namespace orvl::core {
namespace {

TEST(LikeMatch, Patterns) {
  struct Case {
    const char* text;
    const char* pattern;
    bool want;
    const char* why;
  };
  // The literal parts must fit one after another without sharing bytes. For "abc" against "ab%bc"
  // the prefix takes "ab", and the single "c" left is too short for "bc".
  const Case cases[] = {
      {"Alice", "Al%", true, "prefix"},
      {"alice", "Al%", false, "case counts"},
      {"", "%", true, "% alone takes the empty text"},
      {"anything", "%", true, "% alone takes any text"},
      {"", "%%", true, "two wildcards take the empty text"},
      {"ac", "a%c", true, "empty run between prefix and suffix"},
      {"abc", "a%c", true, "one-byte run"},
      {"abcx", "a%c", false, "text going on past the last literal"},
      {"abcxc", "a%c", true, "the last literal ends the text"},
      {"xabc", "a%c", false, "text before the first literal"},
      {"abcx", "%c", false, "a suffix alone must end the text"},
      {"abc", "ab%bc", false, "prefix and suffix may not overlap"},
      {"abbc", "ab%bc", true, "prefix and suffix side by side"},
      {"a_c", "a_c", true, "_ is literal"},
      {"abc", "a_c", false, "_ is not a wildcard"},
      {"abc", "abc", true, "no wildcard: whole text"},
      {"abcd", "abc", false, "no wildcard: no prefix match"},
      {"", "", true, "empty pattern takes the empty text"},
      {"x", "", false, "empty pattern takes nothing else"},
      {"xaybz", "%a%b%", true, "middle parts in order"},
      {"xbyaz", "%a%b%", false, "middle parts out of order"},
      {"aXbXc", "a%b%c", true, "three parts"},
      {"abc", "a%bc%c", false, "parts need room of their own"},
      {"aab", "%ab", true, "suffix after a false start"},
      {"aaab", "%aab%", true, "restart inside a repeated run"},
      {"ababac", "%abac", true, "overlapping candidate occurrences"},
      {"a", "a%a", false, "one byte cannot be prefix and suffix"},
      {"50%", "50%", true, "a % of the text is matched by the wildcard"},
      {"日本語テキスト", "日本%スト", true, "multi-byte characters"},
  };
  for (const Case& c : cases) EXPECT_EQ(LikeMatch(c.text, c.pattern), c.want) << c.why << ": " << c.pattern;
}

TEST(LikeMatch, LongRepetitiveInputIsLinear) {
  // A naive search would take |text| x |part| steps per part here.
  const std::string text(200000, 'a');
  // Each of the 150000 possible starts agrees for 50000 bytes before failing on the b, some 7.5
  // billion comparisons if every start began afresh.
  const std::string pattern = "%" + std::string(50000, 'a') + "b%";
  EXPECT_FALSE(LikeMatch(text, pattern));
  // The added b completes the part at the last possible start, so the search may not give up
  // early. No time limit is asserted; a slow matcher shows only as a long run.
  EXPECT_TRUE(LikeMatch(text + "b", pattern));
}

TEST(SimpleLower, MappingIsOneToOneAndLocaleFree) {
  struct Case {
    std::string in, want;
    const char* why;
  };
  // Each character maps on its own, whatever its neighbours: the sigma ending a word becomes the
  // ordinary small one. Byte length may still change, so the output cannot be assumed to fit the
  // input's size.
  const Case cases[] = {
      {"HeLLo", "hello", "ASCII"},
      {"ÀÉÎÕÜ", "àéîõü", "Latin-1"},
      {"İ", "i", "dotted capital I: simple mapping, no combining dot"},
      {"ΣΑΣ", "σασ", "no final-sigma context rule"},
      {"ДЖ", "дж", "Cyrillic"},
      {"Ⱥ", "ⱥ", "a lower case longer in UTF-8 than its capital"},
      {"ＡＢ", "ａｂ", "fullwidth"},
      {"𐐀", "𐐨", "outside the basic plane"},
      {"漢字ß", "漢字ß", "no case: unchanged"},
  };
  for (const Case& c : cases) EXPECT_EQ(LowerUtf8(c.in), c.want) << c.why;
}

TEST(SimpleLower, InvalidUtf8PassesThroughByteForByte) {
  const std::string cases[] = {
      std::string("\x80\xBF", 2),          // stray continuation bytes
      std::string("\xC0\x81", 2),          // overlong
      std::string("\xED\xA0\x80", 3),      // a surrogate
      std::string("\xF4\x90\x80\x80", 4),  // beyond U+10FFFF
      std::string("\xE2\x82", 2),          // cut sequence at the end
      std::string("\xFF\xFE", 2),
  };
  // Invalid bytes must not swallow what follows. After the cut sequence E2 82 comes the É, whose
  // first byte C3 is no continuation byte, so decoding has to start again there.
  for (const std::string& bad : cases) {
    EXPECT_EQ(LowerUtf8(bad), bad);
    // Well-formed characters around invalid bytes are still lowered.
    EXPECT_EQ(LowerUtf8("A" + bad + "É"), "a" + bad + "é");
  }
}

}  // namespace
}  // namespace orvl::core
