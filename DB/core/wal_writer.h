// The commit: makes the pages saved since the last commit durable through
// the write-ahead log kept in log pages of the database file (wal_page.h).
//
// The log lives in a log area: the pages of the last commit's chain, which
// the header on disk keeps naming between commits (FirstWALPage the chain's
// first page, LastWALPage the area's last). A commit writes its chain over
// that area, from its far end back. When it needs more pages the area
// grows: into the free list when the free pages that the commit's own table
// work has not taken outnumber the area's (the old area then goes to the
// free list and the chain is laid along a run taken from its top, once a
// header that takes the run is on disk: wal_layout.h), else from the
// high-water mark. So every page a commit overwrites is one that the header
// on disk names as log or does not count at all, never one it lists as free
// or in use, and recovery can tell the chains' pages apart by the direction
// of their links (wal_recovery.h). The protocol, with a sync after each
// step:
//
//   0. only when the area grows into the free list: the old area's
//      free-page images, when there is an old area; then the take header;
//   1. the chain, already carrying the committed mark;
//   2. the header, which names the new chain and carries every header change
//      since the last commit (allocations, releases, table count): its
//      landing is the commit point;
//   3. the pages, to their home positions.
//
// Nothing is written after the third sync: the chain stays as the area the
// next commit reuses. Closing the database releases the area to the free
// list (ReleaseLogArea); after a crash, recovery does.
//
// REQUIRES a write operation of the database (op_gate.h): a commit must not
// run beside another commit, nor beside anything that reads, saves,
// allocates or releases pages of the same database.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "DB/core/file.h"
#include "DB/core/header_page.h"
#include "DB/core/util/bytes.h"
#include "DB/core/util/status.h"

namespace orvl::core {

// One logged page: page id 0 is the header image.
struct WalEntry {
  page::PageId page_id = 0;
  util::Bytes data;  // the whole 16384-byte image
};

// The writer of one commit's chain.
class WALWriter {
 public:
  // Takes the header's next transaction id (and advances it in memory) and
  // makes a writer with no entries.
  static WALWriter BeginTxn(HeaderPage* header);

  // Keeps `data` as the entry of `id`, replacing an earlier entry of the
  // same page. Images shorter than a page are padded with zeros.
  void RecordPage(page::PageId id, util::Bytes data);

  std::uint64_t txn_id() const { return txn_id_; }
  std::vector<WalEntry>& entries() { return entries_; }
  const std::vector<WalEntry>& entries() const { return entries_; }
  // The recorded image of page `id`, or nullptr.
  util::Bytes* Find(page::PageId id);

  // One page of the log chain: the page of entry `entry`, or, when `entry`
  // is kContinuation, the continuation page of the entries in `tails`.
  struct PlannedPage {
    static constexpr std::size_t kContinuation = static_cast<std::size_t>(-1);
    std::size_t entry = kContinuation;
    std::vector<std::size_t> tails;
  };
  std::vector<PlannedPage> PlanChain() const;

  // Writes the planned chain onto `ids`; the last page links on to `tail`
  // (the area page after the chain, the page below a run taken from the
  // free list, or 0). Write errors are returned.
  util::Status WriteChain(File& file, const std::vector<PlannedPage>& plan, const std::vector<page::PageId>& ids,
                          page::PageId tail) const;

 private:
  explicit WALWriter(std::uint64_t txn_id);

  std::uint64_t txn_id_;
  std::vector<WalEntry> entries_;
  std::unordered_map<page::PageId, std::size_t> index_;
};

// The log's state between commits.
struct LogArea {
  // The pages the header on disk names as the log, in chain order: front is
  // its FirstWALPage, back its LastWALPage. Empty when it names none.
  std::vector<page::PageId> pages;

  // A commit that failed once the header on disk may have begun to change:
  // the disk may hold its take header or its commit header, or not, so
  // before anything else writes to the file the commit is finished, from
  // the step it had not yet made durable, with what is kept here. Its
  // pages went back into the pool, and the header in memory is the one it
  // leaves.
  struct Unsettled {
    enum class From { kTakeHeader, kChain, kHeader };
    From from;
    HeaderPage take_header;
    WALWriter writer;
    std::vector<WALWriter::PlannedPage> plan;
    std::vector<page::PageId> ids;
    page::PageId tail = 0;
    HeaderPage header;
  };
  std::optional<Unsettled> unsettled;

  bool Contains(page::PageId id) const;
};

// The commit of the database handle, short of its timer and its locking:
// finishes an unsettled commit first, takes every dirty page out of the
// file's pool, releases the pages in `release` (their free-page images are
// logged with the commit, so a release is as atomic as the drop that asks
// for it; the list is emptied once the commit owns them), and commits them
// with a header image. Nothing to write: nothing is written and no
// transaction id is taken. On failure nothing is lost: the pages go back
// into the pool as dirty; a failure before the header on disk can change
// (the take header, else the commit header) gives back every page the
// commit took, a later one leaves the commit unsettled.
// Once a sync of the file has failed, every commit fails with that failure
// (File::Sync) and writes nothing.
util::Status CommitDirtyPages(File& file, HeaderPage& header, LogArea& area, std::vector<page::PageId>& release);
inline util::Status CommitDirtyPages(File& file, HeaderPage& header, LogArea& area) {
  std::vector<page::PageId> none;
  return CommitDirtyPages(file, header, area, none);
}

// Puts the log area on the free list: the free-page images first, forced,
// then the header that lists them and names no log, forced. The images link
// each page to the one before it in the chain, so a crash part way leaves an
// area recovery still walks.
util::Status ReleaseLogArea(File& file, HeaderPage& header, LogArea& area);

}  // namespace orvl::core
