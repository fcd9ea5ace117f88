#include "DB/core/page/page_buf.h"

#include <vector>

namespace orvl::page {
namespace {

// Enough for the deepest descent with a data page and a split beside it.
constexpr std::size_t kKept = 16;

struct FreeList {
  FreeList() { bufs.reserve(kKept); }
  ~FreeList() {
    for (PageBuf* p : bufs) delete p;
    alive = false;
  }
  std::vector<PageBuf*> bufs;
  // Cleared when the list is gone at thread exit: buffers freed later are
  // handed back to the heap.
  static thread_local bool alive;
};

thread_local bool FreeList::alive = true;
thread_local FreeList free_list;

}  // namespace

PageBufPtr NewPageBuf(PageFill fill) {
  if (FreeList::alive && !free_list.bufs.empty()) {
    PageBuf* p = free_list.bufs.back();
    free_list.bufs.pop_back();
    if (fill == PageFill::kZero) p->fill(0);
    return PageBufPtr(p);
  }
  return PageBufPtr(fill == PageFill::kZero ? new PageBuf() : new PageBuf);
}

void PageBufRecycler::operator()(PageBuf* p) const noexcept {
  if (FreeList::alive && free_list.bufs.size() < kKept) {
    free_list.bufs.push_back(p);
    return;
  }
  delete p;
}

}  // namespace orvl::page
