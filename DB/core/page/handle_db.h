// HandleDb is the page handle: the only way tables, registries and indexes
// reach pages. The database handle builds one per open database and hands the
// same object down to everything it loads; implementations stay bound to that
// database's file and header.
//
// A page is touched through a PageRef (page_ref.h): Pin lends the page where
// the handle keeps it, to read in place or to mark dirty and change there,
// until the ref is released. The older ways remain for the code that still
// uses them: pages read into the caller's buffer, changed and saved whole
// (callers own the buffers they pass in), or visited and edited where the
// handle keeps them (ReadInPlace, EditInPlace).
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
#include "DB/core/page/page_visitor.h"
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

  // Stores a copy of the whole page; may run a commit before returning.
  virtual util::Status SavePage(PageId id, ConstPageView buf) = 0;

  // Fills `buf` with the page: the latest saved copy, else the file's. A page
  // beyond the end of the file fails with util::ErrEOF.
  virtual util::Status ReadPage(PageId id, PageView buf) = 0;

  // Pins page `id` as ReadPage would read it, to read in place and, marked
  // dirty, to change there (see PageRef). Read errors as ReadPage. This one
  // reads the page into a buffer of the ref's own and saves it whole when a
  // dirty ref is released; a handle that keeps pages in memory lends them.
  virtual util::Result<PageRef> Pin(PageId id);
  // Pins page `id` as a page about to be written whole, without reading
  // it: all zero bytes, and dirty already (the page is stored when the ref
  // is released, as a save of those bytes would store it). For a page just
  // taken from NewPage.
  virtual PageRef PinNew(PageId id);

  // Hands `visit` the page as ReadPage would fill a buffer with it, to be
  // read during the call only; `visit` must not use the handle. This one
  // reads into a buffer of its own; a handle that keeps the page in memory
  // hands over its own copy. Read errors as ReadPage, and `visit` is not
  // called then.
  virtual util::Status ReadInPlace(PageId id, PageVisitor visit);

  // Hands `edit` the page to change in place; when it answers true the
  // changed page is stored as SavePage would store it (it may run a commit
  // before returning), else nothing is stored. `edit` must not use the
  // handle. This one reads into a buffer of its own and saves it whole; a
  // handle that keeps the page in memory changes its own copy. Read errors
  // as ReadPage (`edit` not called), save errors as SavePage.
  virtual util::Status EditInPlace(PageId id, PageEditor edit);
  // EditInPlace for a page the handle keeps in memory: `edit` changes the
  // handle's own copy, stored as EditInPlace stores it, and the answer is
  // true. False, with `edit` not called and nothing touched, when the
  // handle keeps no copy of the page; the caller then reads it as usual.
  // Lets one visit both read a page and, when it turns out to be the one to
  // change, change it. This one keeps no pages.
  virtual bool EditIfKept(PageId id, PageEditor edit);

  // Announces that the pages `ids` are now read through ReadInPlace in this
  // order, each once (other page work may come between them); a handle may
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

  // The bytes a dirty ref changes, and what keeps them alive.
  struct Writable {
    std::uint8_t* data = nullptr;
    std::shared_ptr<const void> keep;
  };

  // For the handles' Pin and PinNew: a clean ref of page `id` over `data`,
  // which `keep` keeps alive and unchanged while the ref holds it; a dirty
  // one over `data`, which the ref may change until it is released.
  PageRef MakeRef(PageId id, const std::uint8_t* data, std::shared_ptr<const void> keep) {
    return PageRef(this, id, data, std::move(keep), false);
  }
  PageRef MakeDirtyRef(PageId id, std::uint8_t* data, std::shared_ptr<const void> keep) {
    PageRef r(this, id, data, std::move(keep), true);
    r.writable_ = data;
    return r;
  }

  // A clean ref of page `id`, showing `current` and holding `keep`, is
  // marked dirty: makes the page dirty as a save of `current` would, and
  // returns the bytes the ref changes from now on. This one is for refs of
  // this class's Pin, whose buffer is their own: it is changed where it is.
  virtual Writable MarkRefDirty(PageId id, ConstPageView current, const std::shared_ptr<const void>& keep);
  // A dirty ref of page `id` whose bytes are `bytes` is released: the
  // handle takes the change as SavePage would and answers as it does. This
  // one saves the bytes with SavePage.
  virtual util::Status ReleaseDirty(PageId id, ConstPageView bytes);
};

}  // namespace orvl::page
