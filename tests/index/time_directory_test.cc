// A time index read through its directory answers exactly as the chain
// walk does, ties included: rows sharing a key, rows below every entry,
// late rows, rows moved by updates and deleted rows, with the directory
// built midway and then kept in step by the inserts and updates given it.
// Rows of the first page that lie below its entry's key, as files written
// before that key was lowered hold them, are found by lookups and ranges,
// with the directory and without. Inserts through a directory of the chain
// pages alone write what the chain walk writes and read two chain pages
// however long the chain; a chain that does not hold what the directory
// says stops the insert with an error before anything is written. Deletes
// and updates through a directory that knows the rows go to the page it
// names for the row, write what the walk writes, and stop with an error,
// before any write, when that page does not hold the row.
#include "DB/core/index/time_index_handler.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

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
  {
    util::Result<ChainPage> p = ChainPage::Load(&h, root);
    ASSERT_TRUE(p.ok());
    util::StoreU64BE(p->MutableEntry(0), 0, kFirstKey);
    ASSERT_TRUE(p->Release().ok());
  }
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

// A page handle that notes which pages are read.
class NotingHandle : public testutil::MemHandle {
 public:
  util::Result<page::PageRef> Pin(page::PageId id) override {
    read_ids.insert(id);
    return MemHandle::Pin(id);
  }
  std::set<page::PageId> read_ids;
};

std::vector<page::PageId> ChainOf(testutil::MemHandle& h, page::PageId root) {
  std::vector<page::PageId> ids;
  EXPECT_TRUE(WalkChain(&h, root, [&](const ChainPage& p, std::size_t) {
                ids.push_back(p.Id());
                return true;
              }).ok());
  return ids;
}

TEST(TimeDirectoryTest, LateInsertsThroughTheChainWriteWhatTheWalkWritesAndReadTwoChainPages) {
  NotingHandle h;
  testutil::MemHandle walked;
  page::PageId root = 0, walked_root = 0;
  TimeIndexHandler th;
  std::unique_ptr<TimeDirectory> dir;
  std::mt19937_64 rng(5);
  // Most rows fill a data page alone, so almost every row makes an entry
  // and the chain grows to three pages; keys shuffled, and now and then one
  // below every key so far.
  std::vector<std::uint64_t> keys(3000);
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = 100000 + i * 10;
  std::shuffle(keys.begin(), keys.end(), rng);
  std::uint64_t low = 100000;
  std::size_t most_chain_pages_read = 0;
  for (std::uint64_t id = 1; id <= keys.size(); ++id) {
    const std::uint64_t key = id % 97 == 0 ? --low : keys[id - 1];
    const std::size_t width = id % 4 == 0 ? 100 : datapage::kMaxStoredRow - 8;
    const util::Bytes row = Row(key, id, width);
    const std::vector<page::PageId> chain = root == 0 ? std::vector<page::PageId>() : ChainOf(h, root);
    h.read_ids.clear();
    ASSERT_TRUE(th.Insert(&h, &root, util::U64ToBE(key), id, row, 8, dir.get()).ok()) << "row " << id;
    if (dir != nullptr) {
      // Of the pages the chain had before the insert.
      std::size_t chain_read = 0;
      for (page::PageId p : chain) chain_read += h.read_ids.count(p);
      most_chain_pages_read = std::max(most_chain_pages_read, chain_read);
    } else {
      util::Result<std::unique_ptr<TimeDirectory>> built = th.BuildDirectory(&h, root, false);
      ASSERT_TRUE(built.ok());
      ASSERT_FALSE((*built)->rows_known());
      dir = std::move(*built);
    }
    // Without a directory: the whole chain read.
    TimeIndexHandler fresh;
    ASSERT_TRUE(fresh.Insert(&walked, &walked_root, util::U64ToBE(key), id, row, 8).ok());
  }
  ASSERT_GE(ChainOf(h, root).size(), 3u);
  EXPECT_LE(most_chain_pages_read, 2u);
  ASSERT_EQ(root, walked_root);
  ASSERT_EQ(h.HighWater(), walked.HighWater());
  for (page::PageId id = 1; id < h.HighWater(); ++id) {
    ASSERT_EQ(h.Page(id) == nullptr, walked.Page(id) == nullptr) << "page " << id;
    if (h.Page(id) != nullptr) {
      ASSERT_EQ(*h.Page(id), *walked.Page(id)) << "page " << id;
    }
  }
  // What the inserts kept in step is what the chain now says.
  util::Result<std::unique_ptr<TimeDirectory>> fresh = th.BuildDirectory(&h, root, false);
  ASSERT_TRUE(fresh.ok());
  ASSERT_EQ((*fresh)->entries().size(), dir->entries().size());
  for (std::size_t i = 0; i < dir->entries().size(); ++i) {
    const TimeDirectory::Entry &a = (*fresh)->entries()[i], &b = dir->entries()[i];
    ASSERT_EQ(std::tie(a.key, a.page, a.chain), std::tie(b.key, b.page, b.chain)) << "entry " << i;
  }
  EXPECT_EQ((*fresh)->last_chain(), dir->last_chain());
}

