// The commit: makes the pages saved since the last commit durable through
// the write-ahead log kept in log pages of the database file (wal_page.h).
//
// A commit writes every page image and a header image into a chain of log
// pages, forces the file, marks the chain committed and forces the file
// again, writes the pages home and forces a third time, then releases the
// log pages and clears the header's pointers to the chain. A crash at any
// point leaves either the state before the commit or the state after it;
// RecoverWAL (wal_recovery.h) decides which when the database is opened.
//
// Not thread safe: a commit must not run beside another commit or beside
// anything that saves, allocates or releases pages of the same database.
// The database handle serialises them.
#pragma once

#include <cstdint>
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

// The writer of one commit.
class WALWriter {
 public:
  // Takes the header's next transaction id (and advances it in memory) and
  // makes a writer with no entries. REQUIRES: `file` and `header` outlive it.
  static WALWriter BeginTxn(File* file, HeaderPage* header);

  // Keeps `data` as the entry of `id`, replacing an earlier entry of the
  // same page. Images shorter than a page are padded with zeros.
  void RecordPage(page::PageId id, util::Bytes data);

  // Logs, marks, writes home and releases the recorded entries. No entries:
  // nothing to do. On failure the entries stay with the writer (see
  // TakeEntries); the header names whatever chain reached the disk, for
  // recovery to settle.
  util::Status Commit();

  std::uint64_t txn_id() const { return txn_id_; }
  const std::vector<WalEntry>& entries() const { return entries_; }
  // Hands the recorded entries back, leaving none.
  std::vector<WalEntry> TakeEntries();

 private:
  WALWriter(File* file, HeaderPage* header, std::uint64_t txn_id);

  // One page of the log chain: the page of entry `entry`, or, when `entry`
  // is kContinuation, the continuation page of the entries in `tails`.
  struct PlannedPage {
    static constexpr std::size_t kContinuation = static_cast<std::size_t>(-1);
    std::size_t entry = kContinuation;
    std::vector<std::size_t> tails;
  };
  std::vector<PlannedPage> PlanChain() const;
  util::Status WriteChain(const std::vector<PlannedPage>& plan, const std::vector<page::PageId>& ids,
                          page::PageBuf& first_page);

  File* file_;
  HeaderPage* header_;
  std::uint64_t txn_id_;
  std::vector<WalEntry> entries_;
  std::unordered_map<page::PageId, std::size_t> index_;
};

// The commit of the database handle, short of its timer and its locking:
// settles a chain that an earlier failed commit left behind, takes every
// dirty page out of the file's pool and commits them with a header image.
// Nothing dirty: nothing is written and no transaction id is taken. On
// failure nothing is lost: the pages go back into the pool as dirty and the
// error is returned.
util::Status CommitDirtyPages(File& file, HeaderPage& header);

}  // namespace orvl::core
