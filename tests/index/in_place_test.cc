// Work on pinned pages against the same work on private copies: every index
// kind, driven through inserts, deletes (of present and absent keys),
// updates that fit and updates that move, must store the same pages, in the
// same order, with the same bytes, whether the handle lends its own pages
// to every pin or hands each pin a copy of its own and takes the whole page
// back when the pin is let go of. A structure that kept two pins of one
// page and changed both, or read a page through one pin after changing it
// through another, would store other bytes on copies.
#include <gtest/gtest.h>

#include <random>

#include "DB/core/index/btree_handler.h"
#include "DB/core/index/chain_page.h"
#include "DB/core/index/compose_chain_handler.h"
#include "DB/core/index/datapage/data_page.h"
#include "DB/core/index/primary_handler.h"
#include "DB/core/index/time_index_handler.h"
#include "testutil/copying_handle.h"
#include "testutil/mem_handle.h"

namespace orvl::index {
namespace {

using page::PageId;

std::uint64_t Hash(page::ConstPageView p) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint8_t b : p) h = (h ^ b) * 1099511628211ull;
  return h;
}

// Lends its own pages and records every page it stores, as (page id, hash
// of the bytes stored), when the changing pin is let go of.
class LendingHandle final : public testutil::MemHandle {
 public:
  std::vector<std::pair<PageId, std::uint64_t>> stored;

 protected:
  util::Status ReleaseDirty(PageId id, page::ConstPageView bytes) override {
    stored.push_back({id, Hash(bytes)});
    return MemHandle::ReleaseDirty(id, bytes);
  }
};

// Gives every pin a copy of its own (testutil/copying_handle.h), recording
// its stores as LendingHandle does.
class CopyingHandle final : public testutil::CopyingHandle {
 public:
  CopyingHandle() {
    on_store = [this](PageId id, page::ConstPageView bytes) { stored.push_back({id, Hash(bytes)}); };
  }
  std::vector<std::pair<PageId, std::uint64_t>> stored;
};

util::Bytes Row(std::uint64_t key, std::size_t len, std::uint8_t fill) {
  util::Bytes r(len, fill);
  r[0] = 1;
  util::StoreU64BE(r, 1, key);
  return r;
}

// The key of the i-th row inserted; no key is another's plus one.
std::uint64_t KeyOf(std::uint64_t i) { return 1000 + 3 * i; }

// One run of the work over `h`; the statuses it met, in order.
template <typename Handler>
std::vector<std::string> Run(page::HandleDb* h, bool keeps_rows) {
  Handler handler;
  PageId root = 0;
  std::vector<std::string> seen;
  auto note = [&](const util::Status& s) { seen.push_back(s.ok() ? "ok" : std::string(s.message())); };
  std::mt19937_64 rng(7);
  constexpr std::uint64_t kRows = 2500;
  std::vector<std::uint64_t> keys;
  for (std::uint64_t i = 1; i <= kRows; ++i) keys.push_back(KeyOf(i));
  // Out of order, so that time rows land below existing entries too.
  std::shuffle(keys.begin() + kRows / 2, keys.end(), rng);
  for (std::uint64_t i = 0; i < kRows; ++i) {
    const std::uint64_t k = keys[i], id = keeps_rows ? k : i + 1;
    note(handler.Insert(h, &root, util::U64ToBE(k), id, Row(k, 48, 0), 8).status());
  }
  for (int step = 0; step < 3000; ++step) {
    const std::uint64_t i = rng() % (kRows + 40);  // past the end: absent keys
    const std::uint64_t k = i < kRows ? keys[i] : 900000 + i, id = keeps_rows ? k : i + 1;
    const util::Bytes key = util::U64ToBE(k);
    switch (rng() % 4) {
      case 0:
        note(handler.Delete(h, &root, key, 8, keeps_rows ? std::nullopt : std::optional<std::uint64_t>(id)));
        break;
      case 1:  // the same length: in place
        note(handler.Update(h, &root, key, key, Row(k, 48, 5), id, 8));
        break;
      case 2: {  // longer, or under another key: the row or the entry moves
        const util::Bytes to = keeps_rows ? key : util::U64ToBE(k + 1);
        note(handler.Update(h, &root, key, to, Row(keeps_rows ? k : k + 1, 56, 9), id, 8));
        break;
      }
      default: {
        util::Result<std::optional<util::Bytes>> found = handler.Search(h, root, key, 8);
        seen.push_back(!found.ok() ? "error" : (*found ? "found" : "absent"));
      }
    }
  }
  return seen;
}

