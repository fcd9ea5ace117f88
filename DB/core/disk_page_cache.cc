/*
 * Each call locks the one slot its id maps to. Ids 512 apart, such as 3 and 515, share a slot, so
 * every call but Put compares the stored id before it acts.
 */
#include "DB/core/disk_page_cache.h"

#include <algorithm>

namespace orvl::core {

bool DiskPageCache::Visit(page::PageId id, page::PageVisitor visit) const {
  const Slot& s = SlotOf(id);
  const std::shared_lock<std::shared_mutex> lock(s.mu);
  // Id 0 marks an empty slot, so without the first test page 0 would match one whose buffer may
  // not exist yet.
  if (id == 0 || s.id != id) return false;
  visit(page::ConstPageView(s.buf->data(), page::kPageSize));
  return true;
}

bool DiskPageCache::Get(page::PageId id, page::PageView out) const {
  return Visit(id, [&](page::ConstPageView page) { std::copy(page.begin(), page.end(), out.begin()); });
}

void DiskPageCache::Put(page::PageId id, page::ConstPageView image) {
  if (id == 0) return;
  Slot& s = SlotOf(id);
  const std::lock_guard<std::shared_mutex> lock(s.mu);
  if (!s.buf) s.buf = page::NewPageBuf(page::PageFill::kAny);
  std::copy(image.begin(), image.end(), s.buf->begin());
  s.id = id;
}

void DiskPageCache::Written(page::PageId id, page::ConstPageView image) {
  Slot& s = SlotOf(id);
  const std::lock_guard<std::shared_mutex> lock(s.mu);
  if (id != 0 && s.id == id) std::copy(image.begin(), image.end(), s.buf->begin());
}

void DiskPageCache::Drop(page::PageId id) {
  Slot& s = SlotOf(id);
  const std::lock_guard<std::shared_mutex> lock(s.mu);
  // The buffer stays with the slot for the next Put.
  if (s.id == id) s.id = 0;
}

}  // namespace orvl::core
