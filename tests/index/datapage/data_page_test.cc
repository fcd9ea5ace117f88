#include "DB/core/index/datapage/data_page.h"

#include <gtest/gtest.h>

#include <random>

#include "testutil/mem_handle.h"

namespace orvl::datapage {
namespace {

using util::Bytes;

// A stored row: row id (8 BE), version byte 1, first field (8 BE), then
// `pad` filler bytes.
Bytes StoredRow(std::uint64_t id, std::uint64_t field, std::size_t pad = 3) {
  Bytes r = util::U64ToBE(id);
  r.push_back(1);
  Bytes f = util::U64ToBE(field);
  r.insert(r.end(), f.begin(), f.end());
  // The filler depends on the id, so whole-row comparisons also catch a tail taken from another
  // row: id 1 gives 0xA1, id 2 gives 0xA2. It repeats every 16 ids.
  r.insert(r.end(), pad, static_cast<std::uint8_t>(0xA0 + id % 16));
  return r;
}

Bytes Key(std::uint64_t v) { return util::U64ToBE(v); }

DataPage Reload(testutil::MemHandle& h, page::PageId id) {
  auto r = DataPage::Load(&h, id);
  EXPECT_TRUE(r.ok()) << r.status().message();
  return std::move(r).value();
}

TEST(DataPage, NewPageStoredOnRelease) {
  testutil::MemHandle h;
  DataPage p = DataPage::New(&h);
  const page::PageId id = p.PageID();
  ASSERT_TRUE(p.Release().ok());
  const page::PageBuf& img = *h.Page(id);
  page::PageHdr hdr = page::PageHdr::Decode(img);
  EXPECT_EQ(hdr.type, 2);
  EXPECT_EQ(hdr.page_id, id);
  EXPECT_EQ(hdr.use_size, 40u);
  EXPECT_EQ(hdr.pre_page, 0u);
  EXPECT_EQ(hdr.next_page, 0u);
  EXPECT_EQ(util::LoadU32LE(img, kRowCountOffset), 0u);

  DataPage q = Reload(h, id);
  EXPECT_EQ(q.MinPK(), 0u);
  EXPECT_EQ(q.MaxPK(), 0u);
  EXPECT_TRUE(q.AllDeleted());
  EXPECT_TRUE(q.GetAllRows().empty());
  EXPECT_FALSE(q.FindRowByPK(Key(0)));
  EXPECT_FALSE(q.FindRowByIndexKey(Key(0), kFirstFieldOffset));
}

TEST(DataPage, AppendWritesRecordAndHeader) {
  testutil::MemHandle h;
  DataPage p = DataPage::New(&h);
  Bytes row = StoredRow(7, 70);  // 20 bytes
  ASSERT_EQ(row.size(), 20u);
  ASSERT_TRUE(p.AppendRow(row).ok());
  EXPECT_EQ(p.DataEnd(), 64u);
  const page::PageId id = p.PageID();
  ASSERT_TRUE(p.Release().ok());
  const page::PageBuf& img = *h.Page(id);
  EXPECT_EQ(util::LoadU32LE(img, 40), 20u);
  EXPECT_TRUE(std::equal(row.begin(), row.end(), img.begin() + 44));
  EXPECT_EQ(page::PageHdr::Decode(img).use_size, 64u);
  EXPECT_EQ(util::LoadU32LE(img, kRowCountOffset), 1u);
  EXPECT_EQ(util::LoadU64BE(img, kMinKeyOffset), 7u);
  EXPECT_EQ(util::LoadU64BE(img, kMaxKeyOffset), 7u);
  DataPage q = Reload(h, id);
  EXPECT_EQ(q.Count(), 1u);
  EXPECT_EQ(q.FindRowByPK(Key(7)), row);
}

TEST(DataPage, OutOfOrderIds) {
  testutil::MemHandle h;
  DataPage p = DataPage::New(&h);
  for (std::uint64_t id : {5, 3, 9}) ASSERT_TRUE(p.AppendRow(StoredRow(id, id * 10)).ok());
  EXPECT_EQ(p.MinPK(), 3u);
  EXPECT_EQ(p.MaxPK(), 9u);
  EXPECT_EQ(p.FindRowByPK(Key(3)), StoredRow(3, 30)) << "rows need not ascend by id: no early stop at id 5";
  EXPECT_TRUE(p.FindRowByIndexKey(Key(30), kFirstFieldOffset));
  EXPECT_TRUE(p.OverwriteByPK(Key(3), StoredRow(3, 31)).ok());
  EXPECT_TRUE(p.FindRowByIndexKey(Key(31), kFirstFieldOffset));
  EXPECT_TRUE(p.DeleteByPK(Key(3)));
  EXPECT_FALSE(p.FindRowByIndexKey(Key(31), kFirstFieldOffset));
  EXPECT_EQ(p.MinPK(), 3u) << "deletes never narrow MinKey";
}

TEST(DataPage, DeleteEveryRow) {
  testutil::MemHandle h;
  DataPage p = DataPage::New(&h);
  for (std::uint64_t id = 1; id <= 4; ++id) ASSERT_TRUE(p.AppendRow(StoredRow(id, id)).ok());
  const std::uint32_t end = p.DataEnd();
  EXPECT_TRUE(p.DeleteByIndexKey(Key(1), kFirstFieldOffset));
  for (std::uint64_t id = 2; id <= 4; ++id) {
    EXPECT_FALSE(p.AllDeleted());
    EXPECT_TRUE(p.DeleteByPK(Key(id)));
  }
  EXPECT_TRUE(p.AllDeleted());
  EXPECT_TRUE(p.GetAllRows().empty());
  EXPECT_FALSE(p.DeleteByPK(Key(2))) << "a second delete marks nothing";
  const page::PageId id = p.PageID();
  ASSERT_TRUE(p.Release().ok());
  DataPage q = Reload(h, id);
  EXPECT_EQ(q.Count(), 4u);
  EXPECT_EQ(q.DataEnd(), end);
  EXPECT_TRUE(q.AllDeleted());
}

TEST(DataPage, UpdateInPlace) {
  testutil::MemHandle h;
  page::PageId id = 0;
  {
    DataPage fresh = DataPage::New(&h);
    id = fresh.PageID();
    ASSERT_TRUE(fresh.AppendRow(StoredRow(1, 10, 8)).ok());
  }
  const std::size_t saves = h.saves;
  DataPage p = Reload(h, id);

  // Longer: refused, page unchanged, nothing marked to be stored.
  util::Status s = p.OverwriteByPK(Key(1), StoredRow(1, 11, 9));
  EXPECT_TRUE(s.Is(ErrRowTooLarge));
  EXPECT_EQ(s.message(), "row too large, need heap overflow");
  EXPECT_TRUE(p.FindRowByIndexKey(Key(10), kFirstFieldOffset));
  // Missing key.
  s = p.FindAndUpdateByIndexKey(Key(99), kFirstFieldOffset, StoredRow(1, 12));
  EXPECT_TRUE(s.Is(page::ErrNotFound));
  EXPECT_EQ(s.message(), "key not found");
  EXPECT_FALSE(p.Changed());
  EXPECT_EQ(h.saves, saves);

  // Four bytes shorter: old length kept, tail zeroed, page stored.
  Bytes shorter = StoredRow(1, 12, 4);
  ASSERT_TRUE(p.OverwriteByPK(Key(1), shorter).ok());
  EXPECT_TRUE(p.Changed());
  EXPECT_EQ(h.saves, saves + 1);
  ASSERT_TRUE(p.Release().ok());
  DataPage q = Reload(h, id);
  auto rows = q.GetAllRows();
  ASSERT_EQ(rows.size(), 1u);
  Bytes want = shorter;
  want.insert(want.end(), 4, 0);
  EXPECT_EQ(rows[0], want);
  EXPECT_EQ(util::LoadU32LE(*h.Page(id), 40), 25u);
}

TEST(DataPage, EqualKeysActOnTheEarlierRow) {
  testutil::MemHandle h;
  DataPage p = DataPage::New(&h);
  ASSERT_TRUE(p.AppendRow(StoredRow(1, 50, 1)).ok());
  ASSERT_TRUE(p.AppendRow(StoredRow(2, 50, 2)).ok());
  EXPECT_EQ(p.FindRowByIndexKey(Key(50), kFirstFieldOffset), StoredRow(1, 50, 1));
  // The 17-byte row goes into an 18-byte slot and keeps field 50, so the delete below still meets
  // this row first; row 2 turns up only once it is gone.
  ASSERT_TRUE(p.FindAndUpdateByIndexKey(Key(50), kFirstFieldOffset, StoredRow(1, 50, 0)).ok());
  EXPECT_TRUE(p.DeleteByIndexKey(Key(50), kFirstFieldOffset));
  EXPECT_EQ(p.FindRowByIndexKey(Key(50), kFirstFieldOffset), StoredRow(2, 50, 2));
}

TEST(DataPage, ShortRows) {
  testutil::MemHandle h;
  DataPage p = DataPage::New(&h);
  // The indexed field takes bytes 9 to 16, so it ends on the row's last byte and must still be
  // matched.
  ASSERT_TRUE(p.AppendRow(StoredRow(4, 40, 0)).ok());  // exactly 17 bytes
  ASSERT_TRUE(p.AppendRow(Bytes{0xFF, 0xFF, 0xFF}).ok());  // shorter than a row id
  EXPECT_EQ(p.MinPK(), 4u);
  EXPECT_EQ(p.MaxPK(), 4u) << "a row under 8 bytes does not widen the keys";
  EXPECT_TRUE(p.FindRowByIndexKey(Key(40), kFirstFieldOffset));
  EXPECT_TRUE(p.FindAndUpdateByIndexKey(Key(40), kFirstFieldOffset, StoredRow(4, 40, 0)).ok());
  EXPECT_TRUE(p.DeleteByIndexKey(Key(40), kFirstFieldOffset));
  // The row left is the 3-byte one: it has no id to look up, but it still counts as a live row.
  EXPECT_EQ(p.GetAllRows().size(), 1u);
  EXPECT_FALSE(p.FindRowByPK(Bytes{0, 0, 0})) << "a key under 8 bytes matches nothing";
}

TEST(DataPage, RoomChecks) {
  testutil::MemHandle h;
  DataPage p = DataPage::New(&h);
  // Fill to dataEnd 16000 with one row.
  ASSERT_TRUE(p.AppendRow(Bytes(16000 - 40 - 4, 1)).ok());
  ASSERT_EQ(p.DataEnd(), 16000u);
  // 384 bytes remain and the length word takes 4, so a 380-byte row would fit exactly. IsFull
  // already answers true for that exact fit, which makes it stricter than AppendRow, as the append
  // below shows.
  EXPECT_TRUE(p.IsFull(380));
  EXPECT_FALSE(p.IsFull(379));
  // Cut to 32 bits, this size would become 0 and seem to fit.
  EXPECT_TRUE(p.IsFull(std::uint64_t{1} << 40)) << "no wrap-around";

  // A row that would end exactly at the page end fits; one byte more does not.
  ASSERT_TRUE(p.AppendRow(Bytes(380, 2)).ok());
  EXPECT_EQ(p.DataEnd(), page::kPageSize);
  util::Status s = p.AppendRow(Bytes(1, 3));
  EXPECT_TRUE(s.Is(ErrRowDoesNotFit));
  // A refused append leaves the count as it was.
  EXPECT_EQ(p.Count(), 2u);

  DataPage e = DataPage::New(&h);
  EXPECT_TRUE(e.AppendRow(Bytes(kMaxStoredRow + 1, 0)).Is(ErrRowDoesNotFit));
  EXPECT_EQ(e.DataEnd(), kRowsOffset);
  EXPECT_TRUE(e.AppendRow(Bytes(kMaxStoredRow, 0)).ok());
}

TEST(DataPage, DamagedPages) {
  testutil::MemHandle h;
  DataPage p = DataPage::New(&h);
  for (std::uint64_t id = 1; id <= 3; ++id) ASSERT_TRUE(p.AppendRow(StoredRow(id, id)).ok());
  const page::PageId pid = p.PageID();
  ASSERT_TRUE(p.Release().ok());
  page::PageBuf& img = *h.Page(pid);

  // A length word claiming more than remains hides it and every later row.
  const std::uint32_t second = 40 + 4 + 20;
  util::StoreU32LE(img, second, 0x7FFFFFFF);
  DataPage q = Reload(h, pid);
  EXPECT_EQ(q.GetAllRows().size(), 1u);
  EXPECT_FALSE(q.DeleteByPK(Key(3)));
  EXPECT_FALSE(q.Changed());

  // A row count beyond the records is bounded by the end of the rows.
  util::StoreU32LE(img, second, 20);
  util::StoreU32LE(img, kRowCountOffset, 1000000);
  EXPECT_EQ(Reload(h, pid).GetAllRows().size(), 3u);

  // An end of rows outside the page, or inside the header, is refused.
  for (std::uint32_t bad : {0u, 39u, 16385u, 0xFFFFFFFFu}) {
    util::StoreU32LE(img, page::PageHdr::kUseSizeOffset, bad);
    EXPECT_TRUE(DataPage::Load(&h, pid).status().Is(ErrBadDataPage)) << bad;
  }
  EXPECT_TRUE(DataPage::Load(&h, 999).status().Is(util::ErrEOF));
}

// A page of another kind, or one carrying another page's id, is not read
// as rows, however plausible its end of rows.
TEST(DataPage, PagesOfAnotherKindAreRefused) {
  testutil::MemHandle h;
  DataPage p = DataPage::New(&h);
  for (std::uint64_t id = 1; id <= 3; ++id) ASSERT_TRUE(p.AppendRow(StoredRow(id, id)).ok());
  const page::PageId id = p.PageID();
  ASSERT_TRUE(p.Release().ok());
  const page::PageBuf whole = *h.Page(id);
  struct Case {
    const char* why;
    std::size_t offset;
    std::uint8_t byte;
  };
  for (const Case& c : {Case{"a tree node", page::PageHdr::kTypeOffset, 5},
                        Case{"a catalogue page", page::PageHdr::kTypeOffset, 1},
                        Case{"a free page", page::PageHdr::kTypeOffset, 0},
                        Case{"another page's id", page::PageHdr::kPageIdOffset, static_cast<std::uint8_t>(id + 1)}}) {
    SCOPED_TRACE(c.why);
    page::PageBuf& img = *h.Page(id);
    img = whole;
    img[c.offset] = c.byte;
    const util::Status load = DataPage::Load(&h, id).status();
    EXPECT_TRUE(load.Is(ErrBadDataPage)) << load.message();
    EXPECT_NE(load.message().find("page " + std::to_string(id)), std::string::npos) << load.message();
  }
  *h.Page(id) = whole;
  EXPECT_EQ(Reload(h, id).GetAllRows().size(), 3u);
}

// The first live row whose 8 bytes at `offset` equal `key`, by the plain
// walk: what every find, delete and update must act on.
std::optional<DataPage::RowRef> WalkFind(const DataPage& p, std::uint64_t key, std::uint32_t offset) {
  std::optional<DataPage::RowRef> found;
  p.ForEachRow([&](const DataPage::RowRef& r) {
    if (r.deleted || r.row.size() < offset + 8 || util::LoadU64BE(r.row, offset) != key) return true;
    found = r;
    return false;
  });
  return found;
}

std::optional<std::uint32_t> OffsetOf(const std::optional<DataPage::RowRef>& r) {
  if (!r) return std::nullopt;
  return r->offset;
}

bool DeletedAt(const DataPage& p, std::uint32_t offset) {
  bool deleted = false;
  p.ForEachRow([&](const DataPage::RowRef& r) {
    if (r.offset == offset) deleted = r.deleted;
    return r.offset < offset;
  });
  return deleted;
}

// Pages whose rows mostly share one length, with keys in any order, some
// rows deleted, and now and then a row of another length, a row that holds
// the looked-up key where a record of the common length would begin, a row
// count below the records or an end of rows inside a record: the finds
// agree with the plain walk on every key, at the row id and at the first
// field, and so does what a delete's find tells of the other live rows;
// the deletes mark the row the walk finds.
TEST(DataPage, FindsAgreeWithTheWalkOnPagesOfAnyShape) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    testutil::MemHandle h;
    DataPage p = DataPage::New(&h);
    const std::size_t pad = 3 + rng() % 40;
    const int rows = 1 + static_cast<int>(rng() % 120);
    for (int i = 0; i < rows; ++i) {
      const std::uint64_t id = rng() % 4 == 0 ? rng() % 200 : static_cast<std::uint64_t>(i + 1);
      Bytes row = StoredRow(id, rng() % 3 == 0 ? id : rng() % 200, pad);
      if (rng() % 10 == 0) row.resize(row.size() + 1 + rng() % 12, 0);
      if (rng() % 12 == 0 && row.size() >= 17 + 8) {
        // Key bytes past the row's own fields, where a stride taken from a
        // row of another length would read a key.
        util::StoreU64BE(row, row.size() - 8, rng() % 200);
      }
      if (!p.AppendRow(row).ok()) break;
      if (rng() % 6 == 0) p.MarkDeleted(*p.FindLive(util::ByteView(row).first(8), 0));
    }
    const page::PageId id = p.PageID();
    const std::uint32_t end = p.DataEnd();
    ASSERT_TRUE(p.Release().ok());
    page::PageBuf& img = *h.Page(id);
    if (round % 5 == 1)
      util::StoreU32LE(img, kRowCountOffset, static_cast<std::uint32_t>(rng() % (rows + 1)));
    if (round % 5 == 2) {
      util::StoreU32LE(img, page::PageHdr::kUseSizeOffset,
                       static_cast<std::uint32_t>(kRowsOffset + rng() % (end - kRowsOffset + 1)));
    }
    DataPage q = Reload(h, id);
    for (std::uint64_t key = 0; key <= 200; ++key) {
      // The last offset puts the key past the end of a row of the common
      // length: only longer rows can hold it.
      for (std::uint32_t offset : {0u, kFirstFieldOffset, static_cast<std::uint32_t>(13 + pad)}) {
        EXPECT_EQ(OffsetOf(q.FindLive(Key(key), offset)), OffsetOf(WalkFind(q, key, offset))) << key << " " << offset;
      }
      for (std::uint32_t offset : {0u, kFirstFieldOffset}) {
        // What the walk says of the live rows besides the one it finds.
        const std::optional<DataPage::RowRef> row = WalkFind(q, key, offset);
        std::uint64_t besides = 0;
        bool any = false;
        q.ForEachRow([&](const DataPage::RowRef& r) {
          if (!r.deleted && (!row || r.offset != row->offset)) {
            any = true;
            besides += kLengthWordSize + r.row.size();
          }
          return true;
        });
        for (std::uint32_t budget : {0u, 100u, 1000u, 100000u}) {
          const DataPage::LiveFind f = q.FindLiveAmong(Key(key), offset, budget);
          ASSERT_EQ(OffsetOf(f.row), OffsetOf(row)) << key << " " << offset << " " << budget;
          if (!row) continue;
          EXPECT_EQ(f.others, any) << key << " " << offset << " " << budget;
          // Told for a row in the back half of the rows; in the front half
          // it may be left untold (false), never told wrong.
          const bool back = row->offset >= kRowsOffset + (q.DataEnd() - kRowsOffset) / 2;
          if (back || f.others_within) {
            EXPECT_EQ(f.others_within, besides <= budget) << key << " " << offset << " " << budget;
          }
        }
      }
      const std::optional<DataPage::RowRef> by_id = WalkFind(q, key, 0);
      EXPECT_EQ(q.FindRowByPK(Key(key)), by_id ? std::optional<Bytes>(Bytes(by_id->row.begin(), by_id->row.end()))
                                               : std::nullopt);
    }
    const std::uint64_t key = rng() % 200;
    const std::optional<std::uint32_t> first = OffsetOf(WalkFind(q, key, 0));
    EXPECT_EQ(q.DeleteByPK(Key(key)), first.has_value());
    if (first) {
      EXPECT_TRUE(DeletedAt(q, *first)) << "the row the walk finds is the one marked";
    }
  }
}

