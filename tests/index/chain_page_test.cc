// Chain pages reached through pins: what a loaded page and a chain walk
// store and when, what the store answers, what a held page keeps showing,
// and reads that fail or find damage.
#include "DB/core/index/chain_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil/mem_handle.h"

namespace orvl::index {
namespace {

using page::PageId;

inline constexpr util::ErrorKind ErrStoreFailed{"store failed"};

// All twelve bytes carry the same value, so a test can tell which entry it is looking at from byte
// 0 alone.
util::Bytes Entry(std::uint8_t v) { return util::Bytes(12, v); }

// Notes every pin ("r<id>") and every store of a changed page ("s<id>"), in
// order; a store answers `store_answer`.
class NotingHandle final : public testutil::MemHandle {
 public:
  // Building a chain pins and stores pages too, so tests that compare this list clear it first.
  std::vector<std::string> events;
  // Left at its default it reports success; a test sets an error only once its chain is built, or
  // the building itself would fail.
  util::Status store_answer;

  util::Result<page::PageRef> Pin(PageId id) override {
    events.push_back("r" + std::to_string(id));
    return MemHandle::Pin(id);
  }

 protected:
  util::Status ReleaseDirty(PageId id, page::ConstPageView bytes) override {
    // The base class still gets the bytes, but its own status is dropped: the caller sees
    // `store_answer` even when the page was handed on.
    events.push_back("s" + std::to_string(id));
    (void)MemHandle::ReleaseDirty(id, bytes);
    return store_answer;
  }
};

// A chain of one page holding the entry 1, written as the indexes write it.
PageId OnePageChain(testutil::MemHandle& h) {
  // Zero stands for no chain yet. The call writes the new page's id here, and the final 0 says
  // there is no page before it to link from.
  PageId entry_page = 0;
  util::Result<PageId> id = WriteToNewIndexPage(&h, &entry_page, Entry(1), 0);
  EXPECT_TRUE(id.ok());
  EXPECT_EQ(*id, entry_page);
  return entry_page;
}

// A chain of `n` pages, page i holding the one entry i + 1.
std::vector<PageId> Chain(testutil::MemHandle& h, std::size_t n) {
  std::vector<PageId> ids = {OnePageChain(h)};
  PageId entry_page = ids[0];
  while (ids.size() < n) {
    // With one page present, `ids.size() + 1` is 2, so position 1 gets the entry 2. The value is a
    // single byte, so it would wrap beyond 255 pages. `ids.back()` names the page the new one
    // follows.
    util::Result<PageId> id =
        WriteToNewIndexPage(&h, &entry_page, Entry(static_cast<std::uint8_t>(ids.size() + 1)), ids.back());
    EXPECT_TRUE(id.ok());
    ids.push_back(*id);
  }
  return ids;
}

TEST(ChainPage, StoresWhatItChangedWhenLetGoOf) {
  NotingHandle h;
  const PageId id = OnePageChain(h);
  const std::string read = "r" + std::to_string(id), store = "s" + std::to_string(id);

  struct Case {
    const char* why;
    bool change, release;
    std::vector<std::string> events;
  };
  // The cases share one page and run in order, so the entry added by the third is still there when
  // the fourth loads it.
  const std::vector<Case> cases = {
      {"a look let go of by its scope stores nothing", false, false, {read}},
      {"a look let go of by Release stores nothing", false, true, {read}},
      {"a change is stored when the scope ends", true, false, {read, store}},
      {"a change is stored by Release", true, true, {read, store}},
  };
  for (const Case& c : cases) {
    h.events.clear();
    {
      util::Result<ChainPage> p = ChainPage::Load(&h, id);
      ASSERT_TRUE(p.ok()) << c.why;
      // Counted afresh for each case because earlier changes stay: the third case starts from 1
      // entry, the fourth from 2.
      const std::uint32_t count = p->Count();
      if (c.change) p->InsertAt(p->Count(), Entry(2));
      EXPECT_EQ(p->Count(), count + (c.change ? 1 : 0)) << c.why;
      if (c.release) {
        EXPECT_TRUE(p->Release().ok()) << c.why;
        EXPECT_EQ(h.events, c.events) << c.why << ": stored by Release, not later";
      }
    }
    // After a Release this second comparison shows that the end of the scope did not store the
    // page again.
    EXPECT_EQ(h.events, c.events) << c.why;
  }
  util::Result<ChainPage> p = ChainPage::Load(&h, id);
  ASSERT_TRUE(p.ok());
  // One entry from the start plus one from each of the two changing cases.
  EXPECT_EQ(p->Count(), 3u) << "the two changes, and nothing else";
}

TEST(ChainPage, ReleaseAndAChangingWalkAnswerWhatTheStoreAnswered) {
  NotingHandle h;
  const std::vector<PageId> ids = Chain(h, 2);
  h.store_answer = util::Status::Error(ErrStoreFailed, "store failed");

  util::Result<ChainPage> looked = ChainPage::Load(&h, ids[0]);
  ASSERT_TRUE(looked.ok());
  EXPECT_TRUE(looked->Release().ok()) << "a look stores nothing, so nothing can fail";

  util::Result<ChainPage> changed = ChainPage::Load(&h, ids[0]);
  ASSERT_TRUE(changed.ok());
  // Release needs a changed page here, since otherwise it would have nothing to store and no error
  // to pass on.
  changed->RemoveAt(0);
  EXPECT_TRUE(changed->Release().Is(ErrStoreFailed));

  std::vector<std::size_t> visited;
  const util::Status walk = EditChain(&h, ids[0], [&](ChainPage& p, std::size_t pos) {
    visited.push_back(pos);
    // Writing the link back with its own value counts as a change but leaves the chain intact, so
    // the walk could still reach the second page.
    p.SetNext(p.Next());
    return true;
  });
  EXPECT_TRUE(walk.Is(ErrStoreFailed));
  // The callback answers true, so only the store's error can keep position 1 from being visited.
  EXPECT_EQ(visited, std::vector<std::size_t>{0}) << "the failed store ends the walk";
}

TEST(ChainPage, AChangingWalkStoresEachChangedPageBeforeItReadsTheNext) {
  NotingHandle h;
  const std::vector<PageId> ids = Chain(h, 3);
  auto r = [&](std::size_t i) { return "r" + std::to_string(ids[i]); };
  auto s = [&](std::size_t i) { return "s" + std::to_string(ids[i]); };

  struct Case {
    const char* why;
    std::vector<bool> change;  // by position in the chain
    // Positions run from 0 to 2, so a value of 3 lets the walk run to the end of the chain.
    std::size_t stop_at;       // the position whose call answers false
    std::vector<std::string> events;
  };
  // In the last case position 0 is read unchanged, position 1 is changed and answers false, giving
  // r0, r1, s1. Position 2 is marked for change too, but its callback never runs.
  const std::vector<Case> cases = {
      {"a walk that changes nothing stores nothing", {false, false, false}, 3, {r(0), r(1), r(2)}},
      {"changed pages are stored in chain order, each before the next read",
       {true, false, true},
       3,
       {r(0), s(0), r(1), r(2), s(2)}},
      {"the page whose call ends the walk is stored, the rest not read",
       {false, true, true},
       1,
       {r(0), r(1), s(1)}},
  };
  for (const Case& c : cases) {
    h.events.clear();
    ASSERT_TRUE(EditChain(&h, ids[0],
                          [&](ChainPage& p, std::size_t pos) {
                            if (c.change[pos]) p.SetNext(p.Next());
                            return pos != c.stop_at;
                          })
                    .ok())
        << c.why;
    EXPECT_EQ(h.events, c.events) << c.why;
  }
}

TEST(ChainPage, HeldPageKeepsItsBytesWhileAnotherChangesThePage) {
  testutil::MemHandle h;
  const PageId id = OnePageChain(h);
  util::Result<ChainPage> held = ChainPage::Load(&h, id);
  ASSERT_TRUE(held.ok());
  util::Result<ChainPage> edit = ChainPage::Load(&h, id);
  ASSERT_TRUE(edit.ok());
  edit->RemoveAt(0);
  ASSERT_TRUE(edit->Release().ok());
  // `held` was loaded before the removal, so it must still show the one entry even though the edit
  // has been released.
  EXPECT_EQ(held->Count(), 1u);
  EXPECT_EQ(held->Entry(0)[0], 1);
  util::Result<ChainPage> now = ChainPage::Load(&h, id);
  ASSERT_TRUE(now.ok());
  // A fresh load sees the empty page, which proves the edit took effect and `held` was not merely
  // showing an unchanged page.
  EXPECT_EQ(now->Count(), 0u);
}

TEST(ChainPage, FailedReadsAndDamageAreErrorsBeforeTheCallerRuns) {
  testutil::MemHandle h;
  const PageId id = OnePageChain(h);
  bool called = false;
  EXPECT_TRUE(ChainPage::Load(&h, 999).status().Is(util::ErrEOF));
  // The assignment both records the call and answers true, so any callback that runs leaves a
  // trace for the check at the end.
  EXPECT_TRUE(EditChain(&h, 999, [&](ChainPage&, std::size_t) { return called = true; }).Is(util::ErrEOF));
  // A copy, so that `id` keeps naming the good page whatever the failing call does to its
  // argument.
  PageId entry_page = id;
  EXPECT_TRUE(WriteToNewIndexPage(&h, &entry_page, Entry(3), 999).status().Is(util::ErrEOF))
      << "the last page is read before a new one is taken";

  // Count says more entries than the page holds.
  util::StoreU32LE(*h.Page(id), page::IndexHead::kCountOffset, 5000);
  h.ResetCounters();
  // 5000 entries of 12 bytes would take 60000 bytes, far more than a page, so the load must refuse
  // the count before any entry is read.
  EXPECT_TRUE(ChainPage::Load(&h, id).status().Is(ErrBadChainPage));
  EXPECT_TRUE(WalkChain(&h, id, [&](const ChainPage&, std::size_t) { return called = true; }).Is(ErrBadChainPage));
  EXPECT_TRUE(EditChain(&h, id, [&](ChainPage&, std::size_t) { return called = true; }).Is(ErrBadChainPage));
  // The flag is never reset, so this covers the edit of the absent page as well as both walks over
  // the damaged one.
  EXPECT_FALSE(called);
  EXPECT_EQ(h.saves, 0u);
}

TEST(ChainPage, WalksEndAtALinkBackToAPageTheyVisited) {
  testutil::MemHandle h;
  const std::vector<PageId> ids = Chain(h, 2);
  // Written straight into the page's bytes, this turns the chain into a loop: first, second, first
  // again.
  util::StoreU32LE(*h.Page(ids[1]), page::PageHdr::kNextPageOffset, ids[0]);
  std::vector<PageId> walked, edited;
  EXPECT_TRUE(WalkChain(&h, ids[0], [&](const ChainPage& p, std::size_t) {
                walked.push_back(p.Id());
                return true;
              }).Is(ErrBadChainPage));
  EXPECT_TRUE(EditChain(&h, ids[0], [&](ChainPage& p, std::size_t) {
                edited.push_back(p.Id());
                return true;
              }).Is(ErrBadChainPage));
  // Both pages are handed out once, in order, and the error comes before the first page would be
  // handed out a second time.
  EXPECT_EQ(walked, ids);
  EXPECT_EQ(edited, ids);
}

}  // namespace
}  // namespace orvl::index
