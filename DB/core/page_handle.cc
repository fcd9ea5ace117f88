#include "DB/core/page_handle.h"

namespace orvl::core {

page::PageId PageHandle::NewPage() {
  if (header_->free_page_start != 0 && handed_out_.contains(header_->free_page_start)) {
    header_->free_page_start = 0;
    header_->free_page_count = 0;
  }
  const page::PageId head = header_->free_page_start;
  // Through the pool: a page released since the last commit has its
  // free-page image there.
  const page::PageId id =
      header_->NewPageWithReader([this](page::PageId p, page::PageView buf) { return file_->ReadPage(p, buf); });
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

util::Status PageHandle::SavePage(page::PageId id, page::ConstPageView buf) { return file_->WritePage(id, buf); }

util::Status PageHandle::ReadInPlace(page::PageId id, page::PageVisitor visit) {
  if (file_->CanReadCached()) return file_->ReadCached(id, visit);
  return HandleDb::ReadInPlace(id, visit);
}

util::Status PageHandle::EditInPlace(page::PageId id, page::PageEditor edit) {
  if (file_->EditCached(id, edit)) return util::Status();
  return HandleDb::EditInPlace(id, edit);
}

bool PageHandle::EditIfKept(page::PageId id, page::PageEditor edit) { return file_->EditCached(id, edit); }

util::Result<page::PageRef> PageHandle::Pin(page::PageId id) {
  if (!file_->CanReadCached()) return HandleDb::Pin(id);
  util::Result<File::Lent> lent = file_->Pin(id);
  if (!lent.ok()) return lent.status();
  return MakeRef(id, lent->data, std::move(lent->keep));
}

page::PageRef PageHandle::PinNew(page::PageId id) {
  if (!file_->CanReadCached() || id == 0) return HandleDb::PinNew(id);
  std::shared_ptr<util::Bytes> dirty = file_->MarkDirtyZeroed(id);
  std::uint8_t* data = dirty->data();
  return MakeDirtyRef(id, data, std::move(dirty));
}

page::HandleDb::Writable PageHandle::MarkRefDirty(page::PageId id, page::ConstPageView current,
                                                   const std::shared_ptr<const void>& keep) {
  if (!file_->CanReadCached() || id == 0) return HandleDb::MarkRefDirty(id, current, keep);
  std::shared_ptr<util::Bytes> dirty = file_->MarkDirty(id, current, keep.get());
  std::uint8_t* data = dirty->data();
  return Writable{data, std::move(dirty)};
}

util::Status PageHandle::ReleaseDirty(page::PageId id, page::ConstPageView bytes) {
  if (!file_->CanReadCached() || id == 0) return HandleDb::ReleaseDirty(id, bytes);
  // The change is in the pool's dirty copy already.
  file_->Edited();
  return util::Status();
}

util::Status PageHandle::ReadPage(page::PageId id, page::PageView buf) { return file_->ReadPage(id, buf); }

}  // namespace orvl::core
