#include "DB/core/file.h"

namespace orvl::core {

namespace {
util::Status NoPageZero() { return util::Status::Error("page id 0 names no page"); }
}  // namespace

util::Result<std::unique_ptr<File>> File::OpenFile(const std::string& path) {
  auto os = OpenOsFile(path);
  if (!os.ok()) return os.status();
  return std::make_unique<File>(std::move(*os));
}

File::File(std::unique_ptr<OsFile> os) : os_(std::move(os)) {}

util::Status File::Close() {
  if (pool_) pool_->Flush();
  {
    const std::lock_guard<std::mutex> l(ahead_mu_);
    ahead_.reset();
    ahead_owner_.store(std::thread::id(), std::memory_order_relaxed);
    closed_ = true;
  }
  // Nothing read from this file is handed out once it is closed.
  if (cache_) cache_->Clear();
  return os_->Close();
}

util::Status File::WritePageDisk(page::PageId id, page::ConstPageView buf) {
  if (id == 0) return NoPageZero();
  const util::Status s = os_->WriteAt(page::PageOffset(id), buf);
  page_writes_.fetch_add(1, std::memory_order_release);
  if (cache_) {
    // A failed write may have left anything there.
    if (s.ok()) cache_->Written(id, buf); else cache_->Drop(id);
  }
  return s;
}

util::Status File::ReadPageDisk(page::PageId id, page::PageView buf) {
  if (id == 0) return NoPageZero();
  return ReadAt(page::PageOffset(id), buf);
}

pool::PageCache::Page File::ReadIntoCache(page::PageId id, util::Status& s) {
  // The read fills the whole buffer, or the buffer is dropped.
  std::shared_ptr<page::PageBuf> buf = cache_->NewPage();
  s = ReadAt(page::PageOffset(id), *buf);
  if (!s.ok()) return nullptr;
  cache_->Put(id, buf);
  return buf;
}

util::Status File::WritePage(page::PageId id, page::ConstPageView buf) {
  if (id == 0) return NoPageZero();
  if (pool_) return pool_->WritePage(id, buf);
  return WritePageDisk(id, buf);
}

util::Result<File::Lent> File::Pin(page::PageId id) {
  if (id == 0) return NoPageZero();
  if (!pool_) return util::Status::Error("no buffer pool attached");
  const bool next = OwnsReadAhead() && ahead_->IsNext(id);
  // The pool's dirty copy is newer than the file's.
  if (std::shared_ptr<const util::Bytes> p = pool_->Pin(id)) {
    if (next) ahead_->Skip();
    const std::uint8_t* data = p->data();
    return Lent{data, std::move(p), true};
  }
  if (pool::PageCache::Page p = cache_->Get(id)) {
    if (next) ahead_->Skip();
    const std::uint8_t* data = p->data();
    return Lent{data, std::move(p)};
  }
  if (next) {
    // A page read ahead is not cached: a long scan would copy every page
    // it streams through into the cache and push out the pages that
    // lookups read again.
    if (std::shared_ptr<const page::PageBuf> p = ahead_->Take()) {
      const std::uint8_t* data = p->data();
      return Lent{data, std::move(p)};
    }
  }
  util::Status s;
  pool::PageCache::Page p = ReadIntoCache(id, s);
  if (p == nullptr) return s;
  const std::uint8_t* data = p->data();
  return Lent{data, std::move(p)};
}

bool File::BeginReadAhead(std::span<const page::PageId> ids) {
  const std::lock_guard<std::mutex> l(ahead_mu_);
  if (closed_ || !pool_ || !os_->ReadsFromManyThreads()) return false;
  // One run at a time: a scan beside it reads its pages itself.
  if (ahead_owner_.load(std::memory_order_relaxed) != std::thread::id()) return false;
  if (!ahead_) ahead_ = std::make_unique<ReadAhead>(os_.get(), &page_writes_);
  if (!ahead_->Begin(ids)) return false;
  ahead_owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  return true;
}

void File::EndReadAhead() {
  if (!OwnsReadAhead()) return;
  ahead_->End();
  const std::lock_guard<std::mutex> l(ahead_mu_);
  ahead_owner_.store(std::thread::id(), std::memory_order_relaxed);
}

util::Status File::ReadAt(std::uint64_t offset, util::MutableByteView buf) {
  if (os_->ReadsFromManyThreads()) return os_->ReadAt(offset, buf);
  const std::lock_guard<std::mutex> l(read_mu_);
  return os_->ReadAt(offset, buf);
}

bool File::OwnsReadAhead() const {
  return ahead_owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

util::Status File::Sync() {
  if (!sync_failure_.ok()) return sync_failure_;
  const util::Status s = os_->Sync();
  if (!s.ok()) sync_failure_ = s.Wrap("a sync of the database file failed, and what it covered may be lost; reopen it");
  return s;
}

util::Status File::WriteHeader(const HeaderPage& h) {
  const HeaderPage::Image image = h.Encode();
  // The header is no page: this write passes by the pool and the cache and does not advance
  // page_writes_.
  return os_->WriteAt(0, image);
}

util::Result<HeaderPage> File::ReadHeader() {
  HeaderPage::Image image;
  const util::Status read = ReadAt(0, image);
  // A file too short for a header is no database, whatever it holds.
  if (read.Is(util::ErrEOF)) return ErrNotADatabase;
  ORVL_RETURN_IF_ERROR(read);
  HeaderPage h = HeaderPage::Decode(image);
  if (!h.IsThisFormat()) return ErrNotADatabase;
  return h;
}

void File::InitBufferPool(std::size_t cache_budget) {
  // The pool works on spans of any length; the file's pages are always whole.
  auto write = [this](page::PageId id, util::ByteView buf) -> util::Status {
    if (buf.size() != page::kPageSize) return util::Status::Error("page buffer of wrong size");
    return WritePageDisk(id, page::ConstPageView(buf.data(), page::kPageSize));
  };
  cache_ = std::make_unique<pool::PageCache>(cache_budget);
  pool_ = std::make_unique<pool::BufferPool>(kPoolCapacity, write);
}

void File::SetDirtyThreshold(std::int64_t threshold, std::function<void()> on_threshold) {
  if (pool_) pool_->SetDirtyThreshold(threshold, std::move(on_threshold));
}

std::vector<pool::DirtyPage> File::CollectDirty() {
  if (!pool_) return {};
  return pool_->CollectDirty();
}

void File::RestoreDirty(std::vector<pool::DirtyPage> pages) {
  if (pool_) pool_->Restore(std::move(pages));
}

void File::FlushBufferPool() {
  if (pool_) pool_->Flush();
}

void File::ClearCache() {
  if (pool_) pool_->ClearAll();
}

void File::SyncCache(page::PageId id, page::ConstPageView image) {
  if (pool_) pool_->UpdatePage(id, image);
}

}  // namespace orvl::core
