// Chain pages reached through pins: what an edit stores, what a held page
// keeps showing, and reads that fail or find damage.
#include "DB/core/index/chain_page.h"

#include <gtest/gtest.h>

#include <vector>

#include "testutil/mem_handle.h"

namespace orvl::index {
namespace {

using page::PageId;

util::Bytes Entry(std::uint8_t v) { return util::Bytes(12, v); }

// A chain of one page holding the entry 1, written as the indexes write it.
PageId OnePageChain(testutil::MemHandle& h) {
  PageId entry_page = 0;
  util::Result<PageId> id = WriteToNewIndexPage(&h, &entry_page, Entry(1), 0);
  EXPECT_TRUE(id.ok());
  EXPECT_EQ(*id, entry_page);
  return entry_page;
}

TEST(ChainPage, EditStoresWhatItChangedOrWasAskedToStore) {
  testutil::MemHandle h;
  const PageId id = OnePageChain(h);

  struct Case {
    const char* why;
    bool change, answer;
    std::size_t saves;
  };
  const std::vector<Case> cases = {
      {"a look that changes nothing writes nothing", false, false, 0},
      {"an unchanged page asked for is stored", false, true, 1},
      {"a change is stored", true, true, 1},
      {"a change is stored even when the answer forgets it", true, false, 1},
  };
  for (const Case& c : cases) {
    h.ResetCounters();
    ASSERT_TRUE(ChainPage::Edit(&h, id, [&](ChainPage& p) {
                  if (c.change) p.InsertAt(p.Count(), Entry(2));
                  return c.answer;
                }).ok())
        << c.why;
    EXPECT_EQ(h.saves, c.saves) << c.why;
  }
  util::Result<ChainPage> p = ChainPage::Load(&h, id);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->Count(), 3u);
}

TEST(ChainPage, HeldPageKeepsItsBytesWhileAnEditChangesThePage) {
  testutil::MemHandle h;
  const PageId id = OnePageChain(h);
  util::Result<ChainPage> held = ChainPage::Load(&h, id);
  ASSERT_TRUE(held.ok());
  ASSERT_TRUE(ChainPage::Edit(&h, id, [](ChainPage& p) {
                p.RemoveAt(0);
                return true;
              }).ok());
  EXPECT_EQ(held->Count(), 1u);
  EXPECT_EQ(held->Entry(0)[0], 1);
  util::Result<ChainPage> now = ChainPage::Load(&h, id);
  ASSERT_TRUE(now.ok());
  EXPECT_EQ(now->Count(), 0u);
}

TEST(ChainPage, FailedReadsAndDamageAreErrorsBeforeTheCallerRuns) {
  testutil::MemHandle h;
  const PageId id = OnePageChain(h);
  bool called = false;
  EXPECT_TRUE(ChainPage::Visit(&h, 999, [&](const ChainPage&) { called = true; }).Is(util::ErrEOF));
  EXPECT_TRUE(ChainPage::Edit(&h, 999, [&](ChainPage&) { return called = true; }).Is(util::ErrEOF));
  PageId entry_page = id;
  EXPECT_TRUE(WriteToNewIndexPage(&h, &entry_page, Entry(3), 999).status().Is(util::ErrEOF))
      << "the last page is read before a new one is taken";

  // Count says more entries than the page holds.
  util::StoreU32LE(*h.Page(id), page::IndexHead::kCountOffset, 5000);
  h.ResetCounters();
  EXPECT_TRUE(ChainPage::Visit(&h, id, [&](const ChainPage&) { called = true; }).Is(ErrBadChainPage));
  EXPECT_TRUE(ChainPage::Edit(&h, id, [&](ChainPage&) { return called = true; }).Is(ErrBadChainPage));
  EXPECT_TRUE(WalkChain(&h, id, [&](const ChainPage&, std::size_t) { return called = true; }).Is(ErrBadChainPage));
  EXPECT_FALSE(called);
  EXPECT_EQ(h.saves, 0u);
}

}  // namespace
}  // namespace orvl::index
