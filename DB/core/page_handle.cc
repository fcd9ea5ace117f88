#include "DB/core/page_handle.h"

namespace orvl::core {

page::PageId PageHandle::NewPage() {
  if (header_->free_page_start != 0 && handed_out_.contains(header_->free_page_start)) {
    header_->free_page_start = 0;
    header_->free_page_count = 0;
  }
  const page::PageId head = header_->free_page_start;
  // Through the pool: a page released since the last commit has its
  // free-page image there. Pinned as every page is, so that the pin lets go
  // of it (a loan of the pool's copy is given back).
  const page::PageId id =
      header_->NewPageWithReader([this](page::PageId p, page::PageView buf) -> util::Status {
        util::Result<page::PageRef> ref = Pin(p);
        if (!ref.ok()) return ref.status();
        const page::ConstPageView bytes = ref->bytes();
        std::copy(bytes.begin(), bytes.end(), buf.begin());
        return util::Status();
      });
  if (head != 0 && id == head) handed_out_.insert(id);
  return id;
}

void PageHandle::FreePage(page::PageId id) {
  if (!header_->IsAllocatable(id)) return;
  if (defer_ && defer_()) {
    deferred_.push_back(id);
    return;
  }
  ReleaseDeferred();
  Release(id);
}

void PageHandle::ReleaseDeferred() {
  std::vector<page::PageId> ids;
  ids.swap(deferred_);
  for (page::PageId id : ids) Release(id);
}

void PageHandle::Release(page::PageId id) {
  const page::PageBuf image = page::FreePageImage(header_->free_page_start);
  header_->free_page_start = id;
  ++header_->free_page_count;
  handed_out_.erase(id);
  file_->ForgetCached(id);
  (void)file_->WritePage(id, image);
}

util::Result<page::PageRef> PageHandle::Pin(page::PageId id) {
  page::LoanCount* loan = nullptr;
  if (const std::uint8_t* data = file_->LendPooled(id, &loan)) return MakeRef(id, data, nullptr, true, loan);
  util::Result<File::Lent> lent = file_->Pin(id);
  if (!lent.ok()) return lent.status();
  return MakeRef(id, lent->data, std::move(lent->keep), lent->pooled);
}

page::PageRef PageHandle::PinNew(page::PageId id) {
  if (id == 0) {
    // Names no page: its release answers so, as a save of it would.
    auto own = std::make_shared<page::PageBuf>();
    std::uint8_t* data = own->data();
    return MakeDirtyRef(id, data, std::move(own));
  }
  std::shared_ptr<util::Bytes> dirty = file_->MarkDirtyZeroed(id);
  std::uint8_t* data = dirty->data();
  return MakeDirtyRef(id, data, std::move(dirty));
}

page::HandleDb::Writable PageHandle::MarkRefDirty(page::PageId id, page::ConstPageView current,
                                                  const std::shared_ptr<const void>& keep, bool pooled,
                                                  page::LoanCount* loan) {
  // A page changed again before its commit is the common case (the last
  // data page and its leaf, on every insert): its pinned dirty copy is
  // changed where it is, without the pool's lock.
  if (pooled) {
    // A pooled pin holds the pool's copy by a share, or else on loan.
    util::Bytes* own =
        loan != nullptr ? pool::BufferPool::DirtyInPlaceLent(loan) : pool::BufferPool::DirtyInPlace(keep);
    if (own != nullptr) return Writable{own->data(), nullptr};
  }
  std::shared_ptr<util::Bytes> dirty = file_->MarkDirty(id, current, current.data());
  std::uint8_t* data = dirty->data();
  return Writable{data, std::move(dirty)};
}

util::Status PageHandle::ReleaseDirty(page::PageId id, page::ConstPageView bytes) {
  if (id == 0) return file_->WritePage(id, bytes);
  // The change is in the pool's dirty copy already.
  file_->Edited();
  return util::Status();
}

}  // namespace orvl::core
