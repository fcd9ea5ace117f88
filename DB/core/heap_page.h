// HeapPage: a page handled as raw bytes (a table's heap page, a schema
// overflow page). The image is the page exactly as on disk: a PageHdr, then
// 16364 bytes of data that belong to the owner.
#pragma once

#include "DB/core/page/handle_db.h"
#include "DB/core/util/result.h"

namespace orvl::core {

class HeapPage {
 public:
  // A zeroed image of `kind` with a new page id from `handle` and UseSize 20.
  // Nothing is written: the owner fills the image and calls Save. The page id
  // is used up even when the page is never saved.
  static HeapPage NewHeapPage(page::HandleDb* handle, page::PageType kind);

  // Reads page `id` through `handle`.
  static util::Result<HeapPage> LoadHeapPage(page::HandleDb* handle, page::PageId id);

  // The whole 16384-byte image; writing through it changes this page.
  page::PageView Get() { return page::PageView(*image_); }
  page::ConstPageView Get() const { return page::ConstPageView(*image_); }

  page::PageHdr Hdr() const { return page::PageHdr::Decode(*image_); }
  void SetHdr(const page::PageHdr& h) { h.Encode(*image_); }
  page::PageId Id() const { return Hdr().page_id; }

  util::Status Save() const { return handle_->SavePage(Id(), Get()); }

 private:
  HeapPage(page::HandleDb* handle, std::unique_ptr<page::PageBuf> image)
      : handle_(handle), image_(std::move(image)) {}

  page::HandleDb* handle_;
  std::unique_ptr<page::PageBuf> image_;
};

}  // namespace orvl::core
