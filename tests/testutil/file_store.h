// FileStore opens a database file the way the database handle does, short
// of the catalogue: the file (optionally behind a FaultFile), its pool, the
// header (a new one for an empty file), recovery of a pending log, and the
// page handle over them. Tests of storage use it for real files and real
// reopens; dropping a FileStore without ReleaseLog leaves the log area named,
// as a crash after the last commit would.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DB/core/file.h"
#include "DB/core/page_handle.h"
#include "DB/core/wal_recovery.h"
#include "DB/core/wal_writer.h"
#include "testutil/fault_file.h"

namespace orvl::testutil {

struct FileStore {
  std::unique_ptr<core::File> file;
  core::HeaderPage header;
  std::unique_ptr<core::PageHandle> handle;
  core::LogArea area;

  static util::Result<std::unique_ptr<FileStore>> Open(const std::string& path,
                                                       std::shared_ptr<FaultState> faults = nullptr) {
    auto os = core::OpenOsFile(path);
    if (!os.ok()) return os.status();
    std::unique_ptr<core::OsFile> base = std::move(*os);
    if (faults) base = std::make_unique<FaultFile>(std::move(base), faults);
    auto store = std::make_unique<FileStore>();
    store->file = std::make_unique<core::File>(std::move(base));
    store->file->InitBufferPool();
    auto size = store->file->Size();
    if (!size.ok()) return size.status();
    if (*size == 0) {
      auto h = core::HeaderPage::NewHeader("orvl");
      if (!h.ok()) return h.status();
      store->header = *h;
      ORVL_RETURN_IF_ERROR(store->file->WriteHeader(store->header));
    } else {
      auto h = store->file->ReadHeader();
      if (!h.ok()) return h.status();
      store->header = *h;
    }
    ORVL_RETURN_IF_ERROR(core::RecoverWAL(*store->file, store->header));
    store->handle = std::make_unique<core::PageHandle>(store->file.get(), &store->header);
    return store;
  }

  // Open for tests: a failure is reported to the running test and gives
  // nullptr.
  static std::unique_ptr<FileStore> OpenOrFail(const std::string& path, std::shared_ptr<FaultState> faults = nullptr) {
    auto s = Open(path, std::move(faults));
    if (!s.ok()) {
      ADD_FAILURE() << "open " << path << ": " << s.status().message();
      return nullptr;
    }
    return std::move(*s);
  }

  util::Status Commit() { return core::CommitDirtyPages(*file, header, area); }
  // Commits with `release` freed in the same transaction.
  util::Status Commit(std::vector<page::PageId>& release) {
    return core::CommitDirtyPages(*file, header, area, release);
  }
  // What closing the database does after its last commit: the log area goes
  // back to the free list.
  util::Status ReleaseLog() { return core::ReleaseLogArea(*file, header, area); }
};

}  // namespace orvl::testutil
