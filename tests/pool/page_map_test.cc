#include "DB/core/pool/page_map.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace orvl::pool {
namespace {

// The map against std::map over random work: ids dense and sparse, enough
// of them to grow the table several times, and clears between rounds.
TEST(PageMap, AgreesWithAnOrderedMap) {
  std::mt19937 rng(7);
  PageMap<int> m;
  std::map<page::PageId, int> oracle;
  for (int round = 0; round < 6; ++round) {
    // Dense ids near each other, as a commit's pages are, then far ones.
    const page::PageId span = round % 2 == 0 ? 5000 : 4000000000u;
    std::uniform_int_distribution<page::PageId> id(1, span);
    for (int i = 0; i < 20000; ++i) {
      const page::PageId k = id(rng);
      if (rng() % 3 == 0) {
        const int* got = m.Find(k);
        const auto want = oracle.find(k);
        ASSERT_EQ(got != nullptr, want != oracle.end()) << k;
        if (got != nullptr) {
          EXPECT_EQ(*got, want->second);
        }
        continue;
      }
      auto [v, made] = m.Emplace(k);
      ASSERT_EQ(made, !oracle.contains(k)) << k;
      if (made) {
        EXPECT_EQ(*v, 0) << "a new value starts default";
      }
      *v = i;
      oracle[k] = i;
      ASSERT_EQ(m.size(), oracle.size());
    }
    std::map<page::PageId, int> seen;
    m.ForEach([&](page::PageId k, int& v) { EXPECT_TRUE(seen.emplace(k, v).second) << "met twice: " << k; });
    EXPECT_EQ(seen, oracle);
    m.Clear();
    oracle.clear();
    EXPECT_EQ(m.size(), 0u);
    EXPECT_EQ(m.Find(id(rng)), nullptr);
  }
}

}  // namespace
}  // namespace orvl::pool
