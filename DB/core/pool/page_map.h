// PageMap: values by page id, for the buffer pool, whose lookups run on
// every pin of a page a write changes. Open addressing with linear probing
// in a power-of-two table: a lookup is a multiply, a shift and, nearly
// always, one probe. Entries are never taken out one by one, only all at
// once (Clear), so no probe chain ever needs mending.
//
// Growing moves the values: a pointer or reference to one is good until the
// next Emplace. Not thread safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "DB/core/page/page_header.h"
#include "DB/core/pool/page_hash.h"

namespace orvl::pool {

template <typename V>
class PageMap {
 public:
  PageMap() { Resize(kMinSlots); }

  V* Find(page::PageId id) {
    for (std::size_t i = Home(id);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (s.id == id) return &s.value;
    }
  }

  // The value of `id`, made default when there was none; the second member
  // says whether it was made.
  std::pair<V*, bool> Emplace(page::PageId id) {
    if ((size_ + 1) * 2 > slots_.size()) Resize(slots_.size() * 2);
    return Place(id);
  }

  // Calls fn(id, value&) for every value, in no particular order.
  template <typename Fn>
  void ForEach(Fn&& fn) {
    for (Slot& s : slots_) {
      if (s.used) fn(s.id, s.value);
    }
  }

  // Forgets every value. The table keeps its size: the next round of
  // saves is likely to need it again.
  void Clear() {
    if (size_ == 0) return;
    for (Slot& s : slots_) s = Slot{};
    size_ = 0;
  }

  std::size_t size() const { return size_; }

 private:
  static constexpr std::size_t kMinSlots = 1024;

  struct Slot {
    page::PageId id = 0;
    bool used = false;
    V value{};
  };

  std::size_t Home(page::PageId id) const { return PageHome(id, slots_.size()); }

  void Resize(std::size_t n) {
    std::vector<Slot> old(n);
    old.swap(slots_);
    mask_ = n - 1;
    size_ = 0;
    for (Slot& s : old) {
      if (!s.used) continue;
      std::pair<V*, bool> placed = Place(s.id);
      *placed.first = std::move(s.value);
    }
  }

  // The slot of `id`, taken when there was none. REQUIRES: a free slot.
  std::pair<V*, bool> Place(page::PageId id) {
    for (std::size_t i = Home(id);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (!s.used) {
        s.used = true;
        s.id = id;
        ++size_;
        return {&s.value, true};
      }
      if (s.id == id) return {&s.value, false};
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

}  // namespace orvl::pool
