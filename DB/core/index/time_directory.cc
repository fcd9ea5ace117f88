#include "DB/core/index/time_directory.h"

#include <algorithm>
#include <iterator>

namespace orvl::index {

TimeDirectory::TimeDirectory(page::PageId entry_page, std::vector<Entry> entries, page::PageId last_chain,
                             bool rows)
    : entry_page_(entry_page), entries_(std::move(entries)), last_chain_(last_chain), rows_known_(rows) {}

void TimeDirectory::Widen(page::PageId page, std::uint64_t key) {
  auto [it, fresh] = bounds_.try_emplace(page, Bounds{key, key});
  if (!fresh) {
    it->second.min = std::min(it->second.min, key);
    it->second.max = std::max(it->second.max, key);
  }
  prefix_stale_ = true;
}

void TimeDirectory::NoteBuiltRow(page::PageId page, std::uint64_t key, std::optional<std::uint64_t> live_pk) {
  Widen(page, key);
  if (!live_pk) return;
  // Rows of a page lie in the order they were stored: runs form as they come.
  if (!runs_.empty() && runs_.back().page == page && runs_.back().last + 1 == *live_pk) {
    runs_.back().last = *live_pk;
  } else {
    runs_.push_back({*live_pk, *live_pk, page});
  }
}

bool TimeDirectory::FinishBuild() {
  std::sort(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
  std::vector<Run> merged;
  for (const Run& r : runs_) {
    if (!merged.empty() && r.first <= merged.back().last) return usable_ = false;  // one id live twice
    if (!merged.empty() && merged.back().page == r.page && merged.back().last + 1 == r.first) {
      merged.back().last = r.last;
    } else {
      merged.push_back(r);
    }
  }
  runs_ = std::move(merged);
  usable_ = runs_.size() <= kMaxRuns;
  return usable_;
}

void TimeDirectory::Place(page::PageId page, std::uint64_t pk) {
  auto it = std::upper_bound(runs_.begin(), runs_.end(), pk, [](std::uint64_t v, const Run& r) { return v < r.first; });
  if (it != runs_.begin() && std::prev(it)->last >= pk) {
    // Split the run that held pk around it.
    auto held = std::prev(it);
    const Run old = *held;
    if (old.first == pk && old.last == pk) {
      it = runs_.erase(held);
    } else if (old.first == pk) {
      held->first = pk + 1;
      it = held;
    } else if (old.last == pk) {
      held->last = pk - 1;
    } else {
      held->last = pk - 1;
      it = runs_.insert(it, Run{pk + 1, old.last, old.page});
    }
  }
  runs_.insert(it, Run{pk, pk, page});
}

void TimeDirectory::RowStored(page::PageId page, std::uint64_t key, std::uint64_t pk) {
  if (!rows_known_) return;
  Widen(page, key);
  if (runs_.empty() || pk > runs_.back().last) {
    if (!runs_.empty() && runs_.back().page == page && runs_.back().last + 1 == pk) {
      runs_.back().last = pk;
    } else {
      runs_.push_back({pk, pk, page});
    }
  } else {
    Place(page, pk);
  }
  if (runs_.size() > kMaxRuns) usable_ = false;
}

void TimeDirectory::EntryAdded(std::uint64_t key, page::PageId page, page::PageId chain) {
  // Chain pages come in chain order and the last takes the new entry, so
  // among equal keys it goes last, as the merged run has it.
  auto it = std::upper_bound(entries_.begin(), entries_.end(), key,
                             [](std::uint64_t k, const Entry& e) { return k < e.key; });
  entries_.insert(it, Entry{key, page, chain});
  last_chain_ = chain;
  prefix_stale_ = true;
}

std::uint32_t TimeDirectory::EntryFor(std::uint64_t key) const {
  auto it = std::upper_bound(entries_.begin(), entries_.end(), key,
                             [](std::uint64_t k, const Entry& e) { return k < e.key; });
  return it == entries_.begin() ? 0 : static_cast<std::uint32_t>(it - entries_.begin() - 1);
}

void TimeDirectory::FirstKeyLowered(std::uint64_t key) {
  if (!entries_.empty()) entries_.front().key = key;
}

void TimeDirectory::PageReleased(page::PageId page) {
  std::erase_if(entries_, [&](const Entry& e) { return e.page == page; });
  bounds_.erase(page);
  // Its runs name only deleted rows now.
  std::erase_if(runs_, [&](const Run& r) { return r.page == page; });
  prefix_stale_ = true;
}

const std::vector<std::uint64_t>& TimeDirectory::PrefixMax() const {
  if (!prefix_stale_) return prefix_max_;
  prefix_max_.assign(entries_.size(), 0);
  std::uint64_t max = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    auto b = bounds_.find(entries_[i].page);
    if (b != bounds_.end()) max = std::max(max, b->second.max);
    prefix_max_[i] = max;
  }
  prefix_stale_ = false;
  return prefix_max_;
}

std::vector<std::uint32_t> TimeDirectory::EntriesFor(std::optional<std::uint64_t> lo,
                                                     std::optional<std::uint64_t> hi) const {
  // Rows of a page lie at or above its entry's key but for the first page,
  // whose bounds say where they lie anyway; so no entry past `hi` counts.
  std::size_t end = entries_.size();
  if (hi) {
    end = static_cast<std::size_t>(
        std::upper_bound(entries_.begin(), entries_.end(), *hi,
                         [](std::uint64_t k, const Entry& e) { return k < e.key; }) -
        entries_.begin());
    end = std::max<std::size_t>(end, entries_.empty() ? 0 : 1);
  }
  // Readers share the directory; the first after a change sums it up.
  const std::lock_guard<std::mutex> summed_once(prefix_mu_);
  const std::vector<std::uint64_t>& pm = PrefixMax();
  std::vector<std::uint32_t> out;
  // Backward from the last entry that counts, while some page at or before
  // it reaches `lo`.
  for (std::size_t j = end; j-- > 0;) {
    if (lo && pm[j] < *lo) break;
    auto b = bounds_.find(entries_[j].page);
    if (entries_[j].page == 0 || b == bounds_.end()) continue;
    if (lo && b->second.max < *lo) continue;
    if (hi && b->second.min > *hi) continue;
    out.push_back(static_cast<std::uint32_t>(j));
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::uint64_t TimeDirectory::LowestKeyOn(page::PageId page) const {
  auto b = bounds_.find(page);
  return b == bounds_.end() ? UINT64_MAX : b->second.min;
}

std::optional<page::PageId> TimeDirectory::PageOfRow(std::uint64_t pk) const {
  auto it = std::upper_bound(runs_.begin(), runs_.end(), pk, [](std::uint64_t v, const Run& r) { return v < r.first; });
  if (it == runs_.begin()) return std::nullopt;
  --it;
  if (pk > it->last) return std::nullopt;
  return it->page;
}

}  // namespace orvl::index
