/*
 * Keeps one remembered page image per chain in a map behind a mutex, keyed by handle address and
 * entry page. Get shares ownership of the hint, so a reader can go on using it after another
 * thread replaces or drops it.
 */
#include "DB/core/index/chain_hint.h"

#include <algorithm>

namespace orvl::index {

bool ChainHint::Matches(const ChainPage& p) const {
  page::ConstPageView img = p.Image();
  return std::equal(img.begin(), img.end(), image.begin());
}

std::shared_ptr<const ChainHint> ChainHints::Get(const page::HandleDb* h, page::PageId entry_page) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = hints_.find({h, entry_page});
  return it == hints_.end() ? nullptr : it->second;
}

void ChainHints::Put(const page::HandleDb* h, page::PageId entry_page, const ChainPage& p, std::size_t position) {
  auto hint = std::make_shared<ChainHint>();
  hint->position = position;
  page::ConstPageView img = p.Image();
  std::copy(img.begin(), img.end(), hint->image.begin());
  std::lock_guard<std::mutex> lock(mu_);
  // Replacing a chain's own hint does not grow the map, so a full map is cleared only for a new
  // key.
  if (hints_.size() >= kMaxChains && hints_.find({h, entry_page}) == hints_.end()) hints_.clear();
  hints_[{h, entry_page}] = std::move(hint);
}

void ChainHints::Forget(const page::HandleDb* h, page::PageId entry_page) {
  std::lock_guard<std::mutex> lock(mu_);
  hints_.erase({h, entry_page});
}

}  // namespace orvl::index
