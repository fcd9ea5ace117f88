#include "DB/core/table_pages.h"

#include <memory>
#include <set>

namespace orvl::core {

namespace {

class PageSet {
 public:
  explicit PageSet(page::HandleDb* h) : h_(h), buf_(std::make_unique<page::PageBuf>()) {}

  // Adds `id` when it reads as a page of `kind` carrying its own id; the
  // header of the page is left for the caller in `hdr`.
  bool Add(page::PageId id, page::PageType kind, page::PageHdr* hdr = nullptr) {
    if (id == 0 || ids_.count(id) != 0) return false;
    if (!h_->ReadPage(id, *buf_).ok()) return false;
    const page::PageHdr ph = page::PageHdr::Decode(*buf_);
    if (ph.type != static_cast<std::uint8_t>(kind) || ph.page_id != id) return false;
    ids_.insert(id);
    if (hdr != nullptr) *hdr = ph;
    return true;
  }

  // Adds a chain of pages of `kind` linked through NextPage.
  void AddChain(page::PageId first, page::PageType kind) {
    page::PageHdr ph;
    for (page::PageId id = first; id != 0 && Add(id, kind, &ph);) id = ph.next_page;
  }

  std::vector<page::PageId> Take() { return std::vector<page::PageId>(ids_.begin(), ids_.end()); }

 private:
  page::HandleDb* h_;
  std::unique_ptr<page::PageBuf> buf_;
  std::set<page::PageId> ids_;
};

}  // namespace

std::vector<page::PageId> CollectTablePages(page::HandleDb* h, const Table& t) {
  PageSet pages(h);
  const TableInfo& info = t.info();
  pages.AddChain(info.first_index_id, page::PageType::kRegistry);
  pages.Add(info.first_overflow, page::PageType::kSchema);
  pages.Add(info.first_data, page::PageType::kData);
  pages.Add(info.first_heap, page::PageType::kHeap);
  return pages.Take();
}

}  // namespace orvl::core
