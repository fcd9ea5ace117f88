#include "DB/core/pool/buffer_pool.h"

#include <algorithm>
#include <cassert>

namespace orvl::pool {

BufferPool::BufferPool(std::size_t capacity, DiskWrite disk_write)
    : capacity_(capacity), disk_write_(std::move(disk_write)) {}

bool BufferPool::HeldByOthers(const Entry& e, const void* held) {
  // Under the exclusive lock no pin is being taken, so a share count of one
  // is the pool's own; the changer's pin holds a share or a loan.
  const long mine = held != nullptr && held == e.data->data() ? 1 : 0;
  return e.data.use_count() - 1 + e.data->count.load(std::memory_order_relaxed) - mine > 0;
}

util::Bytes& BufferPool::Own(Entry& e, const void* held) {
  if (HeldByOthers(e, held)) Replace(e, MakeCopy(e.data->begin(), e.data->end()), e.dirty);
  return *e.data;
}

void BufferPool::ParkIfLent(std::shared_ptr<Copy>& copy) {
  if (copy == nullptr || copy->count.load(std::memory_order_relaxed) == 0) return;
  DropReturnedParked();
  parked_.push_back(copy);
}

void BufferPool::DropReturnedParked() {
  std::erase_if(parked_,
                [](const std::shared_ptr<Copy>& c) { return c->count.load(std::memory_order_relaxed) == 0; });
}

void BufferPool::Replace(Entry& e, std::shared_ptr<Copy> fresh, bool dirty) {
  if (e.data) {
    e.data->dirty_copy.store(false, std::memory_order_relaxed);
    ParkIfLent(e.data);
  }
  fresh->dirty_copy.store(dirty, std::memory_order_relaxed);
  e.data = std::move(fresh);
}

util::Bytes* BufferPool::DirtyInPlace(const std::shared_ptr<const void>& keep) {
  // The pool made `keep` from a Copy, seen as its util::Bytes.
  const auto* bytes = static_cast<const util::Bytes*>(keep.get());
  auto* copy = const_cast<Copy*>(static_cast<const Copy*>(bytes));
  // Two holders: the pool's entry, for the copy is its dirty one still, and
  // the pin that holds `keep`.
  if (!copy->dirty_copy.load(std::memory_order_relaxed) || keep.use_count() != 2 ||
      copy->count.load(std::memory_order_relaxed) != 0) {
    return nullptr;
  }
  return copy;
}

util::Bytes* BufferPool::DirtyInPlaceLent(page::LoanCount* loan) {
  // Lend handed out the count of a Copy.
  auto* copy = static_cast<Copy*>(reinterpret_cast<Loans*>(loan));
  // The one loan, and the entry's share alone, for the copy is its dirty
  // one still.
  if (!copy->dirty_copy.load(std::memory_order_relaxed) || loan->load(std::memory_order_relaxed) != 1 ||
      copy->self.use_count() != 1) {
    return nullptr;
  }
  return copy;
}

util::Status BufferPool::WritePage(page::PageId id, util::ByteView buf) {
  std::function<void()> fire;
  {
    const std::lock_guard<std::shared_mutex> lock(mu_);
    auto [entry, inserted] = pages_.Emplace(id);
    NotePresentLocked(id);
    Entry& e = *entry;
    // A page saved again before the next commit is the common case (the
    // last data page, its leaf, the catalogue page): its entry's buffer
    // takes the new bytes instead of a fresh one being made.
    if (inserted || HeldByOthers(e)) {
      Replace(e, MakeCopy(buf.begin(), buf.end()), true);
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
  const Entry* e = pages_.Find(id);
  if (e == nullptr || e->data->size() != page::kPageSize) return nullptr;
  return e->data;
}

const util::Bytes* BufferPool::Lend(page::PageId id, page::LoanCount** loan) {
  // The loan counts are changed without locked instructions: a lend on
  // another thread would be a race that no sanitizer reports.
  assert(sole_.OnThisThread());
  if (!MaybePresent(id)) return nullptr;
  // Alone in the pool: no lock.
  const Entry* e = pages_.Find(id);
  if (e == nullptr || e->data->size() != page::kPageSize) return nullptr;
  Copy* copy = e->data.get();
  page::TakeLoan(copy->count);
  *loan = &copy->count;
  return copy;
}

void BufferPool::SetSoleWriter(bool sole) {
  if (sole) {
    sole_.Begin();
    return;
  }
  sole_.End();
  const std::lock_guard<std::shared_mutex> lock(mu_);
  DropReturnedParked();
}

template <typename Make>
BufferPool::Entry& BufferPool::DirtyEntryLocked(page::PageId id, Make&& make, const void* held, bool* made) {
  auto [entry, inserted] = pages_.Emplace(id);
  NotePresentLocked(id);
  Entry& e = *entry;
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
             id, [&] { return MakeCopy(current.begin(), current.end()); }, held, &made)
      .data;
}

std::shared_ptr<util::Bytes> BufferPool::MarkDirtyZeroed(page::PageId id) {
  const std::lock_guard<std::shared_mutex> lock(mu_);
  bool made = false;
  Entry& e = DirtyEntryLocked(
      id, [] { return MakeCopy(page::kPageSize); }, nullptr, &made);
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
  DropReturnedParked();
  std::vector<DirtyPage> out;
  out.reserve(pages_.size());
  // Every entry leaves the map, so its bytes move to the receiver instead of
  // being copied, unless a pin still holds them.
  pages_.ForEach([&](page::PageId id, Entry& e) {
    e.data->dirty_copy.store(false, std::memory_order_relaxed);
    const bool held = HeldByOthers(e);
    ParkIfLent(e.data);
    if (!e.dirty) return;
    util::Bytes& bytes = *e.data;
    out.push_back(DirtyPage{id, held ? util::Bytes(bytes) : std::move(bytes), e.page_len});
  });
  pages_.Clear();
  for (std::atomic<std::uint64_t>& w : present_) w.store(0, std::memory_order_relaxed);
  CountedLocked();
  dirty_count_.store(0, std::memory_order_relaxed);
  return out;
}

void BufferPool::Restore(std::vector<DirtyPage> pages) {
  const std::lock_guard<std::shared_mutex> lock(mu_);
  for (DirtyPage& p : pages) {
    auto [entry, inserted] = pages_.Emplace(p.page_id);
    NotePresentLocked(p.page_id);
    if (!inserted && entry->dirty) continue;
    Entry& e = *entry;
    Replace(e, MakeCopy(std::move(p.data)), true);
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
  auto copy = MakeCopy(data.begin(), data.end());
  const std::lock_guard<std::shared_mutex> lock(mu_);
  Entry& e = *pages_.Emplace(id).first;
  NotePresentLocked(id);
  Replace(e, std::move(copy), false);
  e.dirty = false;
  e.page_len = data.size();
  CountedLocked();
}

void BufferPool::ClearAll() {
  const std::lock_guard<std::shared_mutex> lock(mu_);
  pages_.ForEach([](page::PageId, Entry& e) {
    e.dirty = false;
    e.data->dirty_copy.store(false, std::memory_order_relaxed);
  });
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

std::size_t BufferPool::ParkedLen() const {
  const std::shared_lock<std::shared_mutex> lock(mu_);
  return parked_.size();
}

std::int64_t BufferPool::DirtyCount() const { return dirty_count_.load(std::memory_order_relaxed); }

}  // namespace orvl::pool
