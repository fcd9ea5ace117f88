// DB: the model layer's database handle. It owns one engine database from
// Open to Close and forwards the engine's housekeeping to it: commits, the
// debounced auto-commit delay, the dirty-page threshold, the debug dump and
// dropping a table. CoreDB hands out the engine handle itself for programs
// that reach the engine directly. Record types are bound to its tables by
// UseTable (table.h).
//
// Threads: a DB, its Tables and their queries may be used from any number
// of threads at once. Each call is one operation of the engine database,
// under its lock (core/db.h): UseTable, Insert, Update, Delete, Commit,
// DropTable and the settings are writes, one at a time; Find, Count,
// Select, FindAll and queries are reads, which run side by side. The
// automatic commit runs on a timer thread of the engine's own. A Select
// callback runs on the caller's thread inside its read: it may call any
// operation of this database but Close (reads nest in the running one; a
// write waits until no other thread reads, and fails with
// core::ErrWriteInRead if another thread's callback waits to write
// already); it must not Close or destroy the DB (Close answers
// core::ErrCloseInOperation) nor wait for a thread that uses it.
//
// A DB owns a file: neither copied nor moved (it lives behind the pointer
// Open returns). After Close, and for Tables bound through it also after
// the DB is destroyed, every operation fails with the engine's
// ErrDatabaseClosed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "DB/core/db.h"
#include "DB/core/util/result.h"

namespace orvl::DB {

class DB {
 public:
  explicit DB(std::unique_ptr<core::DB> core) : core_(std::move(core)) {}
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // The engine database's close (stop the auto-commit, commit, flush, close
  // the file) and its result, unchanged.
  util::Status Close() { return core_->Close(); }
  // The engine's commit and its result, unchanged.
  util::Status Commit() { return core_->Commit(); }
  // The quiet period after the last write before an automatic commit; 0 or
  // less turns automatic commits off.
  void SetAutoCommitDelay(std::chrono::nanoseconds delay) { core_->SetAutoCommitDelay(delay); }
  // The number of dirty pages whose reaching commits.
  void SetDirtyThreshold(std::int64_t pages) { core_->SetDirtyThreshold(pages); }
  // The engine's two-line dump of header and buffer pool counters, to
  // standard output.
  void DebugDBState() { core_->DebugDBState(); }
  // The engine's drop of table `name` and its result, unchanged. Tables
  // bound to it fail with ErrTableNotFound afterwards.
  util::Status DropTable(std::string_view name) { return core_->DropTable(name); }

  // The engine database, owned by this handle.
  core::DB* CoreDB() const { return core_.get(); }

 private:
  std::unique_ptr<core::DB> core_;
};

// Opens or creates the database at `path` with the engine's defaults (an
// auto-commit delay of one second, a dirty-page threshold of 2000 pages).
// An engine failure gives "orvl: open <path>: <cause>", the cause kept.
util::Result<std::unique_ptr<DB>> Open(const std::string& path, core::OpenOptions options = {});

}  // namespace orvl::DB
