// File is the open database file: page-sized reads and writes at their
// offsets, the 4096-byte header at byte 0, and the buffer pool that page
// saves go through once one is attached.
//
// Two kinds of page access exist. The *Disk/Direct calls go straight to the
// file, past the pool: the log, the free-page images and recovery use them.
// Pin, MarkDirty and WritePage go through the pool when one is attached:
// that is what the page handle uses for table and index pages.
//
// Once the pool is attached, the pages read through it from the file are
// also kept in a PageCache of clean pages, bounded by a byte budget, which
// every page write keeps true, so that reads the pool cannot serve rarely
// reach the file. The *Disk calls neither use nor fill it.
//
// A long run of pages read in order may be read ahead on threads of the
// File's own (see ReadAhead) when the OsFile takes reads from several
// threads; those threads only read, stop at Close, and hand their pages to
// Pin on the thread that began the run, never to another thread; what they
// read is not cached.
//
// Threads: a File is safe for the database's pattern of use, not for any
// mix of calls. Reads (Pin, the read-ahead run) may come
// from several threads at once, while they share the database lock: the
// pool and the clean-page cache each guard themselves, OsFile reads are
// serialised unless it takes them from several threads, and one thread at
// a time owns the read-ahead run. Every write, Close included, runs under
// the exclusive lock, beside no other call. A File owns its OsFile, its
// pool, its cache and its read-ahead threads; it is neither copied nor
// moved (the pool's disk write points back at it).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "DB/core/header_page.h"
#include "DB/core/os_file.h"
#include "DB/core/page/page_header.h"
#include "DB/core/pool/buffer_pool.h"
#include "DB/core/pool/page_cache.h"
#include "DB/core/read_ahead.h"
#include "DB/core/util/result.h"

namespace orvl::core {

class File {
 public:
  // The nominal capacity of the pool the database attaches.
  static constexpr std::size_t kPoolCapacity = 50000;

  // Opens or creates the file at `path` (permission 0644). No pool yet.
  static util::Result<std::unique_ptr<File>> OpenFile(const std::string& path);

  explicit File(std::unique_ptr<OsFile> os);
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Flushes an attached pool (dirty pages go home without the log), stops
  // reading ahead, then closes the file and returns the result of closing.
  util::Status Close();

  // One positioned write or read of a whole page, past the pool: the log,
  // free-page images and recovery use them. Page id 0 names no page and is
  // refused. A read of a page wholly or partly past the end of the file
  // fails with util::ErrEOF. A write keeps a cached copy of the page true
  // (a failed one forgets it); a read neither uses nor fills the cache.
  util::Status WritePageDisk(page::PageId id, page::ConstPageView buf);
  util::Status ReadPageDisk(page::PageId id, page::PageView buf);

  // Through the pool when attached (a dirty copy; may run the threshold
  // callback), else straight to disk.
  util::Status WritePage(page::PageId id, page::ConstPageView buf);
  // A page lent beyond a call: its bytes, and what keeps them alive and
  // unchanged.
  struct Lent {
    const std::uint8_t* data = nullptr;
    std::shared_ptr<const void> keep;
    bool pooled = false;  // keep holds the pool's copy (BufferPool::Pin)
  };
  // Page `id`, lent for as long as the caller keeps it: the pool's copy,
  // shared (LendPooled lends it on a count instead), else the cached copy
  // of the file's, else the run's copy read ahead when
  // `id` is the next page of the open run and that copy is sound (handed
  // over: the window reads on into another buffer), else the file's, read
  // into a new cached copy. A read error is returned, and nothing is
  // cached then; without a pool attached, an error.
  util::Result<Lent> Pin(page::PageId id);
  // The pool's copy of page `id` lent to the sole writer on `*loan`
  // (BufferPool::Lend), which the caller gives back; nullptr when the pool
  // has no sole writer or does not hold the page, and Pin is then the way.
  // Inline: it is most pins of a write.
  const std::uint8_t* LendPooled(page::PageId id, page::LoanCount** loan) {
    if (id == 0 || pool_ == nullptr || !pool_->SoleWriter()) return nullptr;
    const util::Bytes* b = pool_->Lend(id, loan);
    if (b == nullptr) return nullptr;
    SkipIfNextAhead(id);
    return b->data();
  }
  // The pool's MarkDirty, MarkDirtyZeroed and Edited (buffer_pool.h).
  // REQUIRES: a pool attached.
  std::shared_ptr<util::Bytes> MarkDirty(page::PageId id, page::ConstPageView current, const void* held = nullptr) {
    return pool_->MarkDirty(id, current, held);
  }
  std::shared_ptr<util::Bytes> MarkDirtyZeroed(page::PageId id) { return pool_->MarkDirtyZeroed(id); }
  void Edited() { pool_->Edited(); }
  // The pool's SetSoleWriter. REQUIRES: a pool attached.
  void SetSoleWriter(bool sole) { pool_->SetSoleWriter(sole); }