// A handle whose stores of changed pages fail, so that what Release
// answers can be seen.
class FailingStores : public testutil::MemHandle {
 protected:
  util::Status ReleaseDirty(page::PageId, page::ConstPageView) override {
    ++failed;
    return util::Status::Error("injected store failure");
  }

 public:
  int failed = 0;
};

// A page that is only read stores nothing when it is let go of; a changed
// one is stored then, and Release answers what the store answered.
TEST(DataPage, ReleaseStoresOnlyAChangedPageAndAnswersTheStore) {
  FailingStores h;
  page::PageId id = 0;
  {
    DataPage fresh = DataPage::New(&h);
    id = fresh.PageID();
    ASSERT_TRUE(fresh.AppendRow(StoredRow(1, 1)).ok());
    EXPECT_FALSE(fresh.Release().ok()) << "a new page is stored on release";
  }
  h.failed = 0;
  {
    DataPage look = Reload(h, id);
    EXPECT_TRUE(look.FindRowByPK(Key(1)));
    EXPECT_FALSE(look.DeleteByPK(Key(2)));
    EXPECT_TRUE(look.Release().ok());
  }
  { DataPage look = Reload(h, id); }
  EXPECT_EQ(h.failed, 0) << "nothing stored for pages only read";
  DataPage change = Reload(h, id);
  ASSERT_TRUE(change.DeleteByPK(Key(1)));
  const util::Status s = change.Release();
  EXPECT_EQ(s.message(), "injected store failure");
  EXPECT_EQ(h.failed, 1);
}

// A page held while another holder changes the page keeps what it showed.
TEST(DataPage, AHeldPageKeepsItsRowsWhileAnotherChangesThePage) {
  testutil::MemHandle h;
  page::PageId id = 0;
  {
    DataPage fresh = DataPage::New(&h);
    id = fresh.PageID();
    ASSERT_TRUE(fresh.AppendRow(StoredRow(1, 1)).ok());
  }
  const DataPage held = Reload(h, id);
  {
    DataPage change = Reload(h, id);
    ASSERT_TRUE(change.DeleteByPK(Key(1)));
    ASSERT_TRUE(change.AppendRow(StoredRow(2, 2)).ok());
  }
  EXPECT_TRUE(held.FindRowByPK(Key(1)));
  EXPECT_FALSE(held.FindRowByPK(Key(2)));
  EXPECT_EQ(held.Count(), 1u);
  const DataPage now = Reload(h, id);
  EXPECT_FALSE(now.FindRowByPK(Key(1)));
  EXPECT_TRUE(now.FindRowByPK(Key(2)));
}

}  // namespace
}  // namespace orvl::datapage
