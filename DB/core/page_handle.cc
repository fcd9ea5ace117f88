#include "DB/core/page_handle.h"

namespace orvl::core {

page::PageId PageHandle::NewPage() {
  const page::PageId id =
      header_->NewPageWithReader([this](page::PageId p, page::PageView buf) { return file_->ReadPageDisk(p, buf); });
  (void)file_->WriteHeader(*header_);
  return id;
}

void PageHandle::FreePage(page::PageId id) {
  const page::PageId next = header_->free_page_start;
  const util::Status s = header_->RecyclePage(
      id, [this](page::PageId p, page::ConstPageView buf) { return file_->WritePageDirect(p, buf); });
  if (!s.ok()) return;
  file_->SyncCache(id, page::FreePageImage(next));
  (void)file_->WriteHeader(*header_);
}

util::Status PageHandle::SavePage(page::PageId id, page::ConstPageView buf) { return file_->WritePage(id, buf); }

util::Status PageHandle::ReadInPlace(page::PageId id, page::PageVisitor visit) {
  if (file_->ReadCached(id, visit)) return util::Status();
  return HandleDb::ReadInPlace(id, visit);
}

util::Status PageHandle::EditInPlace(page::PageId id, page::PageEditor edit) {
  if (file_->EditCached(id, edit)) return util::Status();
  return HandleDb::EditInPlace(id, edit);
}

util::Status PageHandle::ReadPage(page::PageId id, page::PageView buf) { return file_->ReadPage(id, buf); }

}  // namespace orvl::core
