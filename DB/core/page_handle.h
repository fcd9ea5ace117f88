// PageHandle is the page handle of an open database file: the HandleDb that
// tables, registries and indexes receive, bound to one File and the one
// in-memory HeaderPage of that database.
//
// Allocation and release change the in-memory header only: the header on
// disk changes with the commit that makes the new state durable, so a crash
// before it leaves neither a page counted as used by nothing nor one listed
// as free while it still holds data. A release saves the free-page image as
// a dirty page, so it reaches the file through the log with that commit and
// no cached copy of the page's former contents can reach it later. Pages are
// lent where the pool or the clean-page cache keeps them, and a page marked
// dirty is the pool's dirty copy, changed in place.
//
// A release made while a read of the releasing thread is under way (a write
// from a scan's callback) is held back until a later release or commit
// outside any read, so that the scan never meets a page that was freed and
// handed out again under it; until then the page keeps its last bytes and
// nothing names it.
//
// The handle borrows the file and the header; the database handle owns both
// and outlives it. Threads: see HandleDb; allocation, release and saves
// change the header and handed_out_, so they REQUIRE a write.
#pragma once

#include <functional>
#include <unordered_set>
#include <vector>

#include "DB/core/file.h"
#include "DB/core/header_page.h"
#include "DB/core/page/handle_db.h"

namespace orvl::core {

class PageHandle final : public page::HandleDb {
 public:
  // REQUIRES: `file` and `header` outlive the handle, and the file has its
  // buffer pool attached (File::InitBufferPool).
  PageHandle(File* file, HeaderPage* header) : file_(file), header_(header) {}
  PageHandle(const PageHandle&) = delete;
  PageHandle& operator=(const PageHandle&) = delete;

  // Pops the free list or takes the high-water mark. A free list that leads
  // to a page already handed out (a duplicate or a cycle) is damaged: it is
  // ended there, and the page comes from the high-water mark, so no page is
  // ever handed out twice.
  page::PageId NewPage() override;

  // Releases the page: it heads the free list, and its free-page image is
  // saved as a dirty page. Held back while `defer` (see
  // SetReleaseDeferral) answers true; a release that is not held back
  // makes the held-back ones first.
  void FreePage(page::PageId id) override;

  // What the release deferral answers: a read of this thread is open.
  bool ReadUnderWay() const override { return defer_ && defer_(); }

  // Set once, before the handle is shared: whether a release now must wait.
  void SetReleaseDeferral(std::function<bool()> defer) { defer_ = std::move(defer); }
  // Makes the releases held back. REQUIRES: a write, and no read of this
  // thread under way.
  void ReleaseDeferred();

  // A page that a commit released on the database's behalf is no longer
  // handed out.
  void NoteReleased(page::PageId id) { handed_out_.erase(id); }

  // Pages lent where the pool or the clean-page cache keeps them (see
  // File::Pin); a dirty ref changes the pool's dirty copy, and its release
  // is a save's threshold check (it may run the threshold commit).
  util::Result<page::PageRef> Pin(page::PageId id) override;
  page::PageRef PinNew(page::PageId id) override;

  // Through the file (see File::BeginReadAhead).
  bool BeginReadAhead(std::span<const page::PageId> ids) override { return file_->BeginReadAhead(ids); }
  void EndReadAhead() override { file_->EndReadAhead(); }

  File& file() { return *file_; }
  HeaderPage& header() { return *header_; }

 private:
  File* file_;
  HeaderPage* header_;
  // Pages popped from the free list and not released since.
  std::unordered_set<page::PageId> handed_out_;
  std::function<bool()> defer_;
  std::vector<page::PageId> deferred_;

  void Release(page::PageId id);

  Writable MarkRefDirty(page::PageId id, page::ConstPageView current, const std::shared_ptr<const void>& keep,
                        bool pooled, page::LoanCount* loan) override;
  util::Status ReleaseDirty(page::PageId id, page::ConstPageView bytes) override;
};

}  // namespace orvl::core
