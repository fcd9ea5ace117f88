// HandleDb is the page handle: the only way tables, registries and indexes
// reach pages. The database handle builds one per open database and hands the
// same object down to everything it loads; implementations stay bound to that
// database's file and header.
//
// A page is touched in one way, through a PageRef (page_ref.h): Pin lends
// the page where the handle keeps it, to read in place or to mark dirty and
// change there, until the ref is released; PinNew does the same for a page
// just allocated, without reading it.
//
// REQUIRES: an operation of the database (op_gate.h) on the calling thread:
// the page work of reads runs on several threads at once, each under the
// shared database lock, and a handle serves such reads side by side; every
// save, allocation and release runs inside a write, alone.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "DB/core/page/page_header.h"
#include "DB/core/page/page_ref.h"
#include "DB/core/util/result.h"
#include "DB/core/util/bytes.h"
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

  // Whether a read of the calling thread is under way (a write run from a
  // scan's callback): the pages such a read walks must keep their rows
  // where they are until it ends, so no row may move to another page.
  virtual bool ReadUnderWay() const { return false; }

  // Puts `id` on the free list. The page's former contents are gone from
  // every cached copy at once, and from the file with the next commit.
  virtual void FreePage(PageId id) = 0;

  // Pins page `id`: the latest stored bytes of the page, else the file's,
  // to read in place and, marked dirty, to change there (see PageRef). A
  // page beyond the end of the file fails with util::ErrEOF, and other read
  // errors are returned as they come.
  virtual util::Result<PageRef> Pin(PageId id) = 0;
  // Pins page `id` as a page about to be written whole, without reading
  // it: all zero bytes, and dirty already (the page is stored when the ref
  // is released, as a save of those bytes would store it). For a page just
  // taken from NewPage.
  virtual PageRef PinNew(PageId id) = 0;

  // Announces that the pages `ids` are now pinned in this order, each once (other page work may come between them); a handle may
  // then read them ahead on other threads. Answers whether it does, and
  // then EndReadAhead must follow (see ReadAheadScope). Reads, their errors
  // and the pages' bytes stay as without it. This one never does.
  virtual bool BeginReadAhead(std::span<const PageId> ids) {
    (void)ids;
    return false;
  }
  // Stops reading ahead; no read of the run is in flight afterwards.
  virtual void EndReadAhead() {}

 protected:
  friend class PageRef;

  // The bytes a dirty ref changes, and what keeps them alive: nothing when
  // what the ref holds keeps them (its bytes are changed where they are).
  struct Writable {
    std::uint8_t* data = nullptr;
    std::shared_ptr<const void> keep;
  };

  // For the handles' Pin and PinNew: a clean ref of page `id` over `data`,
  // which `keep` keeps alive and unchanged while the ref holds it; a dirty
  // one over `data`, which the ref may change until it is released.
  // `pooled` is the handle's own mark on `keep`, handed back to
  // MarkRefDirty (the database's handle marks its pool's copies). With
  // `loan` set, `keep` may be empty: the handle keeps `data` alive and
  // unchanged until the ref gives the loan back (ReturnLoan) as it lets go.
  PageRef MakeRef(PageId id, const std::uint8_t* data, std::shared_ptr<const void> keep, bool pooled = false,
                  LoanCount* loan = nullptr) {
    return PageRef(this, id, data, std::move(keep), false, pooled, loan);
  }
  PageRef MakeDirtyRef(PageId id, std::uint8_t* data, std::shared_ptr<const void> keep) {
    return PageRef(this, id, data, std::move(keep), true);
  }

  // A clean ref of page `id`, showing `current` and holding `keep` or
  // `loan` (made with the mark `pooled`), is marked dirty: makes the page
  // dirty as a store of `current` would, and returns the bytes the ref
  // changes from now on.
  virtual Writable MarkRefDirty(PageId id, ConstPageView current, const std::shared_ptr<const void>& keep,
                                bool pooled, LoanCount* loan) = 0;
  // A dirty ref of page `id` whose bytes are `bytes` is released: the
  // handle takes the change as a store of the whole page (it may run a
  // commit before returning) and answers what the store answered.
  virtual util::Status ReleaseDirty(PageId id, ConstPageView bytes) = 0;
};

}  // namespace orvl::page