  // Forgets the cached copy of page `id`: a released page.
  void ForgetCached(page::PageId id) {
    if (cache_) cache_->Drop(id);
  }

  // Announces that the pages `ids` are now pinned on this thread in this
  // order, each once, and starts reading them ahead when a
  // pool is attached and the OsFile allows it; answers whether it did. One
  // run at a time: false while one is open (on any thread), or once the
  // file is closed.
  bool BeginReadAhead(std::span<const page::PageId> ids);
  // Ends this thread's open run, if any; no read of it is in flight
  // afterwards.
  void EndReadAhead();

  // The header image at byte 0, straight to disk.
  util::Status WriteHeader(const HeaderPage& h);
  // Reads and decodes the header. A file that does not begin with a whole
  // header of this format (shorter than 4096 bytes, empty included, or
  // another magic or page size) fails with ErrNotADatabase; its other
  // fields are not validated here.
  util::Result<HeaderPage> ReadHeader();

  // Forces what was written to stable storage. A failed sync may have lost
  // any write it covered while reads still see them (Linux drops the pages
  // whose writeback failed and reports it once), so from then on this file
  // is not trusted to hold what it was told: every later Sync fails with
  // the first failure, and so does every commit, until the database is
  // opened again and recovery reads what the disk really holds.
  util::Status Sync();
  // The failure of the first sync that failed, or ok.
  const util::Status& SyncFailure() const { return sync_failure_; }
  util::Result<std::uint64_t> Size() { return os_->Size(); }

  // Attaches a new, empty pool of kPoolCapacity pages over this file's
  // direct page reads and writes, and a cache of clean pages of at most
  // `cache_budget` bytes.
  void InitBufferPool(std::size_t cache_budget = pool::PageCache::kDefaultBudget);
  // The attached pool, or nullptr.
  pool::BufferPool* Pool() { return pool_.get(); }
  // The clean-page cache, or nullptr when no pool is attached.
  pool::PageCache* Cache() { return cache_.get(); }

  // Forwards to the pool; each does nothing (or yields nothing) without one.
  void SetDirtyThreshold(std::int64_t threshold, std::function<void()> on_threshold);
  std::vector<pool::DirtyPage> CollectDirty();
  void RestoreDirty(std::vector<pool::DirtyPage> pages);
  void FlushBufferPool();
  void ClearCache();
  // Leaves a clean copy of `image` in the pool as page `id`'s entry.
  void SyncCache(page::PageId id, page::ConstPageView image);

 private:
  std::unique_ptr<OsFile> os_;
  std::unique_ptr<pool::BufferPool> pool_;
  std::unique_ptr<pool::PageCache> cache_;  // made with the pool
  // For a page the cache was just asked for: the file's copy, read into a
  // new cached copy; nullptr with the read's error in `s`.
  pool::PageCache::Page ReadIntoCache(page::PageId id, util::Status& s);
  // Pages written to the file so far: a page read ahead before the latest
  // write may hold what that write replaced.
  std::atomic<std::uint64_t> page_writes_{0};
  // Whether this thread began the open run.
  bool OwnsReadAhead() const;
  // A pin served from memory of the page the open run reads next: the run
  // steps past it.
  void SkipIfNextAhead(page::PageId id) {
    if (ahead_owner_.load(std::memory_order_relaxed) != std::thread::id() && OwnsReadAhead() &&
        ahead_->IsNext(id)) {
      ahead_->Skip();
    }
  }
  // The OsFile's read, one at a time unless it takes reads from several
  // threads: the reads that share the database lock come from many.
  util::Status ReadAt(std::uint64_t offset, util::MutableByteView buf);

  std::mutex read_mu_;

  // Guards making, ending and owning the run; ahead_ itself is used by
  // its owner alone.
  std::mutex ahead_mu_;
  std::unique_ptr<ReadAhead> ahead_;  // made by the first run; before os_ goes
  std::atomic<std::thread::id> ahead_owner_{};
  bool closed_ = false;
  util::Status sync_failure_;
};

}  // namespace orvl::core
