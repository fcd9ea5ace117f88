#include "DB/core/pool/buffer_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace orvl::pool {
namespace {

// A pool over a map that stands for the disk.
struct Fixture {
  std::map<page::PageId, util::Bytes> disk;
  BufferPool pool{16, [this](page::PageId id, util::ByteView buf) -> util::Status {
                    disk[id].assign(buf.begin(), buf.end());
                    return util::Status();
                  }};
};

util::Bytes Page(std::uint8_t v, std::size_t n = 64) { return util::Bytes(n, v); }

// The bytes a pin shows, as MarkDirty's `held` names them.
const void* Shown(const std::shared_ptr<const void>& keep) {
  return static_cast<const util::Bytes*>(keep.get())->data();
}

TEST(BufferPool, SavesAreDirtyCopiesThatPinsShare) {
  Fixture fx;
  util::Bytes a = Page(1, page::kPageSize);
  ASSERT_TRUE(fx.pool.WritePage(4, a).ok());
  a[0] = 99;  // the pool kept its own copy
  const std::shared_ptr<const util::Bytes> first = fx.pool.Pin(4);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*first, Page(1, page::kPageSize));
  ASSERT_TRUE(fx.pool.WritePage(4, Page(2, page::kPageSize)).ok());
  EXPECT_EQ(fx.pool.Len(), 1u);
  EXPECT_EQ(fx.pool.DirtyCount(), 1);
  EXPECT_EQ(*first, Page(1, page::kPageSize)) << "a pin keeps the bytes it took";
  const std::shared_ptr<const util::Bytes> second = fx.pool.Pin(4);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(*second, Page(2, page::kPageSize));

  // A page the pool does not hold, or holds only in part, is not lent.
  EXPECT_EQ(fx.pool.Pin(7), nullptr);
  ASSERT_TRUE(fx.pool.WritePage(8, Page(8)).ok());
  EXPECT_EQ(fx.pool.Pin(8), nullptr);
  EXPECT_EQ(fx.pool.Len(), 2u);
}

TEST(BufferPool, CollectEmptiesAndCountsReset) {
  Fixture fx;
  ASSERT_TRUE(fx.pool.WritePage(1, Page(1)).ok());
  ASSERT_TRUE(fx.pool.WritePage(2, Page(2)).ok());
  fx.pool.UpdatePage(3, Page(3));  // clean: not collected
  fx.pool.UpdatePage(2, Page(9));  // clean now, but the count stays
  EXPECT_EQ(fx.pool.DirtyCount(), 2);

  std::vector<DirtyPage> got = fx.pool.CollectDirty();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].page_id, 1u);
  EXPECT_EQ(got[0].data, Page(1));
  EXPECT_EQ(got[0].page_len, 64u);
  EXPECT_EQ(fx.pool.Len(), 0u);
  EXPECT_EQ(fx.pool.DirtyCount(), 0);

  fx.pool.UpdatePage(5, Page(5));
  EXPECT_TRUE(fx.pool.CollectDirty().empty());
  EXPECT_EQ(fx.pool.Len(), 0u);
}

TEST(BufferPool, ClearAllRestoreAndFlush) {
  Fixture fx;
  ASSERT_TRUE(fx.pool.WritePage(1, Page(1)).ok());
  fx.pool.ClearAll();
  EXPECT_EQ(fx.pool.DirtyCount(), 0);
  EXPECT_EQ(fx.pool.Len(), 1u);
  EXPECT_TRUE(fx.pool.CollectDirty().empty());

  // Restored pages are dirty again, but a newer save wins.
  ASSERT_TRUE(fx.pool.WritePage(2, Page(2)).ok());
  std::vector<DirtyPage> taken = fx.pool.CollectDirty();
  taken.push_back(DirtyPage{3, Page(3), 64});
  ASSERT_TRUE(fx.pool.WritePage(3, Page(33)).ok());
  fx.pool.Restore(std::move(taken));
  EXPECT_EQ(fx.pool.DirtyCount(), 2);

  fx.pool.Flush();
  EXPECT_EQ(fx.pool.Len(), 0u);
  EXPECT_EQ(fx.disk[2], Page(2));
  EXPECT_EQ(fx.disk[3], Page(33));
}

