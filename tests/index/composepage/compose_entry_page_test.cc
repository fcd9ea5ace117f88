#include "DB/core/index/composepage/compose_entry_page.h"

#include <gtest/gtest.h>

namespace orvl::composepage {
namespace {

using util::Bytes;

Bytes Key16(std::uint64_t hi, std::uint64_t lo) {
  Bytes k(16);
  util::StoreU64BE(k, 0, hi);
  util::StoreU64BE(k, 8, lo);
  return k;
}

// A page's entry area holding `n` entries of `el` bytes, with one free slot.
struct Area {
  std::uint16_t el;
  std::uint32_t count = 0;
  Bytes buf;
  explicit Area(std::uint16_t entry_len, std::size_t slots = 8) : el(entry_len), buf(slots * entry_len) {}
  void Insert(const Bytes& key, std::uint64_t pk) {
    ASSERT_TRUE(ComposeEntryPage().Insert(nullptr, buf, el, count, key, pk, {}).ok());
    ++count;
  }
  util::ByteView Entries() const { return util::ByteView(buf).first(std::size_t{count} * el); }
  std::uint64_t RowIdAt(std::size_t i) const { return util::LoadU64BE(buf, i * el + el - 8); }
};

TEST(ComposeEntryPage, OrdersByWholeKeyAndPutsNewerEqualKeysFirst) {
  Area a(24);
  a.Insert(Key16(1, 9), 1);
  a.Insert(Key16(1, 2), 2);  // same first word: the second word decides
  a.Insert(Key16(0, 100), 3);
  a.Insert(Key16(1, 2), 4);  // equal to row 2: goes before it
  EXPECT_EQ(a.RowIdAt(0), 3u);
  EXPECT_EQ(a.RowIdAt(1), 4u);
  EXPECT_EQ(a.RowIdAt(2), 2u);
  EXPECT_EQ(a.RowIdAt(3), 1u);
}

TEST(ComposeEntryPage, SearchAndDeleteByRowId) {
  Area a(16);
  for (std::uint64_t pk : {10u, 11u, 12u}) a.Insert(util::U64ToBE(7), pk);
  a.Insert(util::U64ToBE(3), 20);

  std::optional<Bytes> hit = *ComposeEntryPage().Search(nullptr, a.Entries(), 16, util::U64ToBE(3));
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(*hit, util::U64ToBE(20));
  EXPECT_FALSE(ComposeEntryPage().Search(nullptr, a.Entries(), 16, util::U64ToBE(4)).value().has_value());

  // Deleting row 11 of key 7 leaves the other two rows of that key.
  util::MutableByteView view = util::MutableByteView(a.buf).first(std::size_t{a.count} * 16);
  ASSERT_TRUE(ComposeEntryPage().Delete(nullptr, view, 16, util::U64ToBE(7), 11).ok());
  --a.count;
  EXPECT_EQ(FindEntry(a.Entries(), 16, util::U64ToBE(7), 11), std::nullopt);
  EXPECT_TRUE(FindEntry(a.Entries(), 16, util::U64ToBE(7), 10).has_value());
  EXPECT_TRUE(FindEntry(a.Entries(), 16, util::U64ToBE(7), 12).has_value());
  // The slot that fell free at the end is zero.
  for (std::size_t i = a.count * 16; i < (a.count + 1) * 16; ++i) EXPECT_EQ(a.buf[i], 0) << i;
  // A row id the key does not carry is not found.
  EXPECT_TRUE(ComposeEntryPage().Delete(nullptr, view.first(a.count * 16), 16, util::U64ToBE(7), 99).Is(ErrRowNotFound));
}

TEST(ComposeEntryPage, HoldsNoRows) {
  EXPECT_TRUE(ComposeEntryPage().CreateDataPage(nullptr, {}, 1, {}).status().Is(ErrNoDataPages));
  EXPECT_TRUE(ComposeEntryPage().Update(nullptr, {}, 16, {}, 1, {}).Is(ErrNoUpdate));
}

}  // namespace
}  // namespace orvl::composepage
