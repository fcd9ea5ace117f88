// ComposeDirectory: what one open table knows, in memory, about where the
// entries of one of its compose indexes lie, so that a lookup or a narrow
// range reads only the chain pages that can hold its keys instead of every
// page of the chain, and an insert goes straight to the first page with
// room instead of walking the full pages before it.
//
// For each entry it holds the first 8 bytes of its key part (zero filled)
// and the chain page it lies on, sorted, in chunks; for each page its
// position in the chain and whether it has room for one more entry, as the
// page itself said when it was last written or read. Keys that share their
// first 8 bytes share one directory key, so the pages it names for a key are
// a superset of those holding it: each named page is read and searched as
// before, and answers come from pages only. Built by reading the whole chain
// once (ComposeChainHandler::BuildDirectory) and kept in step by the
// handler's writes given it; whoever owns it must drop it on any write it
// did not see and on any failed write.
//
// 16 bytes per entry, and a few dozen per page. Past its item limit the
// directory forgets the keys and names every page for every key, so that a
// large index still costs little memory and its inserts still go straight
// to the first page with room. Changed only in writes of the table's
// database; its const members change nothing, so the reads that share the
// database lock share it too.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "DB/core/index/index_handler.h"

namespace orvl::index {

class ComposeDirectory {
 public:
  // Entries past which the keys are forgotten: 64 MiB of them.
  static constexpr std::size_t kMaxItems = std::size_t{1} << 22;

  ComposeDirectory(page::PageId entry_page, std::uint16_t entry_len, std::size_t max_items = kMaxItems)
      : entry_page_(entry_page), entry_len_(entry_len), max_items_(max_items) {}

  // While building: an entry of `page`, in any order; FinishBuild sorts them.
  void NoteBuiltEntry(util::ByteView key_part, page::PageId page);
  void FinishBuild();

  // A chain page joined the end of the chain; `has_room` as the page says.
  void PageLinked(page::PageId page, bool has_room);
  // A chain page without entries left the chain; the pages after it move up.
  void PageUnlinked(page::PageId page);
  // A write left `page` with room for one more entry, or without.
  void RoomChanged(page::PageId page, bool has_room);
  // The chain now begins at `entry_page` (0: it has no page left).
  void EntryPageMoved(page::PageId entry_page) { entry_page_ = entry_page; }
  // An entry with `key_part` now lies on `page` / no longer does.
  void Added(util::ByteView key_part, page::PageId page);
  void Removed(util::ByteView key_part, page::PageId page);

  // The chain pages, in chain order, that may hold an entry whose key part
  // lies in the bounds (an absent side is open; exclusive sides are taken as
  // inclusive), with their positions in the chain; every page once the keys
  // are forgotten.
  struct Spot {
    page::PageId page;
    std::size_t position;
  };
  std::vector<Spot> PagesFor(KeyBound start, KeyBound end) const;

  // The first page, in chain order, with room for one more entry; 0 when
  // every page is full. The caller checks the page before it writes there.
  page::PageId FirstWithRoom() const { return roomy_.empty() ? 0 : chain_.at(*roomy_.begin()); }
  // The chain's last page; 0 when it has none.
  page::PageId LastPage() const { return chain_.empty() ? 0 : chain_.rbegin()->second; }

  // False once the keys are forgotten.
  bool keys_known() const { return keys_known_; }
  // Always true: past its limit the directory forgets keys rather than
  // falling out of use (the time directory's counterpart can).
  bool usable() const { return true; }
  page::PageId entry_page() const { return entry_page_; }
  std::uint16_t entry_len() const { return entry_len_; }

 private:
  struct Item {
    std::uint64_t key;
    page::PageId page;
    bool operator<(const Item& o) const { return key != o.key ? key < o.key : page < o.page; }
    bool operator==(const Item& o) const { return key == o.key && page == o.page; }
  };
  static constexpr std::size_t kChunk = 512;

  // Where a page stands in the chain: its position, which moves up when a
  // page before it leaves, and its link number, which orders the chain and
  // never changes (pages join only at the end).
  struct Place {
    std::size_t position;
    std::uint64_t link;
  };

  // The first chunk whose last item is not below `item`, or the last chunk.
  std::size_t ChunkFor(const Item& item) const;
  // Counts one more item; past the limit, forgets them all.
  bool CountItem();

  page::PageId entry_page_;
  std::uint16_t entry_len_;
  std::size_t max_items_;
  std::vector<std::vector<Item>> chunks_;  // each sorted and not empty; in order
  std::size_t items_ = 0;
  bool keys_known_ = true;
  std::unordered_map<page::PageId, Place> places_;
  std::map<std::uint64_t, page::PageId> chain_;  // link number -> page
  std::set<std::uint64_t> roomy_;                 // link numbers of pages with room
  std::uint64_t next_link_ = 0;
};

// The directory key of a key part or bound: its first 8 bytes, zero filled,
// read big-endian. It never decreases as the bytes grow in range-scan order.
std::uint64_t DirectoryKey(util::ByteView bytes);

}  // namespace orvl::index
