#include "DB/core/index/row_places.h"

#include <algorithm>
#include <iterator>

namespace orvl::index {

void RowPlaces::Account(const Block& b, std::ptrdiff_t sign) {
  const std::size_t n = kBlockBytes + b.runs.capacity() * kRunBytes + b.dense.capacity() * sizeof(page::PageId);
  bytes_ = sign > 0 ? bytes_ + n : bytes_ - n;
}

bool RowPlaces::Put(Block& b, std::uint16_t slot, page::PageId page) {
  if (!b.dense.empty()) {
    const bool held = b.dense[slot] != 0;
    b.dense[slot] = page;
    b.live = b.live - (held ? 1 : 0) + (page != 0 ? 1 : 0);
    return held;
  }
  auto it = std::upper_bound(b.runs.begin(), b.runs.end(), slot,
                             [](std::uint16_t s, const Run& r) { return s < r.first; });
  bool held = false;
  if (it != b.runs.begin() && std::prev(it)->last >= slot) {
    held = true;
    auto at = std::prev(it);
    if (at->page == page) return true;
    // Take the slot out of its run, splitting the run around it.
    const Run old = *at;
    if (old.first == slot && old.last == slot) {
      it = b.runs.erase(at);
    } else if (old.first == slot) {
      at->first = static_cast<std::uint16_t>(slot + 1);
      it = at;
    } else if (old.last == slot) {
      at->last = static_cast<std::uint16_t>(slot - 1);
    } else {
      at->last = static_cast<std::uint16_t>(slot - 1);
      it = b.runs.insert(it, Run{static_cast<std::uint16_t>(slot + 1), old.last, old.page});
    }
    --b.live;
  }
  if (page == 0) return held;
  ++b.live;
  // `it` is the first run after the slot; join the runs on either side
  // when they are on the same page and touch it.
  const bool joins_left = it != b.runs.begin() && std::prev(it)->page == page && std::prev(it)->last + 1 == slot;
  const bool joins_right = it != b.runs.end() && it->page == page && it->first == slot + 1;
  if (joins_left && joins_right) {
    std::prev(it)->last = it->last;
    b.runs.erase(it);
  } else if (joins_left) {
    std::prev(it)->last = slot;
  } else if (joins_right) {
    it->first = slot;
  } else {
    b.runs.insert(it, Run{slot, slot, page});
  }
  if (b.runs.size() > kMaxRuns) {
    // Shuffled rows: one page id per row id is the smaller form now.
    b.dense.assign(kBlockIds, 0);
    for (const Run& r : b.runs) std::fill(b.dense.begin() + r.first, b.dense.begin() + r.last + 1, r.page);
    std::vector<Run>().swap(b.runs);
  }
  return held;
}

void RowPlaces::Set(std::uint64_t pk, page::PageId page) {
  if (page == 0) return Erase(pk);
  auto [at, fresh] = blocks_.try_emplace(pk / kBlockIds);
  Block& b = at->second;
  if (!fresh) Account(b, -1);
  if (!Put(b, static_cast<std::uint16_t>(pk % kBlockIds), page)) ++size_;
  Account(b, +1);
}

void RowPlaces::Erase(std::uint64_t pk) {
  auto found = blocks_.find(pk / kBlockIds);
  if (found == blocks_.end()) return;
  Block& b = found->second;
  Account(b, -1);
  if (Put(b, static_cast<std::uint16_t>(pk % kBlockIds), 0)) --size_;
  if (b.live == 0) {
    blocks_.erase(found);
    return;
  }
  Account(b, +1);
}

std::optional<page::PageId> RowPlaces::Get(std::uint64_t pk) const {
  auto found = blocks_.find(pk / kBlockIds);
  if (found == blocks_.end()) return std::nullopt;
  const Block& b = found->second;
  const std::uint16_t slot = static_cast<std::uint16_t>(pk % kBlockIds);
  if (!b.dense.empty()) {
    const page::PageId p = b.dense[slot];
    return p == 0 ? std::nullopt : std::optional<page::PageId>(p);
  }
  auto it = std::upper_bound(b.runs.begin(), b.runs.end(), slot,
                             [](std::uint16_t s, const Run& r) { return s < r.first; });
  if (it == b.runs.begin() || std::prev(it)->last < slot) return std::nullopt;
  return std::prev(it)->page;
}

}  // namespace orvl::index
