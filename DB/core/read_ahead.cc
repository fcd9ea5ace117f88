#include "DB/core/read_ahead.h"

#include <algorithm>
#include <system_error>

namespace orvl::core {

ReadAhead::~ReadAhead() {
  End();
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
}

bool ReadAhead::Begin(std::span<const page::PageId> ids) {
  if (open_ || ids.empty()) return false;
  if (threads_.empty()) {
    try {
      for (std::size_t i = 0; i < kThreads; ++i) threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // Fewer threads still read ahead; none leaves the scan to read alone.
      if (threads_.empty()) return false;
    }
  }
  ids_.assign(ids.begin(), ids.end());
  pos_ = 0;
  awaited_ = SIZE_MAX;
  open_ = true;
  {
    std::lock_guard<std::mutex> lock(mu_);
    chunks_ = (ids_.size() + kChunkPages - 1) / kChunkPages;
    issued_ = 0;
    consumed_ = 0;
    std::fill(std::begin(ready_), std::end(ready_), SIZE_MAX);
  }
  work_.notify_all();
  return true;
}

void ReadAhead::End() {
  if (!open_) return;
  std::unique_lock<std::mutex> lock(mu_);
  chunks_ = 0;  // no thread takes another chunk
  done_.wait(lock, [&] { return reading_ == 0; });
  open_ = false;
}

std::size_t ReadAhead::AwaitChunk() {
  const std::size_t chunk = pos_ / kChunkPages;
  const std::size_t slot = chunk % kWindowChunks;
  if (awaited_ != chunk) {
    std::unique_lock<std::mutex> lock(mu_);
    done_.wait(lock, [&] { return ready_[slot] == chunk; });
    awaited_ = chunk;
  }
  return slot;
}

std::shared_ptr<const page::PageBuf> ReadAhead::Take() {
  const std::size_t slot = AwaitChunk();
  const std::size_t at = slot * kChunkPages + pos_ % kChunkPages;
  // The calling thread holds the database lock, which keeps every other
  // writer out, so no write can land between this check and the page's use.
  std::shared_ptr<const page::PageBuf> page;
  if (ok_[at] && seen_[at] == writes_->load(std::memory_order_acquire)) page = std::move(pages_[at]);
  Advance();
  return page;
}

void ReadAhead::Skip() {
  // The chunk's slot is handed to a later chunk only once its own reads are
  // over, so even a page that is not used waits for them.
  (void)AwaitChunk();
  Advance();
}

void ReadAhead::Advance() {
  ++pos_;
  if (pos_ % kChunkPages != 0 && pos_ != ids_.size()) return;
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mu_);
    consumed_ = (pos_ + kChunkPages - 1) / kChunkPages;
    // Waking a thread costs this one a system call: idle threads are woken
    // once half the window is free, and then read it all. The chunk awaited
    // next is then free, or in flight, so no wait for it is left without a
    // reader.
    wake = idle_ > 0 && issued_ < chunks_ && consumed_ + kWindowChunks - issued_ >= kWindowChunks / 2;
  }
  if (wake) work_.notify_all();
}

void ReadAhead::Work() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    ++idle_;
    work_.wait(lock, [&] { return stop_ || (issued_ < chunks_ && issued_ < consumed_ + kWindowChunks); });
    --idle_;
    if (stop_) return;
    const std::size_t chunk = issued_++;
    const std::size_t slot = chunk % kWindowChunks;
    const std::size_t first = chunk * kChunkPages;
    const std::size_t n = std::min(kChunkPages, ids_.size() - first);
    page::PageId ids[kChunkPages];
    std::copy_n(ids_.begin() + static_cast<std::ptrdiff_t>(first), n, ids);
    ++reading_;
    lock.unlock();
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t at = slot * kChunkPages + i;
      // The slot is this thread's until it is marked ready.
      if (!pages_[at]) pages_[at] = stock_->New();
      seen_[at] = writes_->load(std::memory_order_acquire);
      ok_[at] = ids[i] != 0 && os_->ReadAt(page::PageOffset(ids[i]), *pages_[at]).ok();
    }
    lock.lock();
    --reading_;
    ready_[slot] = chunk;
    done_.notify_all();
  }
}

}  // namespace orvl::core
