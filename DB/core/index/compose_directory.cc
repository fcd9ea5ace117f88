/*
 * Keeps sorted chunks of (directory key, page) items beside the order, position and room of the
 * chain's pages. A build calls NoteBuiltEntry, which leaves the items unsorted, and then
 * FinishBuild, which must run before any search. PagesFor turns key bounds into pages through the
 * chunks; once CountItem passes the limit it lists the whole chain instead.
 */
#include "DB/core/index/compose_directory.h"

#include <algorithm>

namespace orvl::index {

std::uint64_t DirectoryKey(util::ByteView bytes) {
  std::uint64_t k = 0;
  // A missing byte shifts in as zero, so short keys stay left-aligned: the bytes 01 02 give
  // 0x0102000000000000.
  for (std::size_t i = 0; i < 8; ++i) k = (k << 8) | (i < bytes.size() ? bytes[i] : 0);
  return k;
}

bool ComposeDirectory::CountItem() {
  if (!keys_known_) return false;
  if (++items_ <= max_items_) return true;
  keys_known_ = false;
  items_ = 0;
  // The swap gives the memory back, which clear() need not do. Nothing sets keys_known_ again, so
  // forgetting is final.
  std::vector<std::vector<Item>>().swap(chunks_);
  return false;
}

void ComposeDirectory::NoteBuiltEntry(util::ByteView key_part, page::PageId page) {
  if (!CountItem()) return;
  if (chunks_.empty()) chunks_.emplace_back();
  chunks_.back().push_back({DirectoryKey(key_part), page});
}

void ComposeDirectory::FinishBuild() {
  if (chunks_.empty()) return;
  std::vector<Item> all = std::move(chunks_.back());
  chunks_.clear();
  std::sort(all.begin(), all.end());
  // 1200 items become chunks of 512, 512 and 176.
  for (std::size_t i = 0; i < all.size(); i += kChunk) {
    chunks_.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(i),
                         all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), i + kChunk)));
  }
}

void ComposeDirectory::PageLinked(page::PageId page, bool has_room) {
  const std::uint64_t link = next_link_;
  // The position is the page count before the insertion; a page already known keeps its place and
  // uses up no link number.
  if (!places_.try_emplace(page, Place{places_.size(), link}).second) return;
  ++next_link_;
  chain_.emplace(link, page);
  if (has_room) roomy_.insert(link);
}

void ComposeDirectory::PageUnlinked(page::PageId page) {
  auto it = places_.find(page);
  if (it == places_.end()) return;
  const Place gone = it->second;
  places_.erase(it);
  chain_.erase(gone.link);
  roomy_.erase(gone.link);
  // Positions stay gapless: when position 2 of five leaves, 3 and 4 become 2 and 3.
  for (auto& [id, place] : places_) {
    if (place.position > gone.position) --place.position;
  }
}

void ComposeDirectory::RoomChanged(page::PageId page, bool has_room) {
  auto it = places_.find(page);
  if (it == places_.end()) return;
  if (has_room) roomy_.insert(it->second.link); else roomy_.erase(it->second.link);
}

std::size_t ComposeDirectory::ChunkFor(const Item& item) const {
  std::size_t lo = 0, hi = chunks_.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (chunks_[mid].back() < item) lo = mid + 1; else hi = mid;
  }
  // Callers rule out an empty chunks_ first, since the 0 returned then would name no chunk.
  return std::min(lo, chunks_.size() - 1);
}

void ComposeDirectory::Added(util::ByteView key_part, page::PageId page) {
  if (!CountItem()) return;
  const Item item{DirectoryKey(key_part), page};
  if (chunks_.empty()) {
    chunks_.push_back({item});
    return;
  }
  const std::size_t c = ChunkFor(item);
  std::vector<Item>& chunk = chunks_[c];
  chunk.insert(std::upper_bound(chunk.begin(), chunk.end(), item), item);
  // At 1024 items the chunk splits into two of 512, which bounds what one insertion shifts.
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
  // An empty chunk must go, because ChunkFor and PagesFor call back() and front() without a check.
  if (chunk.empty()) chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(c));
}

std::vector<ComposeDirectory::Spot> ComposeDirectory::PagesFor(KeyBound start, KeyBound end) const {
  std::vector<Spot> spots;
  if (!keys_known_) {
    for (const auto& [link, page] : chain_) spots.push_back({page, places_.at(page).position});
    return spots;
  }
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
      auto place = places_.find(it->page);
      // A page with no known place is still named, sorted behind the placed ones.
      spots.push_back({it->page, place == places_.end() ? SIZE_MAX : place->second.position});
    }
  }
  std::sort(spots.begin(), spots.end(), [](const Spot& a, const Spot& b) { return a.position < b.position; });
  return spots;
}

}  // namespace orvl::index