TEST(BufferPool, ThresholdCallbackRunsUnlockedBeforeTheSaveReturns) {
  struct Case {
    const char* why;
    std::int64_t threshold;
    int clean_entries;  // made with UpdatePage before the saves
    int saves;          // of distinct pages
    int want_fires;
  };
  const Case cases[] = {
      {"third save of three pages fires", 3, 0, 3, 1},
      {"two saves stay below", 3, 0, 2, 0},
      {"zero never fires", 0, 0, 5, 0},
      {"negative never fires", -1, 0, 5, 0},
      {"clean entries count towards the total", 3, 3, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Fixture fx;
    int fires = 0;
    // The callback empties the pool, as the commit does; it could not if the
    // mutex were still held.
    fx.pool.SetDirtyThreshold(c.threshold, [&] {
      ++fires;
      (void)fx.pool.CollectDirty();
    });
    for (int i = 0; i < c.clean_entries; ++i) fx.pool.UpdatePage(100 + i, Page(0));
    for (int i = 0; i < c.saves; ++i) ASSERT_TRUE(fx.pool.WritePage(i + 1, Page(1)).ok());
    EXPECT_EQ(fires, c.want_fires);
  }

  // Replacing a dirty entry checks the threshold again.
  Fixture fx;
  int fires = 0;
  ASSERT_TRUE(fx.pool.WritePage(1, Page(1)).ok());
  ASSERT_TRUE(fx.pool.WritePage(2, Page(1)).ok());
  fx.pool.SetDirtyThreshold(2, [&] { ++fires; });
  ASSERT_TRUE(fx.pool.WritePage(1, Page(3)).ok());
  EXPECT_EQ(fires, 1);
}

// DirtyInPlace skips the pool's lock, so it may answer bytes only where
// MarkDirty would answer the very same ones: the page's dirty copy, held by
// the pool and by the one pin that asks.
TEST(BufferPool, DirtyInPlaceAnswersOnlyWhatMarkDirtyWould) {
  using Keep = std::shared_ptr<const void>;
  page::PageBuf whole;
  whole.fill(7);
  struct Case {
    const char* why;
    std::function<Keep(BufferPool&, std::vector<Keep>&)> setup;  // the pin that asks
    bool in_place;
  };
  auto dirty = [&](BufferPool& p) { (void)p.MarkDirty(1, whole); };
  const Case cases[] = {
      {"the dirty copy that one pin holds", [&](BufferPool& p, std::vector<Keep>&) -> Keep {
         dirty(p);
         return p.Pin(1);
       }, true},
      {"a dirty copy that another pin holds too", [&](BufferPool& p, std::vector<Keep>& others) -> Keep {
         dirty(p);
         others.push_back(p.Pin(1));
         return p.Pin(1);
       }, false},
      {"a clean entry", [&](BufferPool& p, std::vector<Keep>&) -> Keep {
         p.UpdatePage(1, util::ByteView(whole));
         return p.Pin(1);
       }, false},
      {"a copy the pool handed over to a commit", [&](BufferPool& p, std::vector<Keep>&) -> Keep {
         dirty(p);
         Keep k = p.Pin(1);
         (void)p.CollectDirty();
         return k;
       }, false},
      {"a copy marked clean", [&](BufferPool& p, std::vector<Keep>&) -> Keep {
         dirty(p);
         Keep k = p.Pin(1);
         p.ClearAll();
         return k;
       }, false},
      {"a copy a later save replaced", [&](BufferPool& p, std::vector<Keep>&) -> Keep {
         dirty(p);
         Keep k = p.Pin(1);
         EXPECT_TRUE(p.WritePage(1, util::Bytes(page::kPageSize, 8)).ok());
         return k;
       }, false},
      {"a copy that another pin's mark replaced", [&](BufferPool& p, std::vector<Keep>& others) -> Keep {
         dirty(p);
         Keep k = p.Pin(1);
         Keep other = p.Pin(1);
         // The other pin's mark copies, as this pin holds the bytes too.
         others.push_back(p.MarkDirty(1, whole, Shown(other)));
         return k;
       }, false},
      {"a copy put back after a failed commit", [&](BufferPool& p, std::vector<Keep>&) -> Keep {
         dirty(p);
         p.Restore(p.CollectDirty());
         return p.Pin(1);
       }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Fixture fx;
    std::vector<Keep> others;
    const Keep keep = c.setup(fx.pool, others);
    ASSERT_NE(keep, nullptr);
    util::Bytes* in_place = BufferPool::DirtyInPlace(keep);
    EXPECT_EQ(in_place != nullptr, c.in_place);
    if (in_place != nullptr) {
      EXPECT_EQ(in_place, fx.pool.MarkDirty(1, whole, Shown(keep)).get());
    }
  }
}

TEST(BufferPool, EditedRunsTheCallbackOnceTheThresholdIsReached) {
  Fixture fx;
  int fires = 0;
  fx.pool.SetDirtyThreshold(2, [&] { ++fires; });
  page::PageBuf ones;
  ones.fill(1);
  (void)fx.pool.MarkDirty(1, ones);
  fx.pool.Edited();
  EXPECT_EQ(fires, 0);
  (void)fx.pool.MarkDirtyZeroed(2);
  fx.pool.Edited();
  EXPECT_EQ(fires, 1);
  (void)fx.pool.CollectDirty();
  fx.pool.Edited();
  EXPECT_EQ(fires, 1);
}

// A pin of a page the pool does not hold answers without the lock, from a
// bit that other page ids share: it must still find every page held, and
// nothing once the pool empties.
TEST(BufferPool, PinFindsEveryPageHeldAndNoneAfterTheCollect) {
  Fixture fx;
  page::PageBuf whole;
  whole.fill(5);
  // 3 and 3 + 65,536 share a bit, as does 3 + 2 x 65,536, which is not held.
  const page::PageId held[] = {3, 3 + 65536, 70000};
  for (page::PageId id : held) (void)fx.pool.MarkDirty(id, whole);
  fx.pool.UpdatePage(900000, util::ByteView(whole));
  for (page::PageId id : held) EXPECT_NE(fx.pool.Pin(id), nullptr) << id;
  EXPECT_NE(fx.pool.Pin(900000), nullptr);
  EXPECT_EQ(fx.pool.Pin(4), nullptr);
  EXPECT_EQ(fx.pool.Pin(3 + 2 * 65536), nullptr) << "a shared bit is not a page";
  (void)fx.pool.CollectDirty();
  for (page::PageId id : held) EXPECT_EQ(fx.pool.Pin(id), nullptr) << id;
  fx.pool.Restore({DirtyPage{3, util::Bytes(whole.begin(), whole.end()), page::kPageSize}});
  EXPECT_NE(fx.pool.Pin(3), nullptr) << "a page put back after a failed commit";
}

// A loan to the sole writer, given back when it goes out of scope.
class Loan {
 public:
  Loan(BufferPool& pool, page::PageId id) { bytes_ = pool.Lend(id, &count_); }
  Loan(const Loan&) = delete;
  Loan& operator=(const Loan&) = delete;
  ~Loan() { Return(); }
  void Return() {
    if (bytes_ != nullptr) page::ReturnLoan(*count_);
    bytes_ = nullptr;
  }
  const util::Bytes* bytes() const { return bytes_; }
  page::LoanCount* count() const { return count_; }

 private:
  const util::Bytes* bytes_ = nullptr;
  page::LoanCount* count_ = nullptr;
};

// A loan holds its bytes as a share would: whatever the sole writer saves,
// marks, collects or replaces meanwhile, the lent bytes stay as they were
// lent, and a change goes into a new copy (ASan sees any use after free).
TEST(BufferPool, LentBytesStayAsLentWhateverTheWriterDoes) {
  page::PageBuf whole;
  whole.fill(7);
  struct Case {
    const char* why;
    std::function<void(BufferPool&)> change;
  };
  const Case cases[] = {
      {"a save of the page",
       [](BufferPool& p) { EXPECT_TRUE(p.WritePage(1, Page(8, page::kPageSize)).ok()); }},
      {"a mark of the page",
       [&](BufferPool& p) {
         std::shared_ptr<util::Bytes> d = p.MarkDirty(1, whole);
         std::fill(d->begin(), d->end(), 9);
       }},
      {"a zeroed mark", [](BufferPool& p) { (void)p.MarkDirtyZeroed(1); }},
      {"a commit's collect",
       [](BufferPool& p) {
         for (DirtyPage& d : p.CollectDirty()) std::fill(d.data.begin(), d.data.end(), 5);
       }},
      {"a clean copy put in its place", [](BufferPool& p) { p.UpdatePage(1, Page(4, page::kPageSize)); }},
      {"the pool flushed", [](BufferPool& p) { p.Flush(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Fixture fx;
    ASSERT_TRUE(fx.pool.WritePage(1, whole).ok());
    fx.pool.SetSoleWriter(true);
    Loan loan(fx.pool, 1);
    ASSERT_NE(loan.bytes(), nullptr);
    const util::Bytes before = *loan.bytes();
    c.change(fx.pool);
    EXPECT_EQ(*loan.bytes(), before);
    EXPECT_EQ(BufferPool::DirtyInPlaceLent(loan.count()), nullptr)
        << "the lent copy is no longer the dirty one";
    loan.Return();
    fx.pool.SetSoleWriter(false);
    EXPECT_EQ(fx.pool.ParkedLen(), 0u) << "a copy let go of while lent goes once the loan is back";
  }
}

// DirtyInPlaceLent, like DirtyInPlace, answers bytes only where MarkDirty
// would answer the very same ones.
TEST(BufferPool, DirtyInPlaceLentAnswersOnlyWhatMarkDirtyWould) {
  using Keep = std::shared_ptr<const void>;
  page::PageBuf whole;
  whole.fill(7);
  struct Case {
    const char* why;
    std::function<void(BufferPool&, std::vector<Keep>&, std::vector<std::unique_ptr<Loan>>&)> setup;
    bool in_place;
  };
  const Case cases[] = {
      {"the dirty copy lent once", [&](BufferPool& p, auto&, auto&) { (void)p.MarkDirty(1, whole); }, true},
      {"a dirty copy lent twice",
       [&](BufferPool& p, auto&, auto& loans) {
         (void)p.MarkDirty(1, whole);
         loans.push_back(std::make_unique<Loan>(p, 1));
       },
       false},
      {"a dirty copy shared by a pin too",
       [&](BufferPool& p, auto& keeps, auto&) {
         (void)p.MarkDirty(1, whole);
         keeps.push_back(p.Pin(1));
       },
       false},
      {"a clean entry", [&](BufferPool& p, auto&, auto&) { p.UpdatePage(1, util::ByteView(whole)); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Fixture fx;
    std::vector<Keep> keeps;
    std::vector<std::unique_ptr<Loan>> loans;
    fx.pool.SetSoleWriter(true);
    c.setup(fx.pool, keeps, loans);
    Loan loan(fx.pool, 1);
    ASSERT_NE(loan.bytes(), nullptr);
    util::Bytes* in_place = BufferPool::DirtyInPlaceLent(loan.count());
    EXPECT_EQ(in_place != nullptr, c.in_place);
    if (in_place != nullptr) {
      EXPECT_EQ(in_place->data(), fx.pool.MarkDirty(1, whole, loan.bytes()->data())->data());
      // A share of bytes that are lent as well is not changed in place.
      const Keep share = fx.pool.Pin(1);
      EXPECT_EQ(BufferPool::DirtyInPlace(share), nullptr);
    } else {
      EXPECT_NE(loan.bytes()->data(), fx.pool.MarkDirty(1, whole, loan.bytes()->data())->data())
          << "a mark of bytes someone else holds makes a copy";
    }
    loans.clear();
    loan.Return();
    fx.pool.SetSoleWriter(false);
  }
}

// Loans are counted without locked instructions, so only the sole writer
// may take them; a debug build stops a lend on any other thread.
TEST(BufferPoolDeathTest, ALendOffTheSoleWritersThreadStopsADebugBuild) {
  Fixture fx;
  ASSERT_TRUE(fx.pool.WritePage(1, Page(7, page::kPageSize)).ok());
  fx.pool.SetSoleWriter(true);
  EXPECT_DEBUG_DEATH(
      {
        std::thread other([&] {
          page::LoanCount* loan = nullptr;
          (void)fx.pool.Lend(1, &loan);
        });
        other.join();
      },
      "");
  fx.pool.SetSoleWriter(false);
}

}  // namespace
}  // namespace orvl::pool
