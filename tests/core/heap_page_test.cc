/*
 * Creates heap pages on a test handle, saves one and loads it back by id.
 */
#include "DB/core/heap_page.h"

#include <gtest/gtest.h>

#include "testutil/mem_handle.h"

namespace orvl::core {
namespace {

TEST(HeapPage, NewUsesUpAnIdAndSavesWhole) {
  testutil::MemHandle handle(5);
  HeapPage unsaved = HeapPage::NewHeapPage(&handle, page::PageType::kHeap);
  HeapPage p = HeapPage::NewHeapPage(&handle, page::PageType::kSchema);
  EXPECT_EQ(unsaved.Id(), 5u);
  EXPECT_EQ(p.Id(), 6u);
  EXPECT_EQ(p.Hdr().type, 6);
  EXPECT_EQ(p.Hdr().use_size, 20u);

  p.Get()[100] = 42;  // the view writes through
  ASSERT_TRUE(p.Save().ok());
  auto back = HeapPage::LoadHeapPage(&handle, 6);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->Get()[100], 42);
  EXPECT_EQ(back->Id(), 6u);

  // Page 5 used up an id but was never saved, so loading it meets end of file.
  EXPECT_TRUE(HeapPage::LoadHeapPage(&handle, 5).status().Is(util::ErrEOF));
}

}  // namespace
}  // namespace orvl::core