// Shuffled deletes and updates through a directory that knows the rows
// write what the chain walk writes, page for page, and read no chain page
// but when a data page they empty leaves the chain, or a moved row is
// inserted anew.
TEST(TimeDirectoryTest, DeletesAndUpdatesThroughTheRowsWriteWhatTheWalkWritesAndReadNoChainPage) {
  NotingHandle h;
  testutil::MemHandle walked;
  page::PageId root = 0, walked_root = 0;
  TimeIndexHandler th, walker;
  std::mt19937_64 rng(23);
  // Six rows to a data page, keys shuffled: the chain runs over two pages.
  constexpr std::uint64_t kRows = 9000;
  std::vector<std::uint64_t> keys(kRows);
  for (std::uint64_t i = 0; i < kRows; ++i) keys[i] = 1000 + 3 * i;
  std::shuffle(keys.begin(), keys.end(), rng);
  std::vector<std::uint64_t> key_of(kRows + 1);
  for (std::uint64_t id = 1; id <= kRows; ++id) {
    key_of[id] = keys[id - 1];
    const util::Bytes row = Row(key_of[id], id, 2500);
    ASSERT_TRUE(th.Insert(&h, &root, util::U64ToBE(key_of[id]), id, row, 8).ok());
    ASSERT_TRUE(walker.Insert(&walked, &walked_root, util::U64ToBE(key_of[id]), id, row, 8).ok());
  }
  ASSERT_GE(ChainOf(h, root).size(), 2u);
  util::Result<std::unique_ptr<TimeDirectory>> built = th.BuildDirectory(&h, root);
  ASSERT_TRUE(built.ok());
  TimeDirectory* dir = built->get();

  std::vector<std::uint64_t> order(kRows);
  for (std::uint64_t i = 0; i < kRows; ++i) order[i] = i + 1;
  std::shuffle(order.begin(), order.end(), rng);
  std::size_t most_chain_reads = 0, most_move_reads = 0, releases = 0;
  for (std::size_t n = 0; n < order.size(); ++n) {
    const std::uint64_t id = order[n];
    const util::Bytes key = util::U64ToBE(key_of[id]);
    const std::vector<page::PageId> chain = ChainOf(h, root);
    const std::size_t freed = h.frees;
    h.read_ids.clear();
    const int op = static_cast<int>(n % 4);
    util::Status s, w;
    if (op == 0) {
      // In place: the same key, a row no longer than the stored one.
      s = th.Update(&h, &root, key, key, Row(key_of[id], id + 1, 2500), id, 8, dir);
      w = walker.Update(&walked, &walked_root, key, key, Row(key_of[id], id + 1, 2500), id, 8);
    } else if (op == 1) {
      // Moved: a new key, a longer row, or both.
      const std::uint64_t moved = n % 8 == 1 ? key_of[id] : 999 + 3 * (rng() % kRows);
      const util::Bytes to = util::U64ToBE(moved);
      s = th.Update(&h, &root, key, to, Row(moved, id, 2600), id, 8, dir);
      w = walker.Update(&walked, &walked_root, key, to, Row(moved, id, 2600), id, 8);
      key_of[id] = moved;
    } else if (op == 2) {
      s = th.Delete(&h, &root, key, 8, id, dir);
      w = walker.Delete(&walked, &walked_root, key, 8, id);
    } else {
      // By key alone: the first live row under it, as the walk takes it.
      s = th.Delete(&h, &root, key, 8, std::nullopt, dir);
      w = walker.Delete(&walked, &walked_root, key, 8, std::nullopt);
    }
    ASSERT_TRUE(s.ok()) << "op " << n << ": " << s.message();
    ASSERT_TRUE(w.ok()) << "op " << n << ": " << w.message();
    std::size_t chain_reads = 0;
    for (page::PageId p : chain) chain_reads += h.read_ids.count(p);
    if (h.frees != freed) {
      ++releases;
    } else if (op == 1) {
      most_move_reads = std::max(most_move_reads, chain_reads);
    } else {
      most_chain_reads = std::max(most_chain_reads, chain_reads);
    }
    if (n % 1000 == 999 || n + 1 == order.size()) {
      ASSERT_EQ(root, walked_root) << "op " << n;
      ASSERT_EQ(h.HighWater(), walked.HighWater());
      for (page::PageId p = 1; p < h.HighWater(); ++p) {
        ASSERT_EQ(h.Page(p) == nullptr, walked.Page(p) == nullptr) << "page " << p;
        if (h.Page(p) != nullptr) {
          ASSERT_EQ(*h.Page(p), *walked.Page(p)) << "page " << p << " after op " << n;
        }
      }
    }
  }
  EXPECT_EQ(most_chain_reads, 0u);
  // A moved row is inserted anew: the chain page of its entry and the last.
  EXPECT_LE(most_move_reads, 2u);
  EXPECT_GT(releases, 100u);
  // A deleted row has no place any more; every row was deleted or moved,
  // and the moved ones are where the directory says.
  for (std::uint64_t id = 1; id <= kRows; ++id) {
    const std::optional<page::PageId> at = dir->PageOfRow(id);
    if (!at) continue;
    util::Result<datapage::DataPage> dp = datapage::DataPage::Load(&h, *at);
    ASSERT_TRUE(dp.ok()) << "row " << id;
    EXPECT_TRUE(dp->FindRowByPK(util::U64ToBE(id)).has_value()) << "row " << id;
  }
}

