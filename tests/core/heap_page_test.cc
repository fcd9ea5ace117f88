/*
 * Exercises heap pages over an in-memory handle that gives out ids from 5. A new page reaches the
 * handle on Release, while a loaded page that was only read must cause no store.
 */
#include "DB/core/heap_page.h"

#include <gtest/gtest.h>

#include "testutil/mem_handle.h"

namespace orvl::core {
namespace {

TEST(HeapPage, NewTakesAnIdAndStoresTheWholeImageOnRelease) {
  testutil::MemHandle handle(5);
  HeapPage first = HeapPage::NewHeapPage(&handle, page::PageType::kHeap);
  HeapPage p = HeapPage::NewHeapPage(&handle, page::PageType::kSchema);
  EXPECT_EQ(first.Id(), 5u);
  EXPECT_EQ(p.Id(), 6u);
  EXPECT_EQ(p.Hdr().type, 6);
  EXPECT_EQ(p.Hdr().use_size, 20u);

  p.Mutable()[100] = 42;
  ASSERT_TRUE(p.Release().ok());
  auto back = HeapPage::LoadHeapPage(&handle, 6);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->Get()[100], 42);
  EXPECT_EQ(back->Id(), 6u);
  EXPECT_EQ(back->Hdr().type, 6);

  EXPECT_TRUE(HeapPage::LoadHeapPage(&handle, 99).status().Is(util::ErrEOF));
}

TEST(HeapPage, ALoadedPageThatIsOnlyReadStoresNothing) {
  testutil::MemHandle handle(5);
  HeapPage p = HeapPage::NewHeapPage(&handle, page::PageType::kHeap);
  ASSERT_TRUE(p.Release().ok());
  // Releasing the new page stored it, so the count restarts here. It is checked after the block,
  // once the loaded page is destroyed, to include any store made then.
  handle.ResetCounters();
  {
    auto back = HeapPage::LoadHeapPage(&handle, 5);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->Get()[0], static_cast<std::uint8_t>(page::PageType::kHeap));
  }
  EXPECT_EQ(handle.saves, 0u);
}

}  // namespace
}  // namespace orvl::core
