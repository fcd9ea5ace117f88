// The memory figures the programs report: allocations through operator new
// are counted into the total, and live blocks show in the heap in use.
#include "demo/common/mem_stats.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace orvl::common {
namespace {

TEST(MemStats, CountsAllocationsAndLiveHeap) {
  constexpr std::size_t kBlock = 1 << 20;
  const MemStats before = ReadMemStats();
  auto held = std::make_unique<std::vector<char>>(kBlock, 'x');
  for (int i = 0; i < 4; ++i) std::vector<char> passing(kBlock, 'y');  // freed at once, still counted
  const MemStats during = ReadMemStats();
  EXPECT_GE(during.total_alloc - before.total_alloc, 5 * kBlock);
  EXPECT_GE(during.heap_in_use, before.heap_in_use + kBlock);
  EXPECT_GE(during.sys, during.heap_in_use);
  EXPECT_GE(during.threads, 1);

  held.reset();
  ReclaimMemory();
  EXPECT_LT(ReadMemStats().heap_in_use, during.heap_in_use);
}

}  // namespace
}  // namespace orvl::common
