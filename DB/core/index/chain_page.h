// Chain pages: the pages of the Time and Compose indexes.
//
// A chain page is an index page (page type 5) whose IndexHead has IndexType
// 0 and IsLeaf 1; `Count` entries of `EntryLen` bytes each lie sorted from
// byte 32, UseSize is 32 + Count * EntryLen and the rest of the page is zero.
// Pages link through NextPage (0 on the last); the index that owns a chain
// adds pages at its end and unlinks those it leaves without entries.
//
// Every page is checked when it is loaded, and a walk stops at a page it has
// already seen, so a damaged chain gives ErrBadChainPage, never a division by
// zero, a read past a page or an endless walk. A ChainPage, made by Load, is
// the one way to touch a chain page: it holds its page pinned (page_ref.h)
// and reads it where the page handle keeps it; the first change marks the
// page dirty and changes it there, and the change is stored when the
// ChainPage lets go of it: at the end of its scope, or through Release(),
// which reports the store's answer. A ChainPage that was only read stores
// nothing. Not thread-safe: a ChainPage belongs to the thread that loaded it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "DB/core/page/handle_db.h"
#include "DB/core/page/page_header.h"
#include "DB/core/page/page_ref.h"
#include "DB/core/util/bytes.h"
#include "DB/core/util/result.h"

namespace orvl::index {

inline constexpr util::ErrorKind ErrBadChainPage{"bad index chain page"};

// Entries start right after the IndexHead.
inline constexpr std::size_t kChainEntriesOffset = page::IndexHead::kSize;

class ChainPage {
 public:
  // Pins page `id` and checks it: page type 5, IndexType 0, its own id,
  // EntryLen not 0, the entries inside the page and UseSize covering exactly
  // them; ErrBadChainPage when it is not such a page. A read error is
  // returned unchanged.
  static util::Result<ChainPage> Load(page::HandleDb* h, page::PageId id);

  ChainPage(ChainPage&&) = default;
  ChainPage& operator=(ChainPage&&) = default;
  ChainPage(const ChainPage&) = delete;
  ChainPage& operator=(const ChainPage&) = delete;

  // Page `id`, just taken from NewPage, holding the one entry; stored when
  // released.
  static ChainPage NewWithEntry(page::HandleDb* h, page::PageId id, util::ByteView entry);

  page::PageId Id() const { return head_.hdr.page_id; }
  page::PageId Next() const { return head_.hdr.next_page; }
  std::uint16_t EntryLen() const { return head_.entry_len; }
  std::uint32_t Count() const { return head_.count; }
  // True when one more entry fits in the page.
  bool HasRoom() const {
    return head_.hdr.use_size + static_cast<std::size_t>(head_.entry_len) <= page::kPageSize;
  }

  // The `Count` entries, and entry `i` (REQUIRES: i < Count()). The views
  // of the page that reading calls hand out are valid until the next change
  // (the first one moves the page to its dirty copy); those of the changing
  // calls until the page is released.
  util::ByteView Entries() const;
  util::MutableByteView MutableEntries();
  util::ByteView Entry(std::uint32_t i) const;
  util::MutableByteView MutableEntry(std::uint32_t i);

  // Opens a slot at `pos` (<= Count) by moving the later entries up and
  // writes `entry` (EntryLen bytes, zero-padded) there.
  // REQUIRES: HasRoom().
  void InsertAt(std::uint32_t pos, util::ByteView entry);
  // Removes entry `pos` and zeroes the slot that falls free at the end.
  void RemoveAt(std::uint32_t pos);

  void SetNext(page::PageId next);

  // Lets go of the page now; a changed page is stored as a whole page (the dirty-page threshold included)
  // (it may run a commit before returning), and the answer is the store's.
  // The ChainPage must not be used afterwards.
  util::Status Release() { return ref_.Release(); }

  page::ConstPageView Image() const { return ref_.bytes(); }

 private:
  explicit ChainPage(page::PageRef ref);
  // Load's checks of the page as page `id`.
  util::Status Check(page::PageId id) const;
  void SetCount(std::uint32_t count);
  // The page's bytes to change, marked dirty on first use.
  page::PageView Page() { return ref_.MarkDirty(); }

  page::PageRef ref_;
  page::IndexHead head_;
};

// Calls `fn` for each page of the chain that starts at `entry_page`, in
// chain order, with its position in the chain, until `fn` returns false.
// A page that cannot be read or fails the checks, and a link back to a page
// already visited, end the walk with an error; the pages before it have
// been visited. Pages are read where the page handle keeps them, so `fn`
// must not use the handle.
util::Status WalkChain(page::HandleDb* h, page::PageId entry_page,
                       const std::function<bool(const ChainPage&, std::size_t)>& fn);

// The same walk for a change: a page that `fn` changed is stored (as
// Release stores it) before the walk goes on or ends, and one it only read
// stores nothing; a store's error ends the walk with that error.
util::Status EditChain(page::HandleDb* h, page::PageId entry_page,
                       const std::function<bool(ChainPage&, std::size_t)>& fn);

// Puts `entry` on a new chain page. With `*entry_page` 0 the new page becomes
// the entry page; otherwise it is linked after `last_page`, the chain's last
// page. The last page is read before anything is written, so a failed read
// leaves the chain and the page handle untouched.
util::Result<page::PageId> WriteToNewIndexPage(page::HandleDb* h, page::PageId* entry_page, util::ByteView entry,
                                               page::PageId last_page);

}  // namespace orvl::index
