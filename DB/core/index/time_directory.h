// TimeDirectory: what one open table knows, in memory, about the pages of
// one of its time indexes, so that neither reads nor inserts need walk every
// page:
//   - the chain's entries merged into one sorted run, as the handler sees
//     them, each with the chain page that holds it, and the chain's last
//     page, where new entries go;
//   - for each data page, the smallest and greatest key of the rows ever
//     stored on it (deleted rows included: the bounds only ever widen);
//   - which data page holds the live copy of each row id, as runs of
//     consecutive row ids on one page.
// The first part is read from the chain pages alone (TimeIndexHandler::
// BuildDirectory without rows), which is all an insert needs; the other two
// take a read of every data page and are there only when rows_known().
// It is kept in step by the handler's writes that are given it. Whoever
// owns it must drop it on any write it did not see and on any failed write;
// it holds no page, and the handler checks every entry it takes from it
// against the chain page named before writing through it.
//
// Its size grows with the number of data pages and of runs; a directory
// whose runs pass kMaxRuns stops being usable (usable() turns false) and is
// to be dropped. Changed only in writes of the table's database; reads,
// which run side by side, share it (the one thing they compute on first use,
// the running maximum of page keys, has a mutex of its own).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "DB/core/page/page_header.h"

namespace orvl::index {

class TimeDirectory {
 public:
  // Runs of row ids past which the directory gives up: 24 MiB of them.
  static constexpr std::size_t kMaxRuns = std::size_t{1} << 20;

  struct Entry {
    std::uint64_t key = 0;  // the time, as the 8 big-endian key bytes read
    page::PageId page = 0;
    page::PageId chain = 0;  // the chain page that holds the entry
  };

  // A directory of a chain whose merged entries are `entries` and whose last
  // page is `last_chain`. With `rows`, the rows are noted next
  // (NoteBuiltRow, then FinishBuild); without, the directory knows the
  // entries alone.
  TimeDirectory(page::PageId entry_page, std::vector<Entry> entries, page::PageId last_chain, bool rows);

  // While building: every row found on `page`, in page order; `live_pk` is
  // the row id of a live row, none for a deleted one.
  void NoteBuiltRow(page::PageId page, std::uint64_t key, std::optional<std::uint64_t> live_pk);
  // Ends the build; false when the pages held two live copies of one row id
  // or too many runs, and the directory must not be used.
  bool FinishBuild();

  // A row `pk` with `key` was stored on `page` (a new row, or the new copy
  // of a moved one: its older copy is marked deleted by the same write).
  void RowStored(page::PageId page, std::uint64_t key, std::uint64_t pk);
  // An entry (key, page) joined the chain on `chain`, which is now the
  // chain's last page.
  void EntryAdded(std::uint64_t key, page::PageId page, page::PageId chain);
  // The first entry's key was lowered to `key`.
  void FirstKeyLowered(std::uint64_t key);
  // Data page `page` left the index with every entry naming it.
  void PageReleased(page::PageId page);
  // Chain pages left the chain, which now runs from `entry_page` to
  // `last_chain`.
  void ChainRelinked(page::PageId entry_page, page::PageId last_chain) {
    entry_page_ = entry_page;
    last_chain_ = last_chain;
  }

  bool usable() const { return usable_; }
  // True when the directory knows the rows too, not only the entries.
  bool rows_known() const { return rows_known_; }
  page::PageId entry_page() const { return entry_page_; }
  page::PageId last_chain() const { return last_chain_; }
  const std::vector<Entry>& entries() const { return entries_; }

  // The position of the entry whose page takes a row of `key`: the last
  // entry whose key is not greater, or the first when every key is greater.
  // REQUIRES: entries() not empty.
  std::uint32_t EntryFor(std::uint64_t key) const;

  // The three below REQUIRE rows_known().
  // The positions, ascending, of the entries whose page may hold a row with
  // a key in [lo, hi] (an absent side is open); entries naming page 0 and
  // pages that never held a row are left out.
  std::vector<std::uint32_t> EntriesFor(std::optional<std::uint64_t> lo, std::optional<std::uint64_t> hi) const;

  // A key that no row ever stored on `page` lies below; the greatest key for
  // a page that never held a row.
  std::uint64_t LowestKeyOn(page::PageId page) const;

  // The page that holds the live copy of row `pk`, as far as this directory
  // knows; none when no row of that id is live.
  std::optional<page::PageId> PageOfRow(std::uint64_t pk) const;

 private:
  struct Bounds {
    std::uint64_t min = 0, max = 0;
  };
  struct Run {
    std::uint64_t first = 0, last = 0;
    page::PageId page = 0;
  };

  void Widen(page::PageId page, std::uint64_t key);
  // Makes `pk` a run of its own on `page`, taking it out of the run it was in.
  void Place(page::PageId page, std::uint64_t pk);
  const std::vector<std::uint64_t>& PrefixMax() const;

  page::PageId entry_page_;
  std::vector<Entry> entries_;
  page::PageId last_chain_;
  bool rows_known_;
  std::unordered_map<page::PageId, Bounds> bounds_;
  std::vector<Run> runs_;  // by first row id, disjoint
  bool usable_ = true;
  // prefix_max_[i]: the greatest key of the pages of entries 0..i; rebuilt
  // after any change.
  // REQUIRES: prefix_mu_ held, or a write.
  mutable std::vector<std::uint64_t> prefix_max_;
  mutable bool prefix_stale_ = true;
  mutable std::mutex prefix_mu_;
};

}  // namespace orvl::index
