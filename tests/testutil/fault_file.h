// FaultFile wraps a real OsFile and fails it on purpose, so that tests reach
// every write and sync point of an operation without a power cut.
//
// Every WriteAt and every Sync is one point, numbered from 1 after Arm. At
// the chosen point the file either crashes (that operation and every later
// one fail, as if the process had died; reads fail too) or fails just that
// one operation and carries on. A torn write puts the first half of the
// buffer on disk before it fails. What reached the real file stays there, so
// reopening the path afterwards shows exactly what a crash would have left,
// given that the disk keeps writes in the order they were made.
//
// The FaultState is shared, so a test keeps a handle on it after the File
// took ownership of the FaultFile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "DB/core/os_file.h"

namespace orvl::testutil {

struct FaultState {
  enum class Mode { kCrash, kFailOnce };

  // Starts counting points from zero and fails at point `at` (1-based); 0
  // never fails and only counts.
  void Arm(std::uint64_t at, Mode m = Mode::kCrash, bool tear_write = false) {
    points = writes = syncs = 0;
    trace.clear();
    fail_at = at;
    mode = m;
    tear = tear_write;
    crashed = false;
  }

  std::uint64_t points = 0, writes = 0, syncs = 0;
  // One letter per point since Arm: 'w' for a write, 's' for a sync.
  std::string trace;
  std::uint64_t fail_at = 0;
  Mode mode = Mode::kCrash;
  bool tear = false;
  bool crashed = false;
};

class FaultFile final : public core::OsFile {
 public:
  FaultFile(std::unique_ptr<core::OsFile> base, std::shared_ptr<FaultState> state)
      : base_(std::move(base)), state_(std::move(state)) {}

  util::Status ReadAt(std::uint64_t offset, util::MutableByteView buf) override {
    if (state_->crashed) return Injected();
    return base_->ReadAt(offset, buf);
  }

  util::Status WriteAt(std::uint64_t offset, util::ByteView buf) override {
    if (state_->crashed) return Injected();
    ++state_->writes;
    if (Hit('w')) {
      if (state_->tear) (void)base_->WriteAt(offset, buf.first(buf.size() / 2));
      return Injected();
    }
    return base_->WriteAt(offset, buf);
  }

  util::Status Sync() override {
    if (state_->crashed) return Injected();
    ++state_->syncs;
    if (Hit('s')) return Injected();
    return base_->Sync();
  }

  util::Result<std::uint64_t> Size() override {
    if (state_->crashed) return Injected();
    return base_->Size();
  }

  util::Status Close() override { return base_->Close(); }

 private:
  static util::Status Injected() { return util::Status::Error("injected fault"); }

  // Counts one point; true when it is the one to fail.
  bool Hit(char kind) {
    ++state_->points;
    state_->trace += kind;
    if (state_->fail_at == 0 || state_->points != state_->fail_at) return false;
    if (state_->mode == FaultState::Mode::kCrash) state_->crashed = true;
    return true;
  }

  std::unique_ptr<core::OsFile> base_;
  std::shared_ptr<FaultState> state_;
};

}  // namespace orvl::testutil
