// RowPlaces: which data page holds the live copy of each row id, in memory,
// for a time directory (time_directory.h).
//
// Row ids are grouped in blocks of kBlockIds consecutive ids. A block keeps
// its ids as runs of consecutive ids on one page while runs are the smaller
// form (rows that arrived in time order), and as one page id per row id
// once they are not (rows that arrived shuffled); so a block never takes
// more than 4 bytes per row id, and placing, moving or dropping one row id
// costs at most one block's work, however many rows there are.
//
// Not thread-safe for writers; its const members change nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "DB/core/page/page_header.h"

namespace orvl::index {

class RowPlaces {
 public:
  // Row ids per block: a dense block is 4 KiB.
  static constexpr std::uint64_t kBlockIds = 1024;

  // Row `pk` lives on `page` (not 0) now; an earlier place is forgotten.
  void Set(std::uint64_t pk, page::PageId page);
  // Row `pk` is not live any more.
  void Erase(std::uint64_t pk);
  // The page of row `pk`, none when it is not live.
  std::optional<page::PageId> Get(std::uint64_t pk) const;

  // What the places take in memory, about: blocks and their contents.
  std::size_t bytes() const { return bytes_; }
  // Row ids placed (for tests).
  std::size_t size() const { return size_; }

 private:
  struct Run {
    std::uint16_t first = 0, last = 0;  // ids within the block
    page::PageId page = 0;
  };
  static constexpr std::size_t kRunBytes = sizeof(Run);
  static constexpr std::size_t kDenseBytes = kBlockIds * sizeof(page::PageId);
  // A block turns dense once its runs would take more than its dense form.
  static constexpr std::size_t kMaxRuns = kDenseBytes / kRunBytes;
  // Fixed cost of a block: its map node and vector headers, about.
  static constexpr std::size_t kBlockBytes = 96;

  struct Block {
    std::vector<Run> runs;            // by first id, disjoint; unused once dense
    std::vector<page::PageId> dense;  // kBlockIds slots (0: no row) once dense
    std::uint32_t live = 0;
  };

  // Places `slot` of `b` on `page` (0: takes it out); answers whether the
  // slot held a row before.
  bool Put(Block& b, std::uint16_t slot, page::PageId page);
  void Account(const Block& b, std::ptrdiff_t sign);

  std::unordered_map<std::uint64_t, Block> blocks_;
  std::size_t bytes_ = 0;
  std::size_t size_ = 0;
};

}  // namespace orvl::index
