// PageBufPtr: an owned page buffer whose memory is kept for the next one.
//
// Every page a tree node, data page or chain page works on lives in a
// 16384-byte buffer of its own, and an insert goes through several of them.
// Freed buffers go to a short list of the thread that frees them, and the
// next NewPageBuf on that thread takes one from there instead of the heap.
//
// Thread safety: each thread has its own list; a buffer may be freed on any
// thread.
#pragma once

#include <memory>

#include "DB/core/page/page_header.h"

namespace orvl::page {

struct PageBufRecycler {
  void operator()(PageBuf* p) const noexcept;
};

using PageBufPtr = std::unique_ptr<PageBuf, PageBufRecycler>;

// Whether a new buffer starts as zero bytes, or holds whatever an earlier
// user left there (for a buffer the caller fills whole at once).
enum class PageFill { kZero, kAny };

PageBufPtr NewPageBuf(PageFill fill = PageFill::kZero);

}  // namespace orvl::page
