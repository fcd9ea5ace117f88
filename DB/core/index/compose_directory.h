// ComposeDirectory: what one open table knows, in memory, about where the
// entries of one of its compose indexes lie, so that a lookup or a narrow
// range reads only the chain pages that can hold its keys instead of every
// page of the chain.
//
// For each entry it holds the first 8 bytes of its key part (zero filled)
// and the chain page it lies on, sorted, in chunks; and each page's position
// in the chain. Keys that share their first 8 bytes share one directory key,
// so the pages it names for a key are a superset of those holding it: each
// named page is read and searched as before, and answers come from pages
// only. Built by reading the whole chain once (ComposeChainHandler::
// BuildDirectory) and kept in step by the handler's writes given it; whoever
// owns it must drop it on any write it did not see and on any failed write.
//
// 16 bytes per entry; a directory past kMaxItems stops being usable and is
// to be dropped. Changed only in writes of the table's database; its const
// members change nothing, so the reads that share the database lock share
// it too.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "DB/core/index/index_handler.h"

namespace orvl::index {

class ComposeDirectory {
 public:
  // Entries past which the directory gives up: 64 MiB of them.
  static constexpr std::size_t kMaxItems = std::size_t{1} << 22;

  ComposeDirectory(page::PageId entry_page, std::uint16_t entry_len)
      : entry_page_(entry_page), entry_len_(entry_len) {}

  // While building: an entry of `page`, in any order; FinishBuild sorts them.
  void NoteBuiltEntry(util::ByteView key_part, page::PageId page);
  void FinishBuild();

  // A chain page joined the end of the chain.
  void PageLinked(page::PageId page);
  // A chain page without entries left the chain; the pages after it move up.
  void PageUnlinked(page::PageId page);
  // The chain now begins at `entry_page` (0: it has no page left).
  void EntryPageMoved(page::PageId entry_page) { entry_page_ = entry_page; }
  // An entry with `key_part` now lies on `page` / no longer does.
  void Added(util::ByteView key_part, page::PageId page);
  void Removed(util::ByteView key_part, page::PageId page);

  // The chain pages, in chain order, that may hold an entry whose key part
  // lies in the bounds (an absent side is open; exclusive sides are taken as
  // inclusive), with their positions in the chain.
  struct Spot {
    page::PageId page;
    std::size_t position;
  };
  std::vector<Spot> PagesFor(KeyBound start, KeyBound end) const;

  bool usable() const { return usable_; }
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

  // The first chunk whose last item is not below `item`, or the last chunk.
  std::size_t ChunkFor(const Item& item) const;

  page::PageId entry_page_;
  std::uint16_t entry_len_;
  std::vector<std::vector<Item>> chunks_;  // each sorted and not empty; in order
  std::size_t items_ = 0;
  std::unordered_map<page::PageId, std::size_t> positions_;
  bool usable_ = true;
};

// The directory key of a key part or bound: its first 8 bytes, zero filled,
// read big-endian. It never decreases as the bytes grow in range-scan order.
std::uint64_t DirectoryKey(util::ByteView bytes);

}  // namespace orvl::index
