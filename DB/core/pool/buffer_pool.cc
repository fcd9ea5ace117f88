#include "DB/core/pool/buffer_pool.h"

#include <algorithm>

namespace orvl::pool {

BufferPool::BufferPool(std::size_t capacity, DiskRead disk_read, DiskWrite disk_write)
    : capacity_(capacity), disk_read_(std::move(disk_read)), disk_write_(std::move(disk_write)) {
  pages_.reserve(capacity_);
}

util::Status BufferPool::ReadPage(page::PageId id, util::MutableByteView buf) {
  {
    const std::shared_lock<std::shared_mutex> lock(mu_);
    auto it = pages_.find(id);
    if (it != pages_.end()) {
      const util::Bytes& data = *it->second.data;
      std::copy_n(data.begin(), std::min(data.size(), buf.size()), buf.begin());
      return util::Status();
    }
  }
  return disk_read_(id, buf);
}

util::Bytes& BufferPool::Own(Entry& e, const void* held) {
  // Under the exclusive lock no pin is being taken, so a count of one is
  // the pool's alone, and a count of two with the changer's own pin is too.
  const long others = e.data.use_count() - (held != nullptr && held == e.data.get() ? 1 : 0);
  if (others > 1) e.data = std::make_shared<util::Bytes>(*e.data);
  return *e.data;
}

util::Status BufferPool::WritePage(page::PageId id, util::ByteView buf) {
  std::function<void()> fire;
  {
    const std::lock_guard<std::shared_mutex> lock(mu_);
    auto [it, inserted] = pages_.try_emplace(id);
    Entry& e = it->second;
    // A page saved again before the next commit is the common case (the
    // last data page, its leaf, the catalogue page): its entry's buffer
    // takes the new bytes instead of a fresh one being made.
    if (inserted || e.data.use_count() > 1) {
      e.data = std::make_shared<util::Bytes>(buf.begin(), buf.end());
    } else {
      e.data->assign(buf.begin(), buf.end());
    }
    MarkDirtyLocked(e, inserted, buf.size());
    if (ThresholdLocked()) fire = on_threshold_;
  }
  if (fire) fire();
  return util::Status();
}

std::shared_ptr<const util::Bytes> BufferPool::Pin(page::PageId id) {
  const std::shared_lock<std::shared_mutex> lock(mu_);
  auto it = pages_.find(id);
  if (it == pages_.end() || it->second.data->size() != page::kPageSize) return nullptr;
  return it->second.data;
}

template <typename Fill>
BufferPool::Entry& BufferPool::DirtyEntryLocked(page::PageId id, Fill&& fill, const void* held) {
  auto [it, inserted] = pages_.try_emplace(id);
  Entry& e = it->second;
  if (inserted || !e.dirty || e.data->size() != page::kPageSize) {
    // A new dirty copy, as a save of the whole page makes one.
    e.data = std::make_shared<util::Bytes>(page::kPageSize);
    fill(*e.data);
    MarkDirtyLocked(e, inserted, page::kPageSize);
    return e;
  }
  (void)Own(e, held);
  return e;
}

std::shared_ptr<util::Bytes> BufferPool::MarkDirty(page::PageId id, page::ConstPageView current, const void* held) {
  const std::lock_guard<std::shared_mutex> lock(mu_);
  return DirtyEntryLocked(
             id, [&](util::Bytes& b) { std::copy(current.begin(), current.end(), b.begin()); }, held)
      .data;
}

std::shared_ptr<util::Bytes> BufferPool::MarkDirtyZeroed(page::PageId id) {
  const std::lock_guard<std::shared_mutex> lock(mu_);
  Entry& e = DirtyEntryLocked(id, [](util::Bytes&) {}, nullptr);
  std::fill(e.data->begin(), e.data->end(), 0);
  return e.data;
}

void BufferPool::Edited() {
  std::function<void()> fire;
  {
    const std::shared_lock<std::shared_mutex> lock(mu_);
    if (ThresholdLocked()) fire = on_threshold_;
  }
  if (fire) fire();
}

void BufferPool::MarkDirtyLocked(Entry& e, bool inserted, std::size_t len) {
  if (inserted || !e.dirty) {
    e.dirty = true;
    e.page_len = len;
    ++dirty_count_;
  }
}

bool BufferPool::ThresholdLocked() const {
  // Decided after every save, also one that only replaced a dirty copy;
  // clean entries count towards the page total too.
  return dirty_threshold_ > 0 && on_threshold_ &&
         (dirty_count_ >= dirty_threshold_ || static_cast<std::int64_t>(pages_.size()) >= dirty_threshold_);
}

std::vector<DirtyPage> BufferPool::CollectDirty() {
  const std::lock_guard<std::shared_mutex> lock(mu_);
  std::vector<DirtyPage> out;
  out.reserve(pages_.size());
  // Every entry leaves the map, so its bytes move to the receiver instead of
  // being copied, unless a pin still holds them.
  for (auto& [id, e] : pages_) {
    if (!e.dirty) continue;
    out.push_back(DirtyPage{id, e.data.use_count() > 1 ? *e.data : std::move(*e.data), e.page_len});
  }
  pages_.clear();
  dirty_count_ = 0;
  return out;
}

void BufferPool::Restore(std::vector<DirtyPage> pages) {
  const std::lock_guard<std::shared_mutex> lock(mu_);
  for (DirtyPage& p : pages) {
    auto [it, inserted] = pages_.try_emplace(p.page_id);
    if (!inserted && it->second.dirty) continue;
    it->second = Entry{std::make_shared<util::Bytes>(std::move(p.data)), true, p.page_len};
    ++dirty_count_;
  }
}

void BufferPool::Flush() {
  for (const DirtyPage& p : CollectDirty()) {
    (void)disk_write_(p.page_id, p.data);
  }
}

void BufferPool::UpdatePage(page::PageId id, util::ByteView data) {
  auto copy = std::make_shared<util::Bytes>(data.begin(), data.end());
  const std::lock_guard<std::shared_mutex> lock(mu_);
  pages_.insert_or_assign(id, Entry{std::move(copy), false, data.size()});
}

void BufferPool::ClearAll() {
  const std::lock_guard<std::shared_mutex> lock(mu_);
  for (auto& [id, e] : pages_) e.dirty = false;
  dirty_count_ = 0;
}

void BufferPool::SetDirtyThreshold(std::int64_t threshold, std::function<void()> on_threshold) {
  const std::lock_guard<std::shared_mutex> lock(mu_);
  dirty_threshold_ = threshold;
  on_threshold_ = std::move(on_threshold);
}

std::size_t BufferPool::Len() const {
  const std::shared_lock<std::shared_mutex> lock(mu_);
  return pages_.size();
}

std::int64_t BufferPool::DirtyCount() const {
  const std::shared_lock<std::shared_mutex> lock(mu_);
  return dirty_count_;
}

}  // namespace orvl::pool
