// PageStock hands out the page buffers of a PageCache and takes them back:
// a buffer whose last holder lets go is kept for the next page read, so a
// full cache that evicts one page for each it reads runs on the same
// buffers instead of a free and a fresh 16 KiB allocation per read. Each
// buffer shares one allocation with its reference count, which sits just
// before the page's header, so that a reader who takes a cached page
// touches no other cache line than those of the page itself.
//
// A buffer stays valid for as long as anyone holds it, even past the
// stock's owner: every buffer keeps the stock alive, and the kept buffers
// are freed when the last one is gone. The stock never holds more buffers
// than were live at one time, for it hands out a kept one before it
// allocates.
//
// Thread safety: New, the release of a buffer and Kept may run on any
// number of threads at once.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "DB/core/page/page_header.h"

namespace orvl::pool {

class PageStock : public std::enable_shared_from_this<PageStock> {
 public:
  static std::shared_ptr<PageStock> Make();
  ~PageStock();
  PageStock(const PageStock&) = delete;
  PageStock& operator=(const PageStock&) = delete;

  // A page buffer of unspecified contents, the holder's alone until it
  // lets go.
  std::shared_ptr<page::PageBuf> New();

  // Buffers let go and kept for reuse.
  std::size_t Kept() const;

 private:
  template <typename T>
  friend struct StockAllocator;

  PageStock() = default;
  // A block of `bytes` (one size for every call of one stock), and back.
  void* Take(std::size_t bytes);
  void Give(void* block) noexcept;

  mutable std::mutex mu_;
  std::vector<void*> kept_;
  std::size_t block_bytes_ = 0;
  std::size_t made_ = 0;  // blocks allocated: what kept_ has room for
};

}  // namespace orvl::pool
