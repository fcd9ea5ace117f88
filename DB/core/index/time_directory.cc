#include "DB/core/index/time_directory.h"

#include <algorithm>

namespace orvl::index {

TimeDirectory::TimeDirectory(page::PageId entry_page, std::vector<Entry> entries, page::PageId last_chain,
                             bool rows)
    : entry_page_(entry_page), entries_(std::move(entries)), last_chain_(last_chain), rows_known_(rows) {}

void TimeDirectory::Widen(page::PageId page, std::uint64_t key) {
  auto [it, fresh] = bounds_.try_emplace(page, Bounds{key, key});
  if (!fresh) {
    it->second.min = std::min(it->second.min, key);
    if (key <= it->second.max) return;  // the greatest key is all the tree holds
    it->second.max = key;
  }
  tree_stale_ = true;
}

void TimeDirectory::NoteBuiltRow(page::PageId page, std::uint64_t key, std::optional<std::uint64_t> live_pk) {
  Widen(page, key);
  if (!live_pk) return;
  if (places_.Get(*live_pk)) duplicate_ = true;
  places_.Set(*live_pk, page);
}

bool TimeDirectory::FinishBuild() {
  usable_ = !duplicate_ && places_.bytes() <= kMaxPlaceBytes;
  return usable_;
}

void TimeDirectory::RowStored(page::PageId page, std::uint64_t key, std::uint64_t pk) {
  if (!rows_known_) return;
  Widen(page, key);
  places_.Set(pk, page);
  if (places_.bytes() > kMaxPlaceBytes) usable_ = false;
}

void TimeDirectory::EntryAdded(std::uint64_t key, page::PageId page, page::PageId chain) {
  // Chain pages come in chain order and the last takes the new entry, so
  // among equal keys it goes last, as the merged run has it.
  auto it = std::upper_bound(entries_.begin(), entries_.end(), key,
                             [](std::uint64_t k, const Entry& e) { return k < e.key; });
  entries_.insert(it, Entry{key, page, chain});
  last_chain_ = chain;
  tree_stale_ = true;
}

std::uint32_t TimeDirectory::EntryFor(std::uint64_t key) const {
  auto it = std::upper_bound(entries_.begin(), entries_.end(), key,
                             [](std::uint64_t k, const Entry& e) { return k < e.key; });
  return it == entries_.begin() ? 0 : static_cast<std::uint32_t>(it - entries_.begin() - 1);
}

void TimeDirectory::FirstKeyLowered(std::uint64_t key) {
  // Lowering the first key keeps the entries sorted, and the prefix maxima depend on pages, not on
  // entry keys, so they stay valid.
  if (!entries_.empty()) entries_.front().key = key;
}

void TimeDirectory::PageReleased(page::PageId page) {
  std::erase_if(entries_, [&](const Entry& e) { return e.page == page; });
  bounds_.erase(page);
  // No row place names it: its last live row was deleted, through this
  // directory, before it could be released.
  tree_stale_ = true;
}

const std::vector<std::uint64_t>& TimeDirectory::MaxTree() const {
  if (!tree_stale_) return max_tree_;
  tree_leaves_ = 1;
  while (tree_leaves_ < entries_.size()) tree_leaves_ *= 2;
  max_tree_.assign(2 * tree_leaves_, 0);
  for (std::size_t j = 0; j < entries_.size(); ++j) {
    auto b = bounds_.find(entries_[j].page);
    if (b != bounds_.end()) max_tree_[tree_leaves_ + j] = b->second.max;
  }
  for (std::size_t n = tree_leaves_; n-- > 1;) max_tree_[n] = std::max(max_tree_[2 * n], max_tree_[2 * n + 1]);
  tree_stale_ = false;
  return max_tree_;
}

void TimeDirectory::Reaching(std::uint64_t lo, std::size_t end, std::vector<std::uint32_t>* out) const {
  const std::vector<std::uint64_t>& t = max_tree_;
  // Depth first, left before right: node, and the first leaf it covers and
  // how many.
  struct Node {
    std::size_t n, first, width;
  };
  std::vector<Node> stack = {{1, 0, tree_leaves_}};
  while (!stack.empty()) {
    const Node at = stack.back();
    stack.pop_back();
    if (at.first >= end || t[at.n] < lo) continue;
    if (at.width == 1) {
      out->push_back(static_cast<std::uint32_t>(at.first));
      continue;
    }
    const std::size_t half = at.width / 2;
    stack.push_back({2 * at.n + 1, at.first + half, half});
    stack.push_back({2 * at.n, at.first, half});
  }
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
  std::vector<std::uint32_t> reach;
  if (lo) {
    // Readers share the directory; the first after a change sums it up.
    const std::lock_guard<std::mutex> summed_once(tree_mu_);
    MaxTree();
    // Only the entries whose page reaches `lo`, however many lie before.
    Reaching(*lo, end, &reach);
  } else {
    reach.resize(end);
    for (std::size_t j = 0; j < end; ++j) reach[j] = static_cast<std::uint32_t>(j);
  }
  std::vector<std::uint32_t> out;
  for (std::uint32_t j : reach) {
    auto b = bounds_.find(entries_[j].page);
    if (entries_[j].page == 0 || b == bounds_.end()) continue;
    if (lo && b->second.max < *lo) continue;
    if (hi && b->second.min > *hi) continue;
    out.push_back(j);
  }
  return out;
}

std::uint64_t TimeDirectory::LowestKeyOn(page::PageId page) const {
  auto b = bounds_.find(page);
  return b == bounds_.end() ? UINT64_MAX : b->second.min;
}

}  // namespace orvl::index
