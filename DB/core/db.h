// DB: the engine's database handle, from Open to Close. It owns the open
// file with its buffer pool, the in-memory file header, the page handle that
// every table, registry and index receives, and the table catalogue with
// the loaded tables.
//
// The file has one owner: Open locks it (os_file.h) before reading or
// writing a byte, and the lock is held until Close or destruction, so a
// second handle on the same file, in this process or another, is refused
// instead of committing over the first one's pages.
//
// Opening reads a pending write-ahead log first and loads the catalogue,
// registries and schemas from the pages as its replay leaves them; only a
// file that opens is then written (the replay, the log's release), so a
// refused file is left byte for byte as it was. A table whose own pages
// are damaged is loaded as damaged: it keeps its name, and each of its
// operations fails with ErrPageCorrupt naming the page, while the other
// tables stay usable.
// Changed pages reach the file only through commits: on request, one quiet
// period after the last write (debounced auto-commit, on a timer thread of
// its own), when the buffer pool reaches the dirty-page threshold (inside
// the page save that reaches it), and at Close.
//
// Threads: one DB may be shared by any number of threads; every public
// operation of it, of its tables and of their queries is one operation
// under the database lock (op_gate.h). Reads (FindTable, SearchByIndex,
// queries, counts, scans, the debug state) share the lock and run side by
// side; writes (row and schema changes, CreateTable, CreateIndex,
// DropTable, Commit, SetDirtyThreshold) hold it alone, one at a time, and a
// waiting writer is not starved by readers. A commit the dirty-page
// threshold asks for runs when the write that reached it ends, so every
// row operation, schema change and table creation reaches the file whole
// or not at all; the auto-commit timer's thread commits through the same
// path when the quiet period passes.
//
// Callbacks (a scan's or a query's receiver) run on the calling thread
// inside their operation, with the lock held. A callback may call any
// operation of this database but Close: reads nest in the running one;
// a write waits until the callback's thread is the only reader and then
// runs alone, so a callback that writes holds up the other readers while it
// does (and fails with ErrWriteInRead if another thread's callback waits to
// write already). A callback must not Close or destroy the database (Close
// answers ErrCloseInOperation), nor wait for another thread that uses the
// database. The DB owns a file, a lock and a thread: neither copied nor
// moved.
//
// Tables handed out are shared with the catalogue (Table::shared_from_this)
// and stay valid at least until the DB is destroyed, dropped ones included
// (their operations fail with ErrTableNotFound). After Close every operation
// of the DB and of its tables fails with ErrDatabaseClosed, also once the DB
// is destroyed for a table kept alive by a shared pointer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "DB/core/auto_commit.h"
#include "DB/core/clock.h"
#include "DB/core/file.h"
#include "DB/core/header_page.h"
#include "DB/core/op_gate.h"
#include "DB/core/os_file.h"
#include "DB/core/page_handle.h"
#include "DB/core/table.h"
#include "DB/core/table_page.h"
#include "DB/core/util/result.h"
#include "DB/core/wal_writer.h"

namespace orvl::core {

// Close from inside an operation of the same database (a callback): the
// operation holds the lock that Close must wait for.
inline constexpr util::ErrorKind ErrCloseInOperation{
    "Close cannot run inside an operation of the same database (from a callback); call it once the operation "
    "has returned"};

// The file is held open by another database handle, of this process or
// another; nothing was read from it or written to it.
inline constexpr util::ErrorKind ErrDatabaseInUse{"database file is in use by another handle"};

struct OpenOptions {
  // Time source of automatic commits; the steady clock when null. Must
  // outlive the DB.
  const Clock* clock = nullptr;
  // Wraps the operating-system file, already locked, before the database
  // uses it; tests put a fault-injecting file here. The wrapper must close
  // the file it was given when it is closed, and destroy it with itself.
  std::function<std::unique_ptr<OsFile>(std::unique_ptr<OsFile>)> wrap_file;
  // The most bytes of clean pages (copies of what the file holds) kept in
  // memory for reads, beside the dirty pages the buffer pool holds until a
  // commit; the least recently used go first. 0 keeps none.
  std::size_t page_cache_bytes = pool::PageCache::kDefaultBudget;
};

// What the debug dump prints.
struct DebugState {
  page::PageId table_page = 0;
  page::PageId next_free_page = 0;
  page::PageId free_page_start = 0;
  page::PageId first_wal_page = 0;
  page::PageId last_wal_page = 0;
  std::uint64_t next_txn_id = 0;
  std::size_t pool_total = 0;
  std::int64_t pool_dirty = 0;
  std::uint32_t free_page_count = 0;
  std::uint32_t table_count = 0;
};

class DB {
 public:
  static constexpr std::chrono::nanoseconds kDefaultAutoCommitDelay = std::chrono::seconds(1);
  static constexpr std::int64_t kDefaultDirtyThreshold = 2000;

