// A time index read through its directory answers exactly as the chain
// walk does, ties included: rows sharing a key, rows below every entry,
// late rows, rows moved by updates and deleted rows, with the directory
// built midway and then kept in step by the inserts and updates given it.
// Rows of the first page that lie below its entry's key, as files written
// before that key was lowered hold them, are found by lookups and ranges,
// with the directory and without.
#include "DB/core/index/time_index_handler.h"

#include <gtest/gtest.h>

#include <random>

#include "DB/core/index/chain_page.h"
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

TEST(TimeDirectoryTest, RowsBelowTheFirstEntryAreFoundByLookupsAndRanges) {
  testutil::MemHandle h;
  TimeIndexHandler th;
  page::PageId root = 0;
  // Keys 1000, 1002, ...: about a hundred rows a page, five pages.
  constexpr std::uint64_t kRows = 500;
  const auto key_of = [](std::uint64_t id) { return 1000 + 2 * (id - 1); };
  for (std::uint64_t id = 1; id <= kRows; ++id) {
    ASSERT_TRUE(th.Insert(&h, &root, util::U64ToBE(key_of(id)), id, Row(key_of(id), id, 120), 8, nullptr).ok());
  }
  // The first entry's key raised past the first 50 rows of its page.
  constexpr std::uint64_t kFirstKey = 1101;
  ASSERT_TRUE(ChainPage::Edit(&h, root, [&](ChainPage& p) {
                util::StoreU64BE(p.MutableEntry(0), 0, kFirstKey);
                return true;
              }).ok());
  util::Result<std::unique_ptr<TimeDirectory>> dir = th.BuildDirectory(&h, root);
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ((*dir)->entries().front().key, kFirstKey);
  ASSERT_GT((*dir)->entries().size(), 3u);
  const TimeDirectory* const reads[] = {nullptr, dir->get()};  // the chain walk, then the directory

  // Lookups: each key below the first entry's, the one just above, and
  // keys no row holds.
  for (std::uint64_t key : {1000, 1002, 1050, 1098, 1100, 1102, 1300, 999, 1001, 1101}) {
    SCOPED_TRACE(::testing::Message() << "key " << key);
    const bool held = key >= 1000 && key <= key_of(kRows) && key % 2 == 0;
    const std::uint64_t id = (key - 1000) / 2 + 1;
    const util::Bytes k = util::U64ToBE(key);
    for (const TimeDirectory* d : reads) {
      util::Result<std::optional<util::Bytes>> got = d ? th.Search(&h, k, 8, *d) : th.Search(&h, root, k, 8);
      ASSERT_TRUE(got.ok()) << got.status().message();
      EXPECT_EQ(got->has_value(), held) << (d ? "with" : "without") << " the directory";
      if (held && got->has_value()) {
        EXPECT_EQ(util::LoadU64BE(**got, 0), id);
      }
    }
  }

  // Ranges that end below the first entry's key, or cross it.
  const struct {
    const char* why;
    std::optional<std::uint64_t> lo, hi;
    bool lo_inc, hi_inc;
  } ranges[] = {
      {"ending below the first entry's key", 990, 1050, true, true},
      {"one row, the smallest", 1000, 1000, true, true},
      {"open below, ending just under the first entry's key", std::nullopt, 1100, true, false},
      {"from below the first entry's key to past it", 1040, 1200, false, true},
      {"open on both sides", std::nullopt, std::nullopt, true, true},
  };
  for (const auto& r : ranges) {
    for (bool reverse : {false, true}) {
      SCOPED_TRACE(::testing::Message() << r.why << (reverse ? ", reverse" : ""));
      std::vector<std::uint64_t> want;
      for (std::uint64_t id = 1; id <= kRows; ++id) {
        const std::uint64_t k = key_of(id);
        if (r.lo && (k < *r.lo || (k == *r.lo && !r.lo_inc))) continue;
        if (r.hi && (k > *r.hi || (k == *r.hi && !r.hi_inc))) continue;
        want.push_back(id);
      }
      if (reverse) std::reverse(want.begin(), want.end());
      const util::Bytes lo_key = util::U64ToBE(r.lo.value_or(0)), hi_key = util::U64ToBE(r.hi.value_or(0));
      const KeyBound lo = r.lo ? KeyBound(lo_key) : KeyBound();
      const KeyBound hi = r.hi ? KeyBound(hi_key) : KeyBound();
      for (const TimeDirectory* d : reads) {
        std::vector<std::uint64_t> got;
        for (const util::Bytes& row : Scan(th, h, root, lo, hi, r.lo_inc, r.hi_inc, reverse, d)) {
          got.push_back(util::LoadU64BE(row, 0));
        }
        EXPECT_EQ(got, want) << (d ? "with" : "without") << " the directory";
      }
    }
  }
}

}  // namespace
}  // namespace orvl::index
