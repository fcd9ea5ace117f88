#include "DB/core/index/compose_directory.h"

#include <algorithm>

namespace orvl::index {

std::uint64_t DirectoryKey(util::ByteView bytes) {
  std::uint64_t k = 0;
  for (std::size_t i = 0; i < 8; ++i) k = (k << 8) | (i < bytes.size() ? bytes[i] : 0);
  return k;
}

void ComposeDirectory::NoteBuiltEntry(util::ByteView key_part, page::PageId page) {
  if (chunks_.empty()) chunks_.emplace_back();
  chunks_.back().push_back({DirectoryKey(key_part), page});
  if (++items_ > kMaxItems) usable_ = false;
}

void ComposeDirectory::FinishBuild() {
  if (chunks_.empty()) return;
  std::vector<Item> all = std::move(chunks_.back());
  chunks_.clear();
  std::sort(all.begin(), all.end());
  for (std::size_t i = 0; i < all.size(); i += kChunk) {
    chunks_.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(i),
                         all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), i + kChunk)));
  }
}

void ComposeDirectory::PageLinked(page::PageId page) { positions_.try_emplace(page, positions_.size()); }

void ComposeDirectory::PageUnlinked(page::PageId page) {
  auto it = positions_.find(page);
  if (it == positions_.end()) return;
  const std::size_t gone = it->second;
  positions_.erase(it);
  for (auto& [id, pos] : positions_) {
    if (pos > gone) --pos;
  }
}

std::size_t ComposeDirectory::ChunkFor(const Item& item) const {
  std::size_t lo = 0, hi = chunks_.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (chunks_[mid].back() < item) lo = mid + 1; else hi = mid;
  }
  return std::min(lo, chunks_.size() - 1);
}

void ComposeDirectory::Added(util::ByteView key_part, page::PageId page) {
  const Item item{DirectoryKey(key_part), page};
  if (++items_ > kMaxItems) usable_ = false;
  if (chunks_.empty()) {
    chunks_.push_back({item});
    return;
  }
  const std::size_t c = ChunkFor(item);
  std::vector<Item>& chunk = chunks_[c];
  chunk.insert(std::upper_bound(chunk.begin(), chunk.end(), item), item);
  if (chunk.size() >= 2 * kChunk) {
    std::vector<Item> upper(chunk.begin() + kChunk, chunk.end());
    chunk.resize(kChunk);
    chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(c) + 1, std::move(upper));
  }
}

void ComposeDirectory::Removed(util::ByteView key_part, page::PageId page) {
  if (chunks_.empty()) return;
  const Item item{DirectoryKey(key_part), page};
  const std::size_t c = ChunkFor(item);
  std::vector<Item>& chunk = chunks_[c];
  auto it = std::lower_bound(chunk.begin(), chunk.end(), item);
  if (it == chunk.end() || !(*it == item)) return;
  chunk.erase(it);
  --items_;
  if (chunk.empty()) chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(c));
}

std::vector<ComposeDirectory::Spot> ComposeDirectory::PagesFor(KeyBound start, KeyBound end) const {
  std::vector<Spot> spots;
  if (chunks_.empty()) return spots;
  const std::uint64_t lo = start ? DirectoryKey(*start) : 0;
  const std::uint64_t hi = end ? DirectoryKey(*end) : UINT64_MAX;
  std::unordered_map<page::PageId, bool> seen;
  for (std::size_t c = ChunkFor(Item{lo, 0}); c < chunks_.size(); ++c) {
    const std::vector<Item>& chunk = chunks_[c];
    if (chunk.front().key > hi) break;
    for (auto it = std::lower_bound(chunk.begin(), chunk.end(), Item{lo, 0}); it != chunk.end() && it->key <= hi;
         ++it) {
      if (!seen.emplace(it->page, true).second) continue;
      auto pos = positions_.find(it->page);
      spots.push_back({it->page, pos == positions_.end() ? SIZE_MAX : pos->second});
    }
  }
  std::sort(spots.begin(), spots.end(), [](const Spot& a, const Spot& b) { return a.position < b.position; });
  return spots;
}

}  // namespace orvl::index