// The page a directory names for a row must hold it: a row moved or marked
// behind the directory's back stops the delete or update with an error,
// before anything is written.
TEST(TimeDirectoryTest, APageThatDoesNotHoldTheRowTheDirectoryNamesStopsTheChangeBeforeAnyWrite) {
  const struct {
    const char* why;
    bool update;
  } cases[] = {{"a delete", false}, {"an update", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testutil::MemHandle h;
    TimeIndexHandler th;
    page::PageId root = 0;
    for (std::uint64_t id = 1; id <= 200; ++id) {
      const std::uint64_t key = id * 7 % 200 + 100;
      ASSERT_TRUE(th.Insert(&h, &root, util::U64ToBE(key), id, Row(key, id, 200), 8).ok());
    }
    util::Result<std::unique_ptr<TimeDirectory>> dir = th.BuildDirectory(&h, root);
    ASSERT_TRUE(dir.ok());
    // Row 50 is marked deleted behind the directory.
    const std::uint64_t key = 50 * 7 % 200 + 100;
    const std::optional<page::PageId> at = (*dir)->PageOfRow(50);
    ASSERT_TRUE(at.has_value());
    {
      util::Result<datapage::DataPage> dp = datapage::DataPage::Load(&h, *at);
      ASSERT_TRUE(dp.ok());
      ASSERT_TRUE(dp->DeleteByPK(util::U64ToBE(50)));
      ASSERT_TRUE(dp->Release().ok());
    }
    std::map<page::PageId, page::PageBuf> before;
    for (page::PageId id = 1; id < h.HighWater(); ++id) {
      if (h.Page(id) != nullptr) before[id] = *h.Page(id);
    }
    const util::Status s =
        c.update ? th.Update(&h, &root, util::U64ToBE(key), util::U64ToBE(key), Row(key, 9, 200), 50, 8, dir->get())
                 : th.Delete(&h, &root, util::U64ToBE(key), 8, 50, dir->get());
    EXPECT_TRUE(s.Is(ErrBadChainPage)) << s.message();
    for (const auto& [id, image] : before) EXPECT_EQ(*h.Page(id), image) << "page " << id;
  }
}

TEST(TimeDirectoryTest, AChainOutOfStepWithItsDirectoryStopsTheInsertBeforeAnyWrite) {
  const struct {
    const char* why;
    std::uint64_t key;  // of the row inserted after the damage
    // Damages the chain `chain` (its pages in order) of `h`.
    void (*damage)(testutil::MemHandle& h, const std::vector<page::PageId>& chain);
  } cases[] = {
      {"the chosen entry names another data page", 5005,
       [](testutil::MemHandle& h, const std::vector<page::PageId>& chain) {
         util::StoreU32BE(*h.Page(chain[0]), kChainEntriesOffset + 4 * 12 + 8, 999);
       }},
      {"the first entry's key changed, for a row below every key", 1,
       [](testutil::MemHandle& h, const std::vector<page::PageId>& chain) {
         util::StoreU64BE(*h.Page(chain[0]), kChainEntriesOffset, 3);
       }},
      {"the chosen entry's chain page is no chain page", 5005,
       [](testutil::MemHandle& h, const std::vector<page::PageId>& chain) { (*h.Page(chain[0]))[0] = 2; }},
      {"the chain's last page has a page after it", 5005,
       [](testutil::MemHandle& h, const std::vector<page::PageId>& chain) {
         util::StoreU32LE(*h.Page(chain.back()), page::PageHdr::kNextPageOffset, chain[0]);
       }},
      {"the chain's last page is free", 5005,
       [](testutil::MemHandle& h, const std::vector<page::PageId>& chain) { h.FreePage(chain.back()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testutil::MemHandle h;
    TimeIndexHandler th;
    page::PageId root = 0;
    // One row to a data page, keys 1000, 2000, ...: two chain pages.
    for (std::uint64_t id = 1; id <= 1400; ++id) {
      const std::uint64_t key = id * 1000;
      ASSERT_TRUE(th.Insert(&h, &root, util::U64ToBE(key), id, Row(key, id, datapage::kMaxStoredRow - 8), 8).ok());
    }
    util::Result<std::unique_ptr<TimeDirectory>> dir = th.BuildDirectory(&h, root, false);
    ASSERT_TRUE(dir.ok());
    const std::vector<page::PageId> chain = ChainOf(h, root);
    ASSERT_EQ(chain.size(), 2u);
    c.damage(h, chain);
    std::map<page::PageId, page::PageBuf> before;
    for (page::PageId id = 1; id < h.HighWater(); ++id) {
      if (h.Page(id) != nullptr) before[id] = *h.Page(id);
    }
    const page::PageId high = h.HighWater();
    const util::Result<page::PageId> r =
        th.Insert(&h, &root, util::U64ToBE(c.key), 5000, Row(c.key, 5000, 100), 8, dir->get());
    EXPECT_TRUE(r.status().Is(ErrBadChainPage)) << r.status().message();
    EXPECT_EQ(h.HighWater(), high);
    for (const auto& [id, image] : before) EXPECT_EQ(*h.Page(id), image) << "page " << id;
  }
}

TEST(TimeDirectoryTest, ADamagedChainGivesNoDirectory) {
  const struct {
    const char* why;
    void (*damage)(testutil::MemHandle& h, const std::vector<page::PageId>& chain);
  } cases[] = {
      {"entries of another length", [](testutil::MemHandle& h, const std::vector<page::PageId>& chain) {
         util::StoreU16LE(*h.Page(chain[1]), 22, 16);
         util::StoreU32LE(*h.Page(chain[1]), page::PageHdr::kUseSizeOffset,
                          static_cast<std::uint32_t>(kChainEntriesOffset + 16 * (util::LoadU32LE(*h.Page(chain[1]), 24))));
       }},
      {"a link back to the first page", [](testutil::MemHandle& h, const std::vector<page::PageId>& chain) {
         util::StoreU32LE(*h.Page(chain[1]), page::PageHdr::kNextPageOffset, chain[0]);
       }},
      {"a count past the page's end", [](testutil::MemHandle& h, const std::vector<page::PageId>& chain) {
         util::StoreU32LE(*h.Page(chain[0]), 24, 5000);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testutil::MemHandle h;
    TimeIndexHandler th;
    page::PageId root = 0;
    for (std::uint64_t id = 1; id <= 1400; ++id) {
      ASSERT_TRUE(th.Insert(&h, &root, util::U64ToBE(id), id, Row(id, id, datapage::kMaxStoredRow - 8), 8).ok());
    }
    const std::vector<page::PageId> chain = ChainOf(h, root);
    ASSERT_EQ(chain.size(), 2u);
    c.damage(h, chain);
    for (const bool rows : {false, true}) {
      util::Result<std::unique_ptr<TimeDirectory>> dir = th.BuildDirectory(&h, root, rows);
      EXPECT_TRUE(dir.status().Is(ErrBadChainPage)) << dir.status().message();
    }
  }
}

}  // namespace
}  // namespace orvl::index
