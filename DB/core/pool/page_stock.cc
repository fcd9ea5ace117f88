#include "DB/core/pool/page_stock.h"

#include <algorithm>
#include <new>

namespace orvl::pool {

// The allocator of a buffer and its count: their one block comes from the
// stock and goes back to it, and holding the stock keeps it there for as
// long as the block lives.
template <typename T>
struct StockAllocator {
  using value_type = T;

  explicit StockAllocator(std::shared_ptr<PageStock> s) : stock(std::move(s)) {}
  template <typename U>
  StockAllocator(const StockAllocator<U>& other) : stock(other.stock) {}

  T* allocate(std::size_t n) { return static_cast<T*>(stock->Take(n * sizeof(T))); }
  void deallocate(T* p, std::size_t) noexcept { stock->Give(p); }
  template <typename U>
  bool operator==(const StockAllocator<U>& other) const {
    return stock == other.stock;
  }

  std::shared_ptr<PageStock> stock;
};

std::shared_ptr<PageStock> PageStock::Make() { return std::shared_ptr<PageStock>(new PageStock()); }

PageStock::~PageStock() {
  for (void* block : kept_) ::operator delete(block);
}

void* PageStock::Take(std::size_t bytes) {
  {
    const std::lock_guard<std::mutex> l(mu_);
    // One stock serves one kind of block.
    if (block_bytes_ == 0) block_bytes_ = bytes;
    if (bytes != block_bytes_) throw std::bad_alloc();
    if (!kept_.empty()) {
      void* block = kept_.back();
      kept_.pop_back();
      return block;
    }
    // Room to take every block back, so that a release cannot fail.
    if (kept_.capacity() <= made_) kept_.reserve(std::max<std::size_t>(2 * made_, 64));
    ++made_;
  }
  try {
    return ::operator new(bytes);
  } catch (...) {
    const std::lock_guard<std::mutex> l(mu_);
    --made_;
    throw;
  }
}

void PageStock::Give(void* block) noexcept {
  const std::lock_guard<std::mutex> l(mu_);
  kept_.push_back(block);
}

std::shared_ptr<page::PageBuf> PageStock::New() {
  return std::allocate_shared_for_overwrite<page::PageBuf>(StockAllocator<page::PageBuf>(shared_from_this()));
}

std::size_t PageStock::Kept() const {
  const std::lock_guard<std::mutex> l(mu_);
  return kept_.size();
}

}  // namespace orvl::pool