template <typename Handler>
void ExpectSameStores(bool keeps_rows) {
  CopyingHandle copying;
  LendingHandle lending;
  const std::vector<std::string> a = Run<Handler>(&copying, keeps_rows);
  const std::vector<std::string> b = Run<Handler>(&lending, keeps_rows);
  EXPECT_EQ(a, b) << "every operation answers as it does on copies";
  ASSERT_GT(copying.stored.size(), 0u);
  ASSERT_EQ(copying.stored.size(), lending.stored.size()) << "as many pages stored";
  std::size_t first_diff = copying.stored.size();
  for (std::size_t i = 0; i < copying.stored.size() && first_diff == copying.stored.size(); ++i) {
    if (copying.stored[i] != lending.stored[i]) first_diff = i;
  }
  EXPECT_EQ(first_diff, copying.stored.size()) << "the same page and bytes at every store";
  EXPECT_GT(lending.reads, 0u);
  EXPECT_EQ(copying.PageCount(), lending.PageCount());
  for (PageId id = 2; id < copying.HighWater(); ++id) {
    ASSERT_EQ(copying.Page(id) == nullptr, lending.Page(id) == nullptr) << id;
    if (copying.Page(id) != nullptr) {
      EXPECT_TRUE(*copying.Page(id) == *lending.Page(id)) << "page " << id;
    }
  }
}

TEST(InPlace, PrimaryStoresWhatCopiesStore) { ExpectSameStores<PrimaryHandler>(true); }
TEST(InPlace, TimeStoresWhatCopiesStore) { ExpectSameStores<TimeIndexHandler>(true); }
TEST(InPlace, BTreeStoresWhatCopiesStore) { ExpectSameStores<BTreeHandler>(false); }
TEST(InPlace, ComposeStoresWhatCopiesStore) { ExpectSameStores<ComposeChainHandler>(false); }

// A look that changes nothing stores nothing, and a page that a pin refuses
// (of another kind, or unreadable) is refused before the caller's function
// runs and is left as it was.
TEST(InPlace, LooksStoreNothingAndRefusedPagesStayAsTheyWere) {
  LendingHandle h;
  PageId id = 0;
  {
    datapage::DataPage dp = datapage::DataPage::New(&h);
    id = dp.PageID();
    ASSERT_TRUE(dp.AppendRow(Row(5, 20, 0)).ok());
  }
  h.ResetCounters();
  h.stored.clear();
  {
    util::Result<datapage::DataPage> dp = datapage::DataPage::Load(&h, id);
    ASSERT_TRUE(dp.ok());
    EXPECT_FALSE(dp->DeleteByPK(util::U64ToBE(6)));
    EXPECT_TRUE(dp->OverwriteByPK(util::U64ToBE(99), Row(99, 20, 0)).Is(page::ErrNotFound));
  }
  EXPECT_TRUE(h.stored.empty()) << "nothing changed, nothing stored";
  {
    util::Result<datapage::DataPage> dp = datapage::DataPage::Load(&h, id);
    ASSERT_TRUE(dp->AppendRow(Row(6, 20, 0)).ok());
  }
  EXPECT_EQ(h.stored.size(), 1u);
  EXPECT_EQ(util::LoadU32LE(*h.Page(id), datapage::kRowCountOffset), 2u) << "the header follows the rows";
  EXPECT_EQ(util::LoadU32LE(*h.Page(id), page::PageHdr::kUseSizeOffset), 40u + 2 * 24);

  EXPECT_TRUE(datapage::DataPage::Load(&h, 999).status().Is(util::ErrEOF));
  util::StoreU32LE(*h.Page(id), page::PageHdr::kUseSizeOffset, 30);  // rows would end inside the header
  const page::PageBuf damaged = *h.Page(id);
  EXPECT_TRUE(datapage::DataPage::Load(&h, id).status().Is(datapage::ErrBadDataPage));
  EXPECT_TRUE(ChainPage::Load(&h, id).status().Is(ErrBadChainPage));
  bool called = false;
  EXPECT_TRUE(EditChain(&h, id, [&](ChainPage&, std::size_t) { return called = true; }).Is(ErrBadChainPage));
  EXPECT_FALSE(called);
  EXPECT_TRUE(*h.Page(id) == damaged);
  EXPECT_EQ(h.stored.size(), 1u);
}

}  // namespace
}  // namespace orvl::index
