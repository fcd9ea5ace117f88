// PageHandle is the page handle of an open database file: the HandleDb that
// tables, registries and indexes receive, bound to one File and the one
// in-memory HeaderPage of that database.
//
// Allocation and release change the header and write it at once; releases
// write the free-page image straight to the file and leave a clean copy of
// it in the pool, so no cached copy of the page's former contents can reach
// the file at a later commit. Saves go into the pool as dirty copies.
//
// The handle borrows the file and the header; the database handle owns both
// and outlives it. Not thread safe: see HandleDb.
#pragma once

#include "DB/core/file.h"
#include "DB/core/header_page.h"
#include "DB/core/page/handle_db.h"

namespace orvl::core {

class PageHandle final : public page::HandleDb {
 public:
  // REQUIRES: `file` and `header` outlive the handle.
  PageHandle(File* file, HeaderPage* header) : file_(file), header_(header) {}
  PageHandle(const PageHandle&) = delete;
  PageHandle& operator=(const PageHandle&) = delete;

  // Pops the free list (read from the file, not the pool) or takes the
  // high-water mark, then writes the header; a failed header write is not
  // reported (the next commit writes the header again).
  page::PageId NewPage() override;

  // Releases the page. When the free-page image cannot be written the page
  // stays allocated, keeping its former bytes, and nothing else changes.
  void FreePage(page::PageId id) override;

  // A dirty copy in the pool; may run the threshold commit before returning.
  util::Status SavePage(page::PageId id, page::ConstPageView buf) override;

  // The pool's copy, else the file's; past the end of the file: util::ErrEOF.
  util::Status ReadPage(page::PageId id, page::PageView buf) override;

  // The pool's copy when the pool holds the page.
  util::Status ReadInPlace(page::PageId id, page::PageVisitor visit) override;
  util::Status EditInPlace(page::PageId id, page::PageEditor edit) override;

  File& file() { return *file_; }
  HeaderPage& header() { return *header_; }

 private:
  File* file_;
  HeaderPage* header_;
};

}  // namespace orvl::core
