// HandleDb is the page handle: the only way tables, registries and indexes
// reach pages. The database handle builds one per open database and hands the
// same object down to everything it loads; implementations stay bound to that
// database's file and header.
//
// Callers own the buffers they pass in. Pages are always read into a fresh
// buffer, changed and saved whole.
//
// REQUIRES: external synchronisation; one database is used by one thread at a
// time.
#pragma once

#include "DB/core/page/page_header.h"
#include "DB/core/util/status.h"

namespace orvl::page {

class HandleDb {
 public:
  virtual ~HandleDb() = default;

  // Returns a page id the caller now owns; reports no error.
  virtual PageId NewPage() = 0;

  // Whether this handle can release pages. When it cannot, callers keep the
  // pages they would have freed.
  virtual bool CanFreePage() const { return true; }

  // Puts `id` on the free list. The page's former contents are gone from
  // every cached copy at once, and from the file with the next commit.
  virtual void FreePage(PageId id) = 0;

  // Stores a copy of the whole page; may run a commit before returning.
  virtual util::Status SavePage(PageId id, ConstPageView buf) = 0;

  // Fills `buf` with the page: the latest saved copy, else the file's. A page
  // beyond the end of the file fails with util::ErrEOF.
  virtual util::Status ReadPage(PageId id, PageView buf) = 0;
};

}  // namespace orvl::page
