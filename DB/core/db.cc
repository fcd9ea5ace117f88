#include "DB/core/db.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <ostream>

#include "DB/core/catalogue_errors.h"
#include "DB/core/table_pages.h"
#include "DB/core/wal_recovery.h"
#include "DB/core/wal_writer.h"

namespace orvl::core {

namespace {

std::int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A page that was never written: past the end of the file, or a hole of
// zeros the file grew over. No page the engine writes is all zeros.
bool NeverWritten(page::HandleDb* h, page::PageId id) {
  const util::Result<page::PageRef> ref = h->Pin(id);
  if (!ref.ok()) return ref.status().Is(util::ErrEOF);
  const page::ConstPageView bytes = ref->bytes();
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// A header that contradicts the file it heads: nothing may be written on
// its word. `size` is the file's length in bytes.
util::Status CheckHeader(const HeaderPage& h, std::uint64_t size) {
  auto bad = [](const std::string& why) {
    return util::Status::Error(ErrPageCorrupt, "file header contradicts the file: " + why);
  };
  if (h.next_free_page < 2) return bad("NextFreePage " + std::to_string(h.next_free_page));
  const std::pair<const char*, page::PageId> ids[] = {{"TablePage", h.table_page},
                                                      {"FreePageStart", h.free_page_start},
                                                      {"FirstWALPage", h.first_wal_page},
                                                      {"LastWALPage", h.last_wal_page}};
  for (const auto& [name, id] : ids) {
    if (id != 0 && !h.IsAllocatable(id)) return bad(std::string(name) + " " + std::to_string(id) + " is not a page");
  }
  const std::uint32_t pages = h.next_free_page - 2;  // pages 2 .. NextFreePage-1
  if (h.free_page_count > pages) return bad("FreePageCount " + std::to_string(h.free_page_count));
  if ((h.free_page_count == 0) != (h.free_page_start == 0)) return bad("free list and its count disagree");
  if (h.table_count > pages) return bad("TableCount " + std::to_string(h.table_count));
  if ((h.first_wal_page == 0) != (h.last_wal_page == 0)) return bad("only one end of the log is named");
  // Every commit leaves the file long enough to hold each page it counts;
  // before the first one nothing but the header need be there.
  if (h.next_txn_id != 0) {
    if (h.table_page == 0) return bad("no catalogue page, but commits have been made");
    const std::uint64_t need = page::PageOffset(h.next_free_page - 1) + page::kPageSize;
    if (h.next_free_page > 2 && size < need) {
      return bad("NextFreePage " + std::to_string(h.next_free_page) + " lies beyond the end of the file");
    }
  }
  return util::Status();
}

util::Status FirstError(std::initializer_list<util::Status> all) {
  for (const util::Status& s : all) {
    if (!s.ok()) return s;
  }
  return util::Status();
}

}  // namespace

util::Result<std::unique_ptr<DB>> DB::Open(const std::string& path, OpenOptions options) {
  util::Result<std::unique_ptr<OsFile>> os = OpenOsFile(path, FileLock::kExclusive);
  if (os.status().Is(ErrFileLocked)) {
    return util::Status::Error(ErrDatabaseInUse, std::string(ErrDatabaseInUse.message) + ": " + path);
  }
  if (!os.ok()) return os.status();
  std::unique_ptr<OsFile> base = std::move(*os);
  if (options.wrap_file) base = options.wrap_file(std::move(base));

  std::unique_ptr<DB> db(new DB());
  db->file_ = std::make_unique<File>(std::move(base));
  File& file = *db->file_;
  file.InitBufferPool(options.page_cache_bytes);
  util::Result<std::uint64_t> size = file.Size();
  if (!size.ok()) return size.status();
  if (*size == 0) {
    util::Result<HeaderPage> h = HeaderPage::NewHeader("orvl");
    if (!h.ok()) return h.status();
    db->header_ = *h;
    // The first catalogue page is named at once; until the first commit
    // brings it to the file, opening makes a new empty one there.
    db->header_.table_page = db->header_.NewPage();
    ORVL_RETURN_IF_ERROR(file.WriteHeader(db->header_));
    ORVL_RETURN_IF_ERROR(file.Sync());
    // The new file's name is an entry of its directory, which its own sync
    // does not cover.
    ORVL_RETURN_IF_ERROR(SyncDirectoryOf(path));
  } else {
    util::Result<HeaderPage> h = file.ReadHeader();
    if (!h.ok()) return h.status();
    db->header_ = *h;
    ORVL_RETURN_IF_ERROR(CheckHeader(db->header_, *size));
  }

  // What is loaded must see the pages as the pending log leaves them, and
  // a file refused for what the loading finds must be left as it was: the
  // replayed images are loaded from the pool, as clean copies, before the
  // replay writes them home.
  util::Result<PendingLog> pending = ReadPendingLog(file, db->header_);
  if (!pending.ok()) return pending.status();
  for (const WalEntry& e : pending->replay) {
    file.SyncCache(e.page_id, page::ConstPageView(e.data.data(), page::kPageSize));
  }

  db->page_handle_ = std::make_unique<PageHandle>(db->file_.get(), &db->header_);
  db->page_handle_->SetReleaseDeferral([gate = db->gate_.get()] { return gate->ReadInProgress(); });
  db->catalogue_ = std::make_unique<TablePage>(db->page_handle_.get(), db->gate_);
  ORVL_RETURN_IF_ERROR(db->LoadCatalogue());
  ORVL_RETURN_IF_ERROR(SettlePendingLog(file, db->header_, std::move(*pending)));
  // Every table gets its write hook now, before the tables are shared:
  // handing one out is then only a read.
  for (const std::shared_ptr<Table>& t : db->catalogue_->tables()) db->Attach(t.get());

  DB* self = db.get();
  db->auto_commit_ = std::make_unique<AutoCommit>(options.clock ? options.clock : SystemClock::Default(),
                                                  [self] { self->CommitInBackground(); });
  db->auto_commit_->SetDelay(kDefaultAutoCommitDelay);
  db->gate_->SetCommit([self] { self->CommitInBackground(); });
  // A write holds the database alone, so the pool lends it pages without
  // its lock or a share of them.
  db->gate_->SetSoleWriterMark(db->file_->Pool()->sole_writer());
  db->SetDirtyThreshold(kDefaultDirtyThreshold);
  return db;
}

util::Status DB::LoadCatalogue() {
  if (header_.table_page == 0) {
    // A header that names no catalogue yet: the first page goes to it.
    header_.table_page = header_.NewPage();
    ORVL_RETURN_IF_ERROR(catalogue_->InitHeader(header_.table_page));
  } else if (NeverWritten(page_handle_.get(), header_.table_page)) {
    // The process died before the first commit brought the catalogue page
    // to the file; no table ever became durable. Once a commit has, an
    // empty catalogue page is damage, not a new database.
    if (header_.next_txn_id != 0) {
      return util::Status::Error(ErrPageCorrupt, "catalogue page " + std::to_string(header_.table_page) +
                                                     " is empty, but commits have been made");
    }
    ORVL_RETURN_IF_ERROR(catalogue_->InitHeader(header_.table_page));
  }
  // A catalogue whose pages cannot be walked hides which tables exist: the
  // file is refused. A table whose own pages are damaged is loaded as such
  // and refuses its operations, while the others stay usable.
  ORVL_RETURN_IF_ERROR(catalogue_->Init(header_.table_page));
  // A count that does not match the catalogue is set right in memory; the
  // next commit writes it.
  header_.table_count = static_cast<std::uint32_t>(catalogue_->tables().size());
  return util::Status();
}

DB::~DB() {
  if (auto_commit_ != nullptr) (void)Close();
}

util::Status DB::Close() {
  // The operation in progress holds the lock, which this Close would wait
  // for, and so would the timer commit it joins.
  if (gate_->HeldByThisThread()) return ErrCloseInOperation;
  // Joined before the lock is taken: a timer commit in progress holds it.
  auto_commit_->Stop();
  const OpGate::Op op = gate_->Enter(Access::kWrite);
  if (gate_->closed()) return ErrDatabaseClosed;
  util::Status commit = CommitLocked();
  if (commit.ok()) {
    file_->FlushBufferPool();
    // The log's pages go back to the free list, so the closed file names no
    // log; when this fails the next open does it.
    commit = ReleaseLogArea(*file_, header_, log_area_);
  } else {
    // What the commit could not log must not go home without the log: a
    // part of it would reach the file and leave neither the state before
    // nor the state after. The file keeps its last commit.
    (void)file_->CollectDirty();
  }
  const util::Status close = file_->Close();
  gate_->MarkClosed();
  const util::Status deferred = deferred_;
  deferred_ = util::Status();
  return FirstError({deferred, commit, close});
}

util::Status DB::Commit() {
  const OpGate::Op op = gate_->Enter(Access::kWrite);
  ORVL_RETURN_IF_ERROR(op.status());
  const util::Status s = CommitLocked();
  const util::Status deferred = deferred_;
  deferred_ = util::Status();
  return FirstError({s, deferred});
}

util::Status DB::CommitLocked() {
  auto_commit_->Cancel();
  // The row counts that row operations left pending go to their records,
  // whose pages their first row since the last commit already made dirty.
  gate_->MuteThreshold(true);
  // Pages that writes from a scan's callback gave up go back now, unless a
  // read of this thread is still under way.
  if (!gate_->ReadInProgress()) page_handle_->ReleaseDeferred();
  const util::Status counts = catalogue_->FlushRowCounts();
  gate_->MuteThreshold(false);
  ORVL_RETURN_IF_ERROR(counts);
  // A dropped table's pages are released by the commit that makes the drop
  // durable, with their free-page images in its log.
  for (page::PageId id : pending_release_) page_handle_->NoteReleased(id);
  return CommitDirtyPages(*file_, header_, log_area_, pending_release_);
}

void DB::CommitInBackground() {
  const OpGate::Op op = gate_->Enter(Access::kWrite);
  if (!op.status().ok()) return;
  const util::Status s = CommitLocked();
  if (!s.ok() && deferred_.ok()) deferred_ = s;
}

void DB::Attach(Table* t) {
  if (!t->HasOnWrite()) t->SetOnWrite([this] { NotifyWrite(); });
}

Table* DB::FindTable(std::string_view name) {
  const OpGate::Op op = gate_->Enter(Access::kRead);
  if (!op.status().ok()) return nullptr;
  return catalogue_->Find(name);
}

util::Result<Table*> DB::CreateTable(std::string_view name, std::vector<types::FieldInfo> fields) {
  const OpGate::Op op = gate_->Enter(Access::kWrite);
  ORVL_RETURN_IF_ERROR(op.status());
  util::Result<Table*> t = catalogue_->Create(name, std::move(fields));
  if (!t.ok()) return t;
  Attach(*t);
  ++header_.table_count;
  UpdateTime();
  return t;
}

util::Status DB::DropTable(std::string_view name) {
  const OpGate::Op op = gate_->Enter(Access::kWrite);
  ORVL_RETURN_IF_ERROR(op.status());
  Table* t = catalogue_->Find(name);
  std::vector<page::PageId> pages = t != nullptr ? CollectTablePages(page_handle_.get(), *t) : std::vector<page::PageId>{};
  ORVL_RETURN_IF_ERROR(catalogue_->Drop(name));
  pending_release_.insert(pending_release_.end(), pages.begin(), pages.end());
  if (header_.table_count > 0) --header_.table_count;
  UpdateTime();
  return util::Status();
}

void DB::UpdateTime() {
  // Written with the next commit, like every header change.
  header_.modify_time = NowNanos();
}

void DB::SetAutoCommitDelay(std::chrono::nanoseconds delay) { auto_commit_->SetDelay(delay); }

void DB::SetDirtyThreshold(std::int64_t pages) {
  const OpGate::Op op = gate_->Enter(Access::kWrite);
  file_->SetDirtyThreshold(pages, [gate = gate_.get()] { gate->ThresholdReached(); });
}

std::uint32_t DB::DebugFreePageCount() {
  const OpGate::Op op = gate_->Enter(Access::kRead);
  return header_.free_page_count + static_cast<std::uint32_t>(log_area_.pages.size());
}

DebugState DB::GetDebugState() {
  const OpGate::Op op = gate_->Enter(Access::kRead);
  DebugState d;
  d.table_page = header_.table_page;
  d.next_free_page = header_.next_free_page;
  d.free_page_start = header_.free_page_start;
  d.first_wal_page = header_.first_wal_page;
  d.last_wal_page = header_.last_wal_page;
  d.next_txn_id = header_.next_txn_id;
  d.free_page_count = header_.free_page_count;
  d.table_count = header_.table_count;
  if (pool::BufferPool* p = file_->Pool()) {
    d.pool_total = p->Len();
    d.pool_dirty = p->DirtyCount();
  }
  return d;
}

void DB::DebugDBState(std::ostream& out) {
  const DebugState d = GetDebugState();
  out << "[DEBUG] Header: TablePage=" << d.table_page << " NextFreePage=" << d.next_free_page
      << " FreePageStart=" << d.free_page_start << " FirstWAL=" << d.first_wal_page << " LastWAL=" << d.last_wal_page
      << " NextTxn=" << d.next_txn_id << "\n";
  out << "[DEBUG] BufferPool: total=" << d.pool_total << " dirty=" << d.pool_dirty << "\n";
}

void DB::DebugDBState() {
  DebugDBState(std::cout);
  std::cout.flush();
}

}  // namespace orvl::core
