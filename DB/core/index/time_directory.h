// TimeDirectory: what one open table knows, in memory, about the pages of
// one of its time indexes, so that neither reads nor inserts need walk every
// page:
//   - the chain's entries merged into one sorted run, as the handler sees
//     them, each with the chain page that holds it, and the chain's last
//     page, where new entries go;
//   - for each data page, the smallest and greatest key of the rows ever
//     stored on it (deleted rows included: the bounds only ever widen);
//   - which data page holds the live copy of each row id (row_places.h).
// The first part is read from the chain pages alone (TimeIndexHandler::
// BuildDirectory without rows), which is all an insert needs; the other two
// take a read of every data page and are there only when rows_known().
// It is kept in step by the handler's writes that are given it. Whoever
// owns it must drop it on any write it did not see and on any failed write;
// it holds no page, and the handler checks every entry and row place it
// takes from it against the page named before writing through it.
//
// Its size grows with the number of data pages and of rows, at most about 4
// bytes a row; a directory whose row places pass kMaxPlaceBytes stops being
// usable (usable() turns false) and is to be dropped. Changed only in
// writes of the table's database; reads, which run side by side, share it
// (the one thing they compute on first use, a tree of the greatest key of
// each entry's page, has a mutex of its own). The owner shares it with the
// reads it hands it to, so that a read that outlives its owner's copy (a
// write from a scan's callback drops it) still holds a whole one.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "DB/core/index/row_places.h"
#include "DB/core/page/page_header.h"

namespace orvl::index {

class TimeDirectory {
 public:
  // Memory for row places past which the directory gives up: 64 MiB, some
  // 16 million rows that arrived shuffled.
  static constexpr std::size_t kMaxPlaceBytes = std::size_t{64} << 20;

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
  // or too many rows, and the directory must not be used.
  bool FinishBuild();

  // A row `pk` with `key` was stored on `page` (a new row, or the new copy
  // of a moved one: its older copy is marked deleted by the same write).
  void RowStored(page::PageId page, std::uint64_t key, std::uint64_t pk);
  // Row `pk` was marked deleted.
  void RowDeleted(std::uint64_t pk) {
    if (rows_known_) places_.Erase(pk);
  }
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
  std::optional<page::PageId> PageOfRow(std::uint64_t pk) const { return places_.Get(pk); }
  // Memory the row places take, about (for tests and benchmarks).
  std::size_t place_bytes() const { return places_.bytes(); }

 private:
  struct Bounds {
    std::uint64_t min = 0, max = 0;
  };

  void Widen(page::PageId page, std::uint64_t key);
  // The greatest key ever stored on entry j's page (0 for none), for every
  // j, as a tree whose inner nodes hold the greatest of their leaves.
  // REQUIRES: tree_mu_ held.
  const std::vector<std::uint64_t>& MaxTree() const;
  // Appends to `out`, ascending, the positions below `end` whose leaf in
  // the tree is at least `lo`.
  void Reaching(std::uint64_t lo, std::size_t end, std::vector<std::uint32_t>* out) const;

  page::PageId entry_page_;
  std::vector<Entry> entries_;
  page::PageId last_chain_;
  bool rows_known_;
  std::unordered_map<page::PageId, Bounds> bounds_;
  RowPlaces places_;
  bool duplicate_ = false;  // the build met a row id live twice
  bool usable_ = true;
  // max_tree_: leaves from tree_leaves_ on, one per entry; rebuilt after
  // any change. REQUIRES: tree_mu_ held, or a write.
  mutable std::vector<std::uint64_t> max_tree_;
  mutable std::size_t tree_leaves_ = 0;
  mutable bool tree_stale_ = true;
  mutable std::mutex tree_mu_;
};

}  // namespace orvl::index
