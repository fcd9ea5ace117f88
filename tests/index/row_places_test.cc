// Row places answer as an ordered map of row id to page does, through
// places, moves and erasures in time order and shuffled, across the change
// of a block from runs to one page id per row; they take little memory for
// rows in order and at most about 4 bytes a row for shuffled ones, so a time
// directory of two million shuffled rows stays usable.
#include "DB/core/index/row_places.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "DB/core/index/time_directory.h"

namespace orvl::index {
namespace {

TEST(RowPlacesTest, AnswersAsAnOrderedMap) {
  const struct {
    const char* why;
    bool shuffled;  // ids placed in random order on random pages
  } cases[] = {{"rows in order, a few pages each", false}, {"rows shuffled", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::mt19937_64 rng(7);
    RowPlaces places;
    std::map<std::uint64_t, page::PageId> oracle;
    constexpr std::uint64_t kIds = 5000;  // five blocks
    std::vector<std::uint64_t> ids(kIds);
    for (std::uint64_t i = 0; i < kIds; ++i) ids[i] = i + 1;
    if (c.shuffled) std::shuffle(ids.begin(), ids.end(), rng);
    for (std::uint64_t i = 0; i < kIds; ++i) {
      const page::PageId page = c.shuffled ? 2 + rng() % 300 : static_cast<page::PageId>(2 + ids[i] / 37);
      places.Set(ids[i], page);
      oracle[ids[i]] = page;
    }
    for (int step = 0; step < 20000; ++step) {
      const std::uint64_t id = 1 + rng() % (kIds + 50);  // some never placed
      if (rng() % 3 == 0) {
        places.Erase(id);
        oracle.erase(id);
      } else {
        // A move to a neighbour's page joins its run; another splits it.
        const page::PageId page = rng() % 2 == 0 ? 2 + rng() % 300 : oracle.count(id + 1) ? oracle[id + 1] : 5;
        places.Set(id, page);
        oracle[id] = page;
      }
      if (step % 2500 == 0 || step == 19999) {
        for (std::uint64_t q = 0; q <= kIds + 60; ++q) {
          auto it = oracle.find(q);
          const std::optional<page::PageId> want =
              it == oracle.end() ? std::nullopt : std::optional<page::PageId>(it->second);
          ASSERT_EQ(places.Get(q), want) << "row " << q << " at step " << step;
        }
        ASSERT_EQ(places.size(), oracle.size());
      }
    }
    for (const auto& [id, page] : oracle) places.Erase(id);
    EXPECT_EQ(places.size(), 0u);
    EXPECT_EQ(places.bytes(), 0u) << "empty blocks are let go";
  }
}

TEST(RowPlacesTest, TwoMillionShuffledRowsTakeAboutFourBytesEachAndKeepTheDirectoryUsable) {
  constexpr std::uint64_t kRows = 2'000'000;
  std::vector<std::uint64_t> ids(kRows);
  for (std::uint64_t i = 0; i < kRows; ++i) ids[i] = i + 1;
  std::mt19937_64 rng(3);
  std::shuffle(ids.begin(), ids.end(), rng);
  TimeDirectory dir(2, {{0, 3, 2}}, 2, true);
  for (std::uint64_t id : ids) dir.RowStored(static_cast<page::PageId>(3 + rng() % 10000), id, id);
  EXPECT_TRUE(dir.usable());
  EXPECT_LE(dir.place_bytes(), kRows * 9 / 2);
  // The same rows in order, a hundred to a page, take a small part of it.
  RowPlaces in_order;
  for (std::uint64_t id = 1; id <= kRows; ++id) in_order.Set(id, static_cast<page::PageId>(3 + id / 100));
  EXPECT_LE(in_order.bytes(), kRows / 2);
}

}  // namespace
}  // namespace orvl::index
