// BufferPool holds the pages saved since the last commit, each as a private
// dirty copy, and serves reads of them from memory. It is not a cache of
// pages read: a page that is only read never enters it, and nothing is ever
// evicted. What bounds it is the dirty-page threshold, whose reaching runs a
// callback (the database's commit) that empties it.
//
// WritePage copies in, and CollectDirty hands over bytes the receiver
// owns. Pin lends an entry's bytes: the holder shares them, and the pool
// never changes bytes that anyone else holds (a change to a shared entry
// goes into a new copy), so pinned bytes stay as they were pinned.
// MarkDirty lends the one dirty copy of a page to be changed in place.
// Clean copies of pages read from the file are the PageCache's
// (page_cache.h), not the pool's.
//
// Lend is Pin for the one thread that writes alone (sole_writer()): the
// bytes are lent on a count kept in the copy instead of a share of it, so
// that the pins of a write, a few on every row it changes, take no lock
// and no locked instruction. A copy that the pool lets go of while lent
// (replaced, collected) is parked until its loans come back.
//
// Thread safety: every operation is atomic under one lock, which the reads
// (Pin, Len) share; a pin of a page the pool does not hold, DirtyInPlace
// and the counters answer without it. While a sole writer is set, no other
// thread uses the pool, and Lend and DirtyInPlaceLent rely on that. The
// disk write and the threshold callback run with the lock released, so the
// callback may call back into the pool. Sequences of operations are not atomic; the database keeps
// commits apart from page work.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "DB/core/page/page_header.h"
#include "DB/core/page/page_ref.h"
#include "DB/core/pool/page_map.h"
#include "DB/core/pool/sole_writer.h"
#include "DB/core/util/bytes.h"
#include "DB/core/util/status.h"

namespace orvl::pool {

using DiskWrite = std::function<util::Status(page::PageId, util::ByteView)>;

// One page taken out of the pool by CollectDirty.
struct DirtyPage {
  page::PageId page_id = 0;
  util::Bytes data;          // owned by the receiver
  std::size_t page_len = 0;  // bytes stored when the entry was made
};

class BufferPool {
 public:
  // An empty pool. `capacity` is recorded; it is never enforced, and the
  // map grows as pages come.
  BufferPool(std::size_t capacity, DiskWrite disk_write);
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  // Stores a dirty copy of `buf`. When the dirty count or the number of
  // entries has reached the threshold, runs the threshold callback on this
  // thread, after releasing the mutex and before returning. Never fails.
  util::Status WritePage(page::PageId id, util::ByteView buf);

  // Page `id`'s copy, shared with the caller, when the pool holds it as a
  // whole page; nullptr otherwise. The bytes do not change while the
  // caller holds them.
  std::shared_ptr<const util::Bytes> Pin(page::PageId id);
  // Pin for the sole writer: the bytes, or nullptr as Pin, lent on
  // `*loan`, which the caller gives back (page::ReturnLoan) when it lets
  // go. Until then they stay alive and unchanged as a pinned copy's do.
  // REQUIRES: the sole writer's mark set, by the calling thread.
  const util::Bytes* Lend(page::PageId id, page::LoanCount** loan);

  // Whether the thread that writes alone is in the pool now: set when it
  // begins to and cleared before it stops, with no other thread inside the
  // pool meanwhile. The database's lock sets the mark itself (OpGate); this
  // is for a pool used without one.
  void SetSoleWriter(bool sole);
  bool SoleWriter() const { return sole_.On(); }
  SoleWriterMark* sole_writer() { return &sole_; }
  // Makes page `id` dirty, as WritePage(id, current) would make it but
  // without the threshold check (Edited makes it), and returns its dirty
  // copy to be changed in place: a page that is dirty already keeps its
  // dirty bytes, and `current` is then not used. REQUIRES: no other thread
  // uses the pool until the change is made, and the copy is changed only
  // until the next operation that collects, flushes or replaces pages.
  // `held` is the address of the bytes the caller's own pin shows, if any
  // (by a share or a loan): a dirty copy
  // that no one but the pool and that pin holds is changed where it is, for
  // the pin that marks it is the one that changes it.
  std::shared_ptr<util::Bytes> MarkDirty(page::PageId id, page::ConstPageView current, const void* held = nullptr);
  // MarkDirty for a pin that holds `keep`, which Pin or MarkDirty of a pool
  // handed out, without the pool's lock: the bytes to change when they are
  // the page's dirty copy and no one but the pool and that pin holds them,
  // so that MarkDirty would answer the same bytes and change nothing else;
  // nullptr otherwise, and MarkDirty is then the way. REQUIRES as
  // MarkDirty's.
  static util::Bytes* DirtyInPlace(const std::shared_ptr<const void>& keep);
  // DirtyInPlace for a pin that holds its bytes on `loan` (Lend).
  // REQUIRES: as MarkDirty's, and the sole writer's mark set by this thread.
  static util::Bytes* DirtyInPlaceLent(page::LoanCount* loan);
  // MarkDirty of a page whose former bytes do not matter: its dirty copy
  // is all zero bytes.
  std::shared_ptr<util::Bytes> MarkDirtyZeroed(page::PageId id);
  // After a change through MarkDirty's copy: WritePage's threshold check,
  // and its callback run on this thread when the threshold is reached.
  void Edited();

  // Hands over every dirty page and empties the pool, clean entries
  // included. The order of the list is unspecified.
  std::vector<DirtyPage> CollectDirty();