  // Opens the database at `path`, creating it when the file does not exist
  // or is empty, and holds the file locked until Close or destruction.
  // Fails at once, without waiting, with ErrDatabaseInUse (its message
  // ending in `path`) while another DB has the file open; it opens again as
  // soon as that one is closed or its process ends. Wrapping the file
  // (OpenOptions::wrap_file) happens after the lock is taken, and the lock
  // is released when the wrapper closes or destroys the file it was given.
  // Fails as well with the file's errors, with ErrNotADatabase
  // (header_page.h) for a non-empty file that is not a database, short or
  // long, and with ErrPageCorrupt for a header that contradicts the file
  // (page ids or counts it cannot hold, a missing or empty catalogue once
  // commits were made, a log that cannot be proven) or for a catalogue page
  // that cannot be read or walked (as the pending log would leave it); no
  // DB is returned then, and nothing was written.
  // A failed write or sync of the recovery that follows is returned too.
  static util::Result<std::unique_ptr<DB>> Open(const std::string& path, OpenOptions options = {});

  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;
  // Closes the database when Close was not called; its result is lost.
  ~DB();

  // Stops automatic commits (waiting for one in progress), waits for the
  // operations other threads have begun, commits, flushes,
  // releases the log's pages to the free list (so the closed file names no
  // log) and closes the file. Returns the first failure of: an automatic or
  // threshold commit not yet reported, this final commit and the release,
  // closing the file.
  // When the final commit fails, the pages it could not make durable are
  // dropped, not written home without the log: the file keeps the state of
  // its last successful commit. A second Close fails with ErrDatabaseClosed;
  // one from inside an operation of this database with ErrCloseInOperation,
  // and nothing changes then.
  util::Status Close();

  // Makes every page saved so far durable through the write-ahead log;
  // nothing saved: nothing written. Returns this commit's failure, else the
  // failure of an automatic or threshold commit since the last report (its
  // pages were kept and are part of this commit).
  util::Status Commit();

  // The live table whose stored name equals `name` byte for byte, or
  // nullptr (also once closed). The table gets this database's write
  // notification.
  Table* FindTable(std::string_view name);

  // Creates a table with `fields` as its columns; the catalogue's errors are
  // returned unchanged and nothing else changes then.
  util::Result<Table*> CreateTable(std::string_view name, std::vector<types::FieldInfo> fields);

  // Marks the table dropped (ErrTableNotFound when no live table has that
  // name). Pointers to it stay valid; its operations fail with
  // ErrTableNotFound from then on. Its pages go back to the free list with
  // the commit that makes the drop durable, in the same transaction: a
  // crash before it brings the table back whole.
  util::Status DropTable(std::string_view name);

  // The quiet period after the last write before an automatic commit; 0 or
  // less turns automatic commits off. A pending automatic commit is
  // cancelled either way.
  void SetAutoCommitDelay(std::chrono::nanoseconds delay);
  std::chrono::nanoseconds AutoCommitDelay() const { return auto_commit_->Delay(); }

  // The number of dirty (or cached) pages whose reaching commits inside the
  // save that reaches it; 0 or less turns it off.
  void SetDirtyThreshold(std::int64_t pages);

  // The tables' write hook: schedules an automatic commit.
  void NotifyWrite() { auto_commit_->Notify(); }

  // The pages on the free list and those of the log area: the log keeps its
  // pages between commits for the next one, which reuses them, and Close
  // (or, after a crash, the next open) puts them on the free list, so they
  // count as free space. The header's own FreePageCount leaves them out
  // while the database is open (GetDebugState).
  std::uint32_t DebugFreePageCount();

  // The header and pool counters that the debug dump prints.
  DebugState GetDebugState();
  // Writes the two-line debug dump (header, then buffer pool) to `out`.
  void DebugDBState(std::ostream& out);
  void DebugDBState();

  // The page handle of this database, as tables receive it. REQUIRES: an
  // operation of this database (Enter) on the calling thread.
  page::HandleDb* handle() { return page_handle_.get(); }

  // Begins one operation that spans several public calls, so that they run
  // as one (the model layer binds a record type this way): the calls made
  // on this thread until the Op ends nest in it.
  OpGate::Op Enter(Access access) { return gate_->Enter(access); }

 private:
  DB() = default;

  // Creates, reinitialises or loads the catalogue.
  util::Status LoadCatalogue();
  // Gives a handed-out table this database's write hook.
  void Attach(Table* t);
  // The commit proper. REQUIRES: a write Op.
  util::Status CommitLocked();
  // A commit not asked for by the program (timer, threshold), in a write Op
  // of its own or nested in the write that reached the threshold: its
  // failure is kept for the next Commit or Close.
  void CommitInBackground();
  // Sets ModifyTime to now. REQUIRES: a write Op.
  void UpdateTime();

  // Shared with every table: outlives the DB when a table does.
  std::shared_ptr<OpGate> gate_ = std::make_shared<OpGate>();
  std::unique_ptr<File> file_;
  HeaderPage header_;
  std::unique_ptr<PageHandle> page_handle_;
  std::unique_ptr<TablePage> catalogue_;
  // These, the header and the catalogue are guarded by the gate's lock:
  // read under either hold, changed under the exclusive one.
  util::Status deferred_;
  std::vector<page::PageId> pending_release_;
  LogArea log_area_;
  // Declared last: destroyed (and its thread joined) before anything a
  // commit touches.
  std::unique_ptr<AutoCommit> auto_commit_;
};

}  // namespace orvl::core
