// ReadAhead reads a run of pages that a scan is about to visit in order, on a
// few threads of its own, so that the copying out of the kernel's page cache
// overlaps the scan's work on the pages before. It serves each page once, in
// the run's order, and holds a small window of pages at a time.
//
// A page read ahead is only a guess at what the file holds: the file's owner
// counts its page writes, and a copy whose read began before the latest
// write is never handed out. A read that failed is not handed out either;
// the scan then reads the page itself, which reports the error as it would
// have without read-ahead. Copies held in memory elsewhere (the pool's dirty
// pages) are the caller's to prefer.
//
// The threads start with the first run and stop when the ReadAhead is
// destroyed; no read is in flight once End returns. The OsFile must take
// reads from several threads at once. Begin, End, Take and Skip are called
// for one thread at a time, the run's owner (File sees to it); the threads
// only read the file.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "DB/core/os_file.h"
#include "DB/core/page/page_header.h"
#include "DB/core/pool/page_stock.h"

namespace orvl::core {

class ReadAhead {
 public:
  // Pages one thread reads in a go, and how many such chunks are held at
  // once: 8 x 16 KiB x 8 = 1 MiB of buffers.
  static constexpr std::size_t kChunkPages = 8;
  static constexpr std::size_t kWindowChunks = 8;
  static constexpr std::size_t kThreads = 3;

  // REQUIRES: `os` and `writes` outlive the ReadAhead; `writes` grows with
  // every page written to `os`, after the write.
  ReadAhead(OsFile* os, const std::atomic<std::uint64_t>* writes) : os_(os), writes_(writes) {}
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead();

  // Starts reading `ids` ahead (the ReadAhead keeps its own copy) and
  // answers true; false when a run is already open or no thread could be
  // started, and nothing changes then.
  bool Begin(std::span<const page::PageId> ids);
  // Ends the open run, if any, once no read of it is in flight.
  void End();

  // Whether `id` is the open run's next page.
  bool IsNext(page::PageId id) const { return open_ && pos_ < ids_.size() && ids_[pos_] == id; }
  // REQUIRES: IsNext. The next page's copy when it is sound, else nullptr;
  // the run moves past the page either way. The copy is handed over, not
  // lent: its slot in the window is read into a new buffer next time.
  std::shared_ptr<const page::PageBuf> Take();
  // REQUIRES: IsNext. Moves past the next page, served from elsewhere.
  void Skip();

 private:
  // Waits until the chunk holding the next page is read; returns its slot.
  std::size_t AwaitChunk();
  void Advance();
  void Work();

  OsFile* os_;
  const std::atomic<std::uint64_t>* writes_;
  std::vector<std::thread> threads_;
  // Each page's buffer in the window; null once handed out, until the
  // thread that reads the slot next takes another from the stock, where
  // the buffers handed out go back once their holders let go.
  std::shared_ptr<page::PageBuf> pages_[kWindowChunks * kChunkPages];
  std::shared_ptr<pool::PageStock> stock_ = pool::PageStock::Make();

  // The calling thread's own: set by Begin while no thread reads.
  std::vector<page::PageId> ids_;
  bool open_ = false;
  std::size_t pos_ = 0;                  // the next page of the run
  std::size_t awaited_ = SIZE_MAX;       // the chunk known to be read

  std::mutex mu_;
  std::condition_variable work_;         // a chunk may be read, or stop
  std::condition_variable done_;         // a chunk was read
  bool stop_ = false;
  std::size_t chunks_ = 0;               // of the open run; 0 when none
  std::size_t issued_ = 0;               // chunks handed to threads
  std::size_t consumed_ = 0;             // chunks the caller is done with
  std::size_t reading_ = 0;              // threads reading now
  std::size_t idle_ = 0;                 // threads waiting for a chunk
  std::size_t ready_[kWindowChunks];     // the chunk each slot holds
  bool ok_[kWindowChunks * kChunkPages]; // each page's read succeeded
  std::uint64_t seen_[kWindowChunks * kChunkPages];  // writes before each read
};

}  // namespace orvl::core