  // Puts pages that a failed commit collected back as dirty entries, without
  // running the threshold callback. A page saved again since it was
  // collected keeps its newer bytes.
  void Restore(std::vector<DirtyPage> pages);

  // Writes every dirty page with the disk write function and empties the
  // pool; write errors are ignored (the page is then lost).
  void Flush();

  // Replaces the page's entry with a clean copy of `data`; the dirty count
  // is left as it is.
  void UpdatePage(page::PageId id, util::ByteView data);

  // Marks every entry clean and sets the dirty count to 0; the bytes stay.
  void ClearAll();

  // A threshold of 0 or less never runs the callback.
  void SetDirtyThreshold(std::int64_t threshold, std::function<void()> on_threshold);

  std::size_t Len() const;
  // Copies let go of while lent and not let go of since; once their loans
  // are back they go with the next park or collect, or SetSoleWriter(false).
  std::size_t ParkedLen() const;
  // Dirty entries created since the pool was last emptied or cleared.
  std::int64_t DirtyCount() const;

 private:
  // An entry's bytes, shared with the holders of pins, who see them as
  // util::Bytes. `dirty_copy` tells DirtyInPlace whether they are their
  // page's dirty copy still: it is set and cleared under mu_ held
  // exclusively, wherever an entry's bytes or its dirty mark change.
  // Lend's count, where a loan finds its copy.
  struct Loans {
    page::LoanCount count{0};
  };
  struct Copy : Loans, util::Bytes {
    using util::Bytes::Bytes;
    explicit Copy(util::Bytes&& bytes) : util::Bytes(std::move(bytes)) {}
    std::atomic<bool> dirty_copy{false};
    // The copy's owner count, read without a share of it: the pool's entry
    // and the pins that share the bytes.
    std::weak_ptr<Copy> self;
  };
  // Every copy is made here, so that it knows its owners.
  template <typename... Args>
  static std::shared_ptr<Copy> MakeCopy(Args&&... args) {
    auto c = std::make_shared<Copy>(std::forward<Args>(args)...);
    c->self = c;
    return c;
  }
  struct Entry {
    std::shared_ptr<Copy> data;  // set as the entry is made
    bool dirty = false;
    std::size_t page_len = 0;
  };

  // Makes `fresh` the bytes of `e`, which is dirty or is about to be
  // marked so when `dirty`; the former bytes are parked while lent.
  // REQUIRES: mu_ held exclusively.
  void Replace(Entry& e, std::shared_ptr<Copy> fresh, bool dirty);

  // Whether anyone but the pool holds `e`'s bytes, by a share or a loan,
  // `held` (the changer's own pin) aside.
  static bool HeldByOthers(const Entry& e, const void* held = nullptr);
  // A buffer of its own for entry `e` before it changes: a copy while
  // someone else holds the bytes (HeldByOthers). REQUIRES: mu_ held
  // exclusively.
  util::Bytes& Own(Entry& e, const void* held = nullptr);
  // Keeps `copy` alive while it is lent, after the pool let go of it, and
  // lets go of the parked copies whose loans are back. REQUIRES: mu_ held
  // exclusively.
  void ParkIfLent(std::shared_ptr<Copy>& copy);
  void DropReturnedParked();
  // The entry of page `id`, dirty, its bytes about to be changed (Own);
  // a new or clean entry takes the bytes `make` makes, and `*made` says
  // whether it did. REQUIRES: mu_ held.
  template <typename Make>
  Entry& DirtyEntryLocked(page::PageId id, Make&& make, const void* held, bool* made);
  // Marks `e` dirty after a store into it. REQUIRES: mu_ held.
  void MarkDirtyLocked(Entry& e, bool inserted, std::size_t len);
  // Whether the threshold callback must run now: read from the counters
  // alone, so that the check after every change of a page takes no lock.
  bool ThresholdReached() const;
  // Keeps entries_ equal to the map's size. REQUIRES: mu_ held exclusively.
  void CountedLocked() { entries_.store(static_cast<std::int64_t>(pages_.size()), std::memory_order_relaxed); }

  mutable std::shared_mutex mu_;
  PageMap<Entry> pages_;
  std::size_t capacity_;
  // Changed under mu_ held exclusively; read without it by the threshold
  // check, which runs on the thread that made the change.
  std::atomic<std::int64_t> dirty_threshold_{0};
  std::atomic<std::int64_t> dirty_count_{0};
  std::atomic<std::int64_t> entries_{0};
  // A bit for every page id that has an entry, and for the ids that share
  // its bit: a pin of a page the pool does not hold (a clean node on every
  // descent) finds so without the lock. Bits are set under mu_ held
  // exclusively and cleared only when the pool empties.
  static constexpr std::size_t kPresentWords = 1024;
  std::array<std::atomic<std::uint64_t>, kPresentWords> present_{};
  void NotePresentLocked(page::PageId id) {
    std::atomic<std::uint64_t>& w = present_[(id >> 6) % kPresentWords];
    w.store(w.load(std::memory_order_relaxed) | (std::uint64_t{1} << (id & 63)), std::memory_order_relaxed);
  }
  bool MaybePresent(page::PageId id) const {
    return (present_[(id >> 6) % kPresentWords].load(std::memory_order_relaxed) >> (id & 63)) & 1;
  }
  std::function<void()> on_threshold_;
  DiskWrite disk_write_;
  SoleWriterMark sole_;
  // Copies the pool let go of while they were lent; at most one whose loans
  // are back stays past the next park or collect. Guarded by mu_.
  std::vector<std::shared_ptr<Copy>> parked_;
};

}  // namespace orvl::pool
