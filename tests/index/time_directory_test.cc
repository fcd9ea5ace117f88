// A time index read through its directory answers exactly as the chain
// walk does, ties included: rows sharing a key, rows below every entry,
// late rows, rows moved by updates and deleted rows, with the directory
// built midway and then kept in step by the inserts and updates given it.
#include "DB/core/index/time_index_handler.h"

#include <gtest/gtest.h>

#include <random>

#include "DB/core/index/datapage/data_page.h"
#include "testutil/mem_handle.h"

namespace orvl::index {
namespace {

util::Bytes Row(std::uint64_t key, std::uint64_t tag, std::size_t width) {
  util::Bytes r(width, 0);
  r[0] = 1;
  util::StoreU64BE(r, 1, key);
  util::StoreU64BE(r, 9, tag);
  return r;
}

std::vector<util::Bytes> Scan(TimeIndexHandler& th, testutil::MemHandle& h, page::PageId root, KeyBound lo,
                              KeyBound hi, bool lo_inc, bool hi_inc, bool reverse, const TimeDirectory* dir) {
  std::vector<util::Bytes> out;
  util::Status s = th.RangeScan(&h, root, lo, hi, lo_inc, hi_inc, reverse, [&](util::ByteView r) {
    out.emplace_back(r.begin(), r.end());
    return true;
  }, dir);
  EXPECT_TRUE(s.ok()) << s.message();
  return out;
}

TEST(TimeDirectoryTest, ScansAndRowIdsAnswerAsTheChainWalkDoes) {
  testutil::MemHandle h;
  TimeIndexHandler th;
  page::PageId root = 0;
  std::mt19937_64 rng(11);
  std::uint64_t next_id = 1, top = 1000;
  std::unique_ptr<TimeDirectory> dir;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> rows;  // key, row id as stored

  auto insert = [&](std::uint64_t key) {
    const std::uint64_t id = next_id++;
    const int width = 40 + static_cast<int>(rng() % 3) * 40;
    ASSERT_TRUE(th.Insert(&h, &root, util::U64ToBE(key), id, Row(key, id, width), 8, dir.get()).ok());
    rows.push_back({key, id});
  };
  auto check = [&] {
    ASSERT_NE(dir, nullptr);
    for (int q = 0; q < 40; ++q) {
      const util::Bytes lo = util::U64ToBE(rng() % (top + 50)), hi = util::U64ToBE(rng() % (top + 50));
      const KeyBound lo_b = q % 5 == 0 ? KeyBound() : KeyBound(lo), hi_b = q % 7 == 0 ? KeyBound() : KeyBound(hi);
      const bool li = q % 2 == 0, hinc = q % 3 != 0, rev = q % 4 == 1;
      ASSERT_EQ(Scan(th, h, root, lo_b, hi_b, li, hinc, rev, dir.get()),
                Scan(th, h, root, lo_b, hi_b, li, hinc, rev, nullptr))
          << "query " << q;
    }
    // A directory built afresh agrees with the one kept in step.
    util::Result<std::unique_ptr<TimeDirectory>> fresh = th.BuildDirectory(&h, root);
    ASSERT_TRUE(fresh.ok());
    // Deleted rows may stay named where they were: what counts is the live
    // row found on the page named.
    auto live_row = [&](const TimeDirectory& d, std::uint64_t id) -> std::optional<util::Bytes> {
      const std::optional<page::PageId> at = d.PageOfRow(id);
      if (!at) return std::nullopt;
      util::Result<datapage::DataPage> dp = datapage::DataPage::Load(&h, *at);
      return dp.ok() ? dp->FindRowByPK(util::U64ToBE(id)) : std::nullopt;
    };
    for (const auto& [key, id] : rows) EXPECT_EQ(live_row(**fresh, id), live_row(*dir, id)) << "row " << id;
    EXPECT_EQ((*fresh)->entries().size(), dir->entries().size());
  };

  for (int i = 0; i < 3000; ++i) insert(top += rng() % 3);  // in order, with repeats
  util::Result<std::unique_ptr<TimeDirectory>> built = th.BuildDirectory(&h, root);
  ASSERT_TRUE(built.ok());
  dir = std::move(*built);
  check();
  for (int i = 0; i < 3000; ++i) {
    const int op = static_cast<int>(rng() % 10);
    if (op < 5) {
      insert(top += rng() % 3);
    } else if (op < 7) {
      insert(top - rng() % std::min<std::uint64_t>(top, 800));  // late
    } else if (op == 7) {
      insert(rng() % 5);  // below every entry
    } else if (op == 8) {
      // Update: a new key, or the same key with a longer row; either moves
      // the row unless it fits where it is.
      auto& [key, id] = rows[rng() % rows.size()];
      const std::uint64_t new_key = rng() % 2 == 0 ? key : rng() % top;
      util::Status s = th.Update(&h, &root, util::U64ToBE(key), util::U64ToBE(new_key), Row(new_key, id, 140), id, 8,
                                 dir.get());
      if (s.ok()) key = new_key;
    } else {
      const auto& [key, id] = rows[rng() % rows.size()];
      (void)th.Delete(&h, &root, util::U64ToBE(key), 8, id, dir.get());
    }
    if (::testing::Test::HasFatalFailure()) return;
    if (i % 500 == 0) check();
  }
  check();
}

}  // namespace
}  // namespace orvl::index
