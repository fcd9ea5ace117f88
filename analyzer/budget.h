// TextBudget: how many bytes of text one reply may still build.
//
// A few bytes of a file can name long texts many times over (one column
// position repeats a 255-byte name; a column of unknown type shows a value
// while it takes no row bytes), so the decoders that build text from counts
// and positions take each piece from a budget and stop where it runs out: a
// crafted file then costs a reply a bounded multiple of its size, while a
// sound file's texts stay far inside it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace orvl::analyzer {

// What one element of a list costs besides its text (the record and its
// JSON form).
inline constexpr std::size_t kItemCost = 32;

class TextBudget {
 public:
  explicit TextBudget(std::size_t bytes) : left_(bytes) {}

  // The budget of a reply over a file of `file_size` bytes: four times the
  // file, at least 4 MiB and at most 64 MiB.
  static TextBudget ForFile(std::uint64_t file_size) {
    constexpr std::uint64_t kMin = 4u << 20, kMax = 64u << 20;
    return TextBudget(static_cast<std::size_t>(std::clamp<std::uint64_t>(file_size * 4, kMin, kMax)));
  }

  // Takes `n` bytes for a piece of text; false when fewer are left, and from
  // then on every piece is refused, so a list is cut at one place.
  bool Take(std::size_t n) {
    if (n > left_) {
      left_ = 0;
      return false;
    }
    left_ -= n;
    return true;
  }

 private:
  std::size_t left_;
};

}  // namespace orvl::analyzer
