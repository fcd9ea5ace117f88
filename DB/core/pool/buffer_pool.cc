#include "DB/core/pool/buffer_pool.h"

#include <algorithm>

namespace orvl::pool {

BufferPool::BufferPool(std::size_t capacity, DiskWrite disk_write)
    : capacity_(capacity), disk_write_(std::move(disk_write)) {
  pages_.reserve(capacity_);
}

util::Bytes& BufferPool::Own(Entry& e, const void* held) {
  // Under the exclusive lock no pin is being taken, so a count of one is
  // the pool's alone, and a count of two with the changer's own pin is too.
  const util::Bytes* bytes = e.data.get();
  const long others = e.data.use_count() - (held != nullptr && held == bytes ? 1 : 0);
  if (others > 1) Replace(e, std::make_shared<Copy>(e.data->begin(), e.data->end()), e.dirty);
  return *e.data;
}

void BufferPool::Replace(Entry& e, std::shared_ptr<Copy> fresh, bool dirty) {
  if (e.data) e.data->dirty_copy.store(false, std::memory_order_relaxed);
  fresh->dirty_copy.store(dirty, std::memory_order_relaxed);
  e.data = std::move(fresh);
}

util::Bytes* BufferPool::DirtyInPlace(const std::shared_ptr<const void>& keep) {
  // The pool made `keep` from a Copy, seen as its util::Bytes.
  const auto* bytes = static_cast<const util::Bytes*>(keep.get());
  auto* copy = const_cast<Copy*>(static_cast<const Copy*>(bytes));
  // Two holders: the pool's entry, for the copy is its dirty one still, and
  // the pin that holds `keep`.
  if (!copy->dirty_copy.load(std::memory_order_relaxed) || keep.use_count() != 2) return nullptr;
  return copy;
}

util::Status BufferPool::WritePage(page::PageId id, util::ByteView buf) {
  std::function<void()> fire;
  {
    const std::lock_guard<std::shared_mutex> lock(mu_);
    auto [it, inserted] = pages_.try_emplace(id);
    NotePresentLocked(id);
    Entry& e = it->second;
    // A page saved again before the next commit is the common case (the
    // last data page, its leaf, the catalogue page): its entry's buffer
    // takes the new bytes instead of a fresh one being made.
    if (inserted || e.data.use_count() > 1) {
      Replace(e, std::make_shared<Copy>(buf.begin(), buf.end()), true);
    } else {
      e.data->assign(buf.begin(), buf.end());
      e.data->dirty_copy.store(true, std::memory_order_relaxed);
    }
    MarkDirtyLocked(e, inserted, buf.size());
    CountedLocked();
    if (ThresholdReached()) fire = on_threshold_;
  }
  if (fire) fire();
  return util::Status();
}

std::shared_ptr<const util::Bytes> BufferPool::Pin(page::PageId id) {
  if (!MaybePresent(id)) return nullptr;
  const std::shared_lock<std::shared_mutex> lock(mu_);
  auto it = pages_.find(id);
  if (it == pages_.end() || it->second.data->size() != page::kPageSize) return nullptr;
  return it->second.data;
}

template <typename Make>
BufferPool::Entry& BufferPool::DirtyEntryLocked(page::PageId id, Make&& make, const void* held, bool* made) {
  auto [it, inserted] = pages_.try_emplace(id);
  NotePresentLocked(id);
  Entry& e = it->second;
  *made = inserted || !e.dirty || e.data->size() != page::kPageSize;
  if (*made) {
    // A new dirty copy, as a save of the whole page makes one.
    Replace(e, make(), true);
    MarkDirtyLocked(e, inserted, page::kPageSize);
    CountedLocked();
    return e;
  }
  (void)Own(e, held);
  return e;
}

std::shared_ptr<util::Bytes> BufferPool::MarkDirty(page::PageId id, page::ConstPageView current, const void* held) {
  const std::lock_guard<std::shared_mutex> lock(mu_);
  bool made = false;
  return DirtyEntryLocked(
             id, [&] { return std::make_shared<Copy>(current.begin(), current.end()); }, held, &made)
      .data;
}

std::shared_ptr<util::Bytes> BufferPool::MarkDirtyZeroed(page::PageId id) {
  const std::lock_guard<std::shared_mutex> lock(mu_);
  bool made = false;
  Entry& e = DirtyEntryLocked(id, [] { return std::make_shared<Copy>(page::kPageSize); }, nullptr, &made);
  // A new copy is made zeroed.
  if (!made) std::fill(e.data->begin(), e.data->end(), 0);
  return e.data;
}

void BufferPool::Edited() {
  if (!ThresholdReached()) return;
  std::function<void()> fire;
  {
    const std::shared_lock<std::shared_mutex> lock(mu_);
    fire = on_threshold_;
  }
  if (fire) fire();
}

void BufferPool::MarkDirtyLocked(Entry& e, bool inserted, std::size_t len) {
  if (inserted || !e.dirty) {
    e.dirty = true;
    e.page_len = len;
    dirty_count_.store(dirty_count_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
}

bool BufferPool::ThresholdReached() const {
  // Decided after every save, also one that only replaced a dirty copy;
  // clean entries count towards the page total too. A threshold is set only
  // together with its callback.
  const std::int64_t threshold = dirty_threshold_.load(std::memory_order_relaxed);
  return threshold > 0 && (dirty_count_.load(std::memory_order_relaxed) >= threshold ||
                           entries_.load(std::memory_order_relaxed) >= threshold);
}

std::vector<DirtyPage> BufferPool::CollectDirty() {
  const std::lock_guard<std::shared_mutex> lock(mu_);
  std::vector<DirtyPage> out;
  out.reserve(pages_.size());
  // Every entry leaves the map, so its bytes move to the receiver instead of
  // being copied, unless a pin still holds them.
  for (auto& [id, e] : pages_) {
    e.data->dirty_copy.store(false, std::memory_order_relaxed);
    if (!e.dirty) continue;
    util::Bytes& bytes = *e.data;
    out.push_back(DirtyPage{id, e.data.use_count() > 1 ? util::Bytes(bytes) : std::move(bytes), e.page_len});
  }
  pages_.clear();
  for (std::atomic<std::uint64_t>& w : present_) w.store(0, std::memory_order_relaxed);
  CountedLocked();
  dirty_count_.store(0, std::memory_order_relaxed);
  return out;
}

void BufferPool::Restore(std::vector<DirtyPage> pages) {
  const std::lock_guard<std::shared_mutex> lock(mu_);
  for (DirtyPage& p : pages) {
    auto [it, inserted] = pages_.try_emplace(p.page_id);
    NotePresentLocked(p.page_id);
    if (!inserted && it->second.dirty) continue;
    Entry& e = it->second;
    Replace(e, std::make_shared<Copy>(std::move(p.data)), true);
    e.dirty = true;
    e.page_len = p.page_len;
    dirty_count_.store(dirty_count_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  CountedLocked();
}

void BufferPool::Flush() {
  for (const DirtyPage& p : CollectDirty()) {
    (void)disk_write_(p.page_id, p.data);
  }
}

void BufferPool::UpdatePage(page::PageId id, util::ByteView data) {
  auto copy = std::make_shared<Copy>(data.begin(), data.end());
  const std::lock_guard<std::shared_mutex> lock(mu_);
  Entry& e = pages_[id];
  NotePresentLocked(id);
  Replace(e, std::move(copy), false);
  e.dirty = false;
  e.page_len = data.size();
  CountedLocked();
}

void BufferPool::ClearAll() {
  const std::lock_guard<std::shared_mutex> lock(mu_);
  for (auto& [id, e] : pages_) {
    e.dirty = false;
    e.data->dirty_copy.store(false, std::memory_order_relaxed);
  }
  dirty_count_.store(0, std::memory_order_relaxed);
}

void BufferPool::SetDirtyThreshold(std::int64_t threshold, std::function<void()> on_threshold) {
  const std::lock_guard<std::shared_mutex> lock(mu_);
  on_threshold_ = std::move(on_threshold);
  dirty_threshold_.store(on_threshold_ ? threshold : 0, std::memory_order_relaxed);
}

std::size_t BufferPool::Len() const {
  const std::shared_lock<std::shared_mutex> lock(mu_);
  return pages_.size();
}

std::int64_t BufferPool::DirtyCount() const { return dirty_count_.load(std::memory_order_relaxed); }

}  // namespace orvl::pool
