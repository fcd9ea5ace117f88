#include "DB/core/pool/page_stock.h"

#include <algorithm>

namespace orvl::pool {

// Gives the buffer back to the stock it came from; holding the stock keeps
// it there for as long as the buffer lives.
struct PageStock::Recycle {
  std::shared_ptr<PageStock> stock;
  void operator()(page::PageBuf* buf) const noexcept { stock->Give(buf); }
};

std::shared_ptr<PageStock> PageStock::Make() { return std::shared_ptr<PageStock>(new PageStock()); }

PageStock::~PageStock() {
  for (page::PageBuf* buf : kept_) delete buf;
}

std::shared_ptr<page::PageBuf> PageStock::New() {
  page::PageBuf* buf = nullptr;
  {
    const std::lock_guard<std::mutex> l(mu_);
    if (!kept_.empty()) {
      buf = kept_.back();
      kept_.pop_back();
    } else {
      // Room to take every buffer back, so that a release cannot fail.
      if (kept_.capacity() <= made_) kept_.reserve(std::max<std::size_t>(2 * made_, 64));
      ++made_;
    }
  }
  if (buf == nullptr) {
    try {
      buf = new page::PageBuf;
    } catch (...) {
      const std::lock_guard<std::mutex> l(mu_);
      --made_;
      throw;
    }
  }
  return std::shared_ptr<page::PageBuf>(buf, Recycle{shared_from_this()});
}

void PageStock::Give(page::PageBuf* buf) noexcept {
  const std::lock_guard<std::mutex> l(mu_);
  kept_.push_back(buf);
}

std::size_t PageStock::Kept() const {
  const std::lock_guard<std::mutex> l(mu_);
  return kept_.size();
}

}  // namespace orvl::pool
