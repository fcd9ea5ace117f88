// Pages touched through refs (HandleDb::Pin, PinNew): what a ref shows,
// what marking it dirty stores and when, what it keeps while other work
// changes the page, and that a released ref cannot be used. Through the
// database's own handle over a real file, closed and opened again, and
// through the tests' in-memory handle.
#include "DB/core/page/page_ref.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "db_fixture.h"
#include "testutil/mem_handle.h"
#include "testutil/must.h"
#include "testutil/page_io.h"

namespace orvl::core {
namespace {

using page::PageRef;
using testutil::Must;

// Accessors exist on named refs only, and a ref is never copied: a
// temporary's bytes would outlive its pin, a copy would release it twice.
// (Concepts, so that each expression is tried, not rejected outright.)
template <typename R>
concept Reads = requires(R&& r) { std::forward<R>(r).bytes(); };
template <typename R>
concept Marks = requires(R&& r) { std::forward<R>(r).MarkDirty(); };
template <typename R>
concept Names = requires(R&& r) { std::forward<R>(r).id(); };
template <typename R>
concept Releases = requires(R&& r) { std::forward<R>(r).Release(); };
template <typename R>
concept ReadsThroughResult = requires(R&& r) { (*std::forward<R>(r)).bytes(); };

static_assert(Reads<PageRef&> && Marks<PageRef&> && Names<PageRef&> && Releases<PageRef&>);
static_assert(Reads<const PageRef&> && !Marks<const PageRef&>);
static_assert(!Reads<PageRef> && !Marks<PageRef> && !Names<PageRef> && !Releases<PageRef>);
static_assert(!ReadsThroughResult<util::Result<PageRef>> && ReadsThroughResult<util::Result<PageRef>&>);
static_assert(!std::is_copy_constructible_v<PageRef> && !std::is_copy_assignable_v<PageRef>);
static_assert(std::is_nothrow_move_constructible_v<PageRef>);

page::PageBuf Filled(std::uint8_t v) {
  page::PageBuf b;
  b.fill(v);
  return b;
}

// A copy of what `r` shows.
page::PageBuf Image(const PageRef& r) {
  page::PageBuf b;
  std::copy(r.bytes().begin(), r.bytes().end(), b.begin());
  return b;
}

// The byte at `at` of page `id` as a ref shows it now.
std::uint8_t ByteAt(page::HandleDb* h, page::PageId id, std::size_t at) {
  const PageRef r = Must(h->Pin(id));
  return r.bytes()[at];
}

class PageRefTest : public DbTest {};

TEST_F(PageRefTest, ARefReleasedOrMovedFromCannotBeUsed) {
  testutil::MemHandle h;
  const page::PageId id = h.NewPage();
  ASSERT_TRUE(testutil::StoreWholePage(&h, id, Filled(1)).ok());
  EXPECT_DEATH(
      {
        PageRef r = Must(h.Pin(id));
        ASSERT_TRUE(r.Release().ok());
        (void)r.bytes();
      },
      "used after it was released");
  EXPECT_DEATH(
      {
        PageRef r = Must(h.Pin(id));
        PageRef taken = std::move(r);
        (void)r.MarkDirty();  // NOLINT(bugprone-use-after-move): the point of the test
      },
      "used after it was released");
  PageRef r = Must(h.Pin(id));
  PageRef taken = std::move(r);
  EXPECT_FALSE(r.held());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(taken.bytes()[0], 1);
}

TEST_F(PageRefTest, ChangesThroughRefsReachTheFileWithTheCommit) {
  page::PageId fresh = 0, changed = 0;
  {
    auto db = OpenDb();
    page::HandleDb* h = db->handle();
    changed = SaveNewPage(*db, 3);
    ASSERT_TRUE(db->Commit().ok());
    fresh = h->NewPage();
    {
      PageRef r = h->PinNew(fresh);
      EXPECT_TRUE(r.dirty());
      EXPECT_EQ(Image(r), Filled(0)) << "a new page is not read: it starts as zero bytes";
      r.MarkDirty()[100] = 0xAB;
    }
    {
      PageRef r = Must(h->Pin(changed));
      EXPECT_FALSE(r.dirty());
      EXPECT_EQ(Image(r), testutil::TestPage(changed, 100, 3));
      page::PageView w = r.MarkDirty();
      w[200] = 0xCD;
      EXPECT_EQ(r.bytes()[200], 0xCD) << "a dirty ref shows its own change";
      PageRef again = Must(h->Pin(changed));
      EXPECT_EQ(again.bytes()[200], 0xCD) << "a page has one dirty copy, and every reader sees it";
    }
    ASSERT_TRUE(db->Commit().ok());
    ASSERT_TRUE(db->Close().ok());
  }
  auto db = OpenDb();
  PageRef f = Must(db->handle()->Pin(fresh));
  EXPECT_EQ(f.bytes()[100], 0xAB);
  EXPECT_EQ(f.bytes()[99], 0);
  PageRef c = Must(db->handle()->Pin(changed));
  page::PageBuf want = testutil::TestPage(changed, 100, 3);
  want[200] = 0xCD;
  EXPECT_TRUE(std::equal(want.begin(), want.end(), c.bytes().begin()));
}

TEST_F(PageRefTest, AChangeNotMarkedDirtyIsNotStored) {
  auto db = OpenDb();
  const page::PageId id = SaveNewPage(*db, 5);
  ASSERT_TRUE(db->Commit().ok());
  {
    PageRef r = Must(db->handle()->Pin(id));
    EXPECT_EQ(Image(r), testutil::TestPage(id, 100, 5));
  }
  pool::BufferPool* pool = static_cast<PageHandle*>(db->handle())->file().Pool();
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->DirtyCount(), 0) << "pinning and reading make nothing dirty";
}

// A reader's bytes never change under it: not when the page is saved
// again, changed through another ref, committed or released.
TEST_F(PageRefTest, ACleanRefKeepsWhatItPinnedWhileThePageChanges) {
  auto db = OpenDb();
  page::HandleDb* h = db->handle();
  const page::PageId id = SaveNewPage(*db, 7);
  const page::PageBuf first = testutil::TestPage(id, 100, 7);
  PageRef dirty_read = Must(h->Pin(id));  // the pool's dirty copy
  ASSERT_TRUE(db->Commit().ok());
  PageRef clean_read = Must(h->Pin(id));  // the file's copy
  ASSERT_TRUE(testutil::StoreWholePage(h, id, Filled(8)).ok());
  PageRef eighth = Must(h->Pin(id));  // the pool's dirty copy, saved again
  {
    PageRef w = Must(h->Pin(id));
    w.MarkDirty()[0] = 9;
  }
  EXPECT_EQ(ByteAt(h, id, 0), 9);
  EXPECT_EQ(Image(eighth), Filled(8));
  ASSERT_TRUE(testutil::StoreWholePage(h, id, Filled(10)).ok());
  EXPECT_EQ(Image(eighth), Filled(8));
  ASSERT_TRUE(db->Commit().ok());
  h->FreePage(id);
  EXPECT_EQ(Image(dirty_read), first);
  EXPECT_EQ(Image(clean_read), first);
}

// A ref that marks a page already dirty, and that no one else holds,
// changes the pool's dirty copy where it lies: no copy of the page is made
// for the ref's own pin. Held by another ref too, the page is copied first.
TEST_F(PageRefTest, MarkingADirtyPageThatNoOneElseHoldsCopiesNothing) {
  auto db = OpenDb();
  page::HandleDb* h = db->handle();
  const page::PageId id = SaveNewPage(*db, 7);
  std::uint8_t* alone = nullptr;
  {
    PageRef r = Must(h->Pin(id));
    const std::uint8_t* pinned = r.bytes().data();
    alone = r.MarkDirty().data();
    EXPECT_EQ(alone, pinned);
    alone[1] = 3;
  }
  PageRef other = Must(h->Pin(id));
  {
    PageRef r = Must(h->Pin(id));
    EXPECT_NE(r.MarkDirty().data(), other.bytes().data()) << "a page another ref holds is copied";
  }
  EXPECT_EQ(ByteAt(h, id, 1), 3);
}

// Marking a page dirty through a ref is a save: it counts towards the
// dirty-page threshold, whose commit follows the ref's release (at once
// here, outside any operation), with the change in it.
TEST_F(PageRefTest, ADirtyRefCountsTowardsTheThresholdAsASave) {
  auto db = OpenDb();
  page::HandleDb* h = db->handle();
  std::vector<page::PageId> ids;
  for (std::uint8_t i = 0; i < 3; ++i) ids.push_back(SaveNewPage(*db, i));
  ASSERT_TRUE(db->Commit().ok());
  const std::uint64_t txn = HeaderOnDisk().next_txn_id;
  db->SetDirtyThreshold(2);
  {
    PageRef a = Must(h->Pin(ids[0]));
    a.MarkDirty()[300] = 1;
  }
  EXPECT_EQ(HeaderOnDisk().next_txn_id, txn) << "one dirty page: no commit";
  {
    PageRef b = Must(h->Pin(ids[1]));
    b.MarkDirty()[300] = 2;
    EXPECT_EQ(HeaderOnDisk().next_txn_id, txn) << "the commit waits for the change to be made";
  }
  EXPECT_EQ(HeaderOnDisk().next_txn_id, txn + 1);
  ASSERT_TRUE(db->Close().ok());
  db = OpenDb();
  EXPECT_EQ(ByteAt(db->handle(), ids[0], 300), 1);
  EXPECT_EQ(ByteAt(db->handle(), ids[1], 300), 2);
}

TEST_F(PageRefTest, ReadErrorsAreThePageReadsErrors) {
  auto db = OpenDb();
  EXPECT_TRUE(db->handle()->Pin(db->handle()->NewPage() + 5).status().Is(util::ErrEOF));
  EXPECT_FALSE(db->handle()->Pin(0).ok());
}

// The tests' handle lends its own images the same way.
TEST(MemHandleRefs, LendsItsImagesAndKeepsPinnedOnesApart) {
  testutil::MemHandle h;
  const page::PageId id = h.NewPage();
  ASSERT_TRUE(testutil::StoreWholePage(&h, id, Filled(1)).ok());
  h.ResetCounters();
  PageRef reader = Must(h.Pin(id));
  EXPECT_EQ(reader.bytes().data(), h.Page(id)->data()) << "read in place, not copied";
  {
    PageRef writer = Must(h.Pin(id));
    writer.MarkDirty()[5] = 2;
    EXPECT_EQ((*h.Page(id))[5], 2);
  }
  EXPECT_EQ(reader.bytes()[5], 1) << "the reader keeps what it pinned";
  ASSERT_TRUE(testutil::StoreWholePage(&h, id, Filled(3)).ok());
  EXPECT_EQ(reader.bytes()[0], 1);
  EXPECT_EQ(h.reads, 2u);
  EXPECT_EQ(h.saves, 2u);
  {
    PageRef alone = Must(h.Pin(id));
    const std::uint8_t* at = alone.bytes().data();
    EXPECT_EQ(alone.MarkDirty().data(), at) << "an image no one else holds changes where it lies";
  }
  EXPECT_TRUE(h.Pin(id + 1).status().Is(util::ErrEOF));
}

}  // namespace
}  // namespace orvl::core
