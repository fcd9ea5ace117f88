#include "DB/core/index/timedatapage/time_data_page.h"

#include <gtest/gtest.h>

#include "DB/core/index/datapage/data_page.h"
#include "testutil/mem_handle.h"

namespace orvl::timeindex {
namespace {

using util::Bytes;

// An entry is the big-endian key, then the page id at offset kTimeKeyLen; spare adds zero bytes
// past the last entry.
Bytes Entries(std::initializer_list<std::pair<std::uint64_t, page::PageId>> es, std::size_t spare = 0) {
  Bytes b;
  for (auto [key, dp] : es) {
    Bytes e = util::U64ToBE(key);
    e.resize(kTimeEntryLen);
    util::StoreU32BE(e, kTimeKeyLen, dp);
    b.insert(b.end(), e.begin(), e.end());
  }
  b.resize(b.size() + spare);
  return b;
}

TEST(TimeDataPage, FindEntryByTimeTakesTheLastEntryNotAboveTheKey) {
  const Bytes es = Entries({{10, 1}, {20, 2}, {20, 3}, {30, 4}});
  struct Case {
    std::uint64_t key;
    std::uint32_t want;
    const char* why;
  };
  const Case cases[] = {
      {5, 0, "below every entry: the first"},
      {10, 0, "equal to the first"},
      {15, 0, "between entries: the lower one"},
      {20, 2, "equal keys: the last of them, the newest page"},
      {29, 2, "past a run of equal keys"},
      {30, 3, "equal to the last"},
      {1u << 31, 3, "above every entry: the last"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindEntryByTime(es, kTimeEntryLen, 4, util::U64ToBE(c.key)), c.want) << c.why;
  }
}

TEST(TimeDataPage, InsertAsksForAnEntryWhenThePageIsFull) {
  testutil::MemHandle h;
  TimeDataPage codec;
  util::Result<page::PageId> first = codec.CreateDataPage(&h, util::U64ToBE(10), 1, Bytes(8000, 1));
  ASSERT_TRUE(first.ok());
  Bytes es = Entries({{10, *first}}, 4);
  // The first row fits beside the existing one; the second does not.
  ASSERT_TRUE(codec.Insert(&h, es, kTimeEntryLen, 1, util::U64ToBE(11), 2, Bytes(8000, 2)).ok());
  util::Status st = codec.Insert(&h, es, kTimeEntryLen, 1, util::U64ToBE(12), 3, Bytes(8000, 3));
  ASSERT_TRUE(st.Is(ErrNeedNewEntry));
  // The new page's id stands in the 4 spare bytes after the one entry, and the third row already
  // lies on that page.
  const page::PageId fresh = util::LoadU32BE(es, kTimeEntryLen);
  EXPECT_NE(fresh, *first);
  util::Result<datapage::DataPage> dp = datapage::DataPage::Load(&h, fresh);
  ASSERT_TRUE(dp.ok());
  ASSERT_EQ(dp->GetAllRows().size(), 1u);
  EXPECT_EQ(util::LoadU64BE(dp->GetAllRows()[0], 0), 3u);
}

// A row under `key`, as a time index stores it: version byte, then the key.
Bytes RowData(std::uint64_t key) {
  Bytes r{1};
  const Bytes k = util::U64ToBE(key);
  r.insert(r.end(), k.begin(), k.end());
  return r;
}

// LocateRow looks at the pages a row of the key can lie on. When one of
// them cannot be read and none of the others holds the row, the answer is
// that page's error: the row may lie there.
TEST(TimeDataPage, LocateRowReportsAPageItCouldNotRead) {
  testutil::MemHandle h;
  TimeDataPage codec;
  const page::PageId low = *codec.CreateDataPage(&h, util::U64ToBE(10), 1, RowData(10));
  const page::PageId high = *codec.CreateDataPage(&h, util::U64ToBE(20), 3, RowData(20));
  {
    util::Result<datapage::DataPage> dp = datapage::DataPage::Load(&h, low);
    ASSERT_TRUE(dp.ok());
    ASSERT_TRUE(dp->AppendStoredRow(2, RowData(15)).ok());
    ASSERT_TRUE(dp->Release().ok());
  }
  const Bytes es = Entries({{10, low}, {20, high}});
  auto locate = [&](std::uint64_t key, std::uint64_t pk) {
    return LocateRow(&h, es, kTimeEntryLen, util::U64ToBE(key), pk);
  };
  EXPECT_EQ(*locate(15, 2), std::optional<page::PageId>(low));
  EXPECT_EQ(*locate(20, 3), std::optional<page::PageId>(high));
  EXPECT_EQ(*locate(20, 9), std::nullopt) << "no such row on pages that all read";

  (*h.Page(high))[page::PageHdr::kTypeOffset] = static_cast<std::uint8_t>(page::PageType::kIndex);
  EXPECT_TRUE(locate(20, 3).status().Is(datapage::ErrBadDataPage)) << "the row lies on the damaged page";
  EXPECT_TRUE(locate(20, 9).status().Is(datapage::ErrBadDataPage)) << "it might";
  EXPECT_EQ(*locate(15, 2), std::optional<page::PageId>(low)) << "the damaged page is no candidate";
}

}  // namespace
}  // namespace orvl::timeindex
