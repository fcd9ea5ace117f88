// FaultFile wraps a real OsFile and fails it on purpose, so that tests reach
// every write and sync point of an operation without a power cut.
//
// Every WriteAt and every Sync is one point, numbered from 1 after Arm. At
// the chosen point the file either crashes (that operation and every later
// one fail, as if the process had died; reads fail too) or fails just that
// one operation and carries on.
//
// Two crash models. The ordered one passes writes straight to the real file,
// so a crash leaves exactly the writes made before it (a torn write puts the
// first half of its buffer down). The strict one is what a power cut may
// leave: writes are held until a sync completes, and at the crash any subset
// of the writes made since the last completed sync reaches the file, in any
// order, each one possibly torn at any 512-byte boundary; what a completed
// sync covered stays. The subset, the order and the tears are drawn from the
// seed given to ArmStrict, so every case can be replayed. Until the crash,
// reads and the size see the held writes, as they would through a page cache.
//
// A failure the program goes on after (ArmFailThenCut) comes first, then
// the power cut at a later point. A failed write puts nothing down. A failed
// sync either keeps its writes held, to land with a later sync or not at a
// cut, or drops them while reads and the size still see them, as Linux does
// with pages whose writeback failed: those never reach the file.
//
// The FaultState is shared, so a test keeps a handle on it after the File
// took ownership of the FaultFile.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DB/core/os_file.h"

namespace orvl::testutil {

struct FaultState {
  enum class Mode { kCrash, kFailOnce };
  // What a failed sync does to the writes it covered.
  enum class SyncFailure { kKeepsWrites, kDropsWrites };

  // Starts counting points from zero and fails at point `at` (1-based); 0
  // never fails and only counts. Writes go straight to the file.
  void Arm(std::uint64_t at, Mode m = Mode::kCrash, bool tear_write = false) {
    points = writes = syncs = 0;
    trace.clear();
    fail_at = at;
    mode = m;
    tear = tear_write;
    crashed = false;
    strict = false;
    cut_at = 0;
    sync_failure = SyncFailure::kKeepsWrites;
  }

  // Crashes at point `at` (0: never) under the strict model, drawing what
  // survives from `seed`.
  void ArmStrict(std::uint64_t at, std::uint64_t seed) {
    Arm(at, Mode::kCrash, false);
    strict = true;
    rng.seed(seed);
  }

  // Under the strict model, fails point `fail_at` once (a sync as `how`
  // says) and goes on; the power cut comes at point `cut_at` (0: never),
  // drawing what survives from `seed`.
  void ArmFailThenCut(std::uint64_t fail_at, SyncFailure how, std::uint64_t cut, std::uint64_t seed) {
    Arm(fail_at, Mode::kFailOnce, false);
    strict = true;
    sync_failure = how;
    cut_at = cut;
    rng.seed(seed);
  }

  std::uint64_t points = 0, writes = 0, syncs = 0;
  // One letter per point since Arm: 'w' for a write, 's' for a sync.
  std::string trace;
  std::uint64_t fail_at = 0;
  Mode mode = Mode::kCrash;
  bool tear = false;
  bool crashed = false;
  bool strict = false;
  std::uint64_t cut_at = 0;
  SyncFailure sync_failure = SyncFailure::kKeepsWrites;
  std::mt19937_64 rng;
};

class FaultFile final : public core::OsFile {
 public:
  static constexpr std::size_t kSector = 512;

  FaultFile(std::unique_ptr<core::OsFile> base, std::shared_ptr<FaultState> state)
      : base_(std::move(base)), state_(std::move(state)) {}
  ~FaultFile() override { (void)Flush(); }

  util::Status ReadAt(std::uint64_t offset, util::MutableByteView buf) override {
    if (state_->crashed) return Injected();
    // The held writes lie over the file; a read past the file's end is
    // served by them as far as they reach.
    std::uint64_t base_size = 0;
    if (auto s = base_->Size(); s.ok()) base_size = *s;
    if (offset + buf.size() > LogicalSize(base_size)) return util::ErrEOF;
    std::fill(buf.begin(), buf.end(), 0);
    if (offset < base_size) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), base_size - offset));
      ORVL_RETURN_IF_ERROR(base_->ReadAt(offset, buf.first(n)));
    }
    for (const std::vector<Held>* layer : {&dropped_, &held_}) {
      for (const Held& w : *layer) {
        const std::uint64_t lo = std::max(offset, w.offset);
        const std::uint64_t hi = std::min(offset + buf.size(), w.offset + w.bytes.size());
        if (lo < hi) std::copy_n(w.bytes.begin() + (lo - w.offset), hi - lo, buf.begin() + (lo - offset));
      }
    }
    return util::Status();
  }

  util::Status WriteAt(std::uint64_t offset, util::ByteView buf) override {
    if (state_->crashed) return Injected();
    ++state_->writes;
    if (Hit('w')) {
      if (state_->strict && !state_->crashed) return Injected();  // put nothing down
      if (state_->strict && state_->crashed) {
        held_.push_back(Held{offset, util::Bytes(buf.begin(), buf.end())});
        PowerCut();
      } else if (state_->tear) {
        (void)base_->WriteAt(offset, buf.first(buf.size() / 2));
      }
      return Injected();
    }
    if (state_->strict) {
      held_.push_back(Held{offset, util::Bytes(buf.begin(), buf.end())});
      return util::Status();
    }
    return base_->WriteAt(offset, buf);
  }

  util::Status Sync() override {
    if (state_->crashed) return Injected();
    ++state_->syncs;
    if (Hit('s')) {
      if (state_->strict && state_->crashed) PowerCut();
      if (state_->strict && !state_->crashed && state_->sync_failure == FaultState::SyncFailure::kDropsWrites) {
        dropped_.insert(dropped_.end(), held_.begin(), held_.end());
        held_.clear();
      }
      return Injected();
    }
    ORVL_RETURN_IF_ERROR(Flush());
    return base_->Sync();
  }

  util::Result<std::uint64_t> Size() override {
    if (state_->crashed) return Injected();
    auto s = base_->Size();
    if (!s.ok()) return s;
    return LogicalSize(*s);
  }

  util::Status Close() override {
    if (!state_->crashed) ORVL_RETURN_IF_ERROR(Flush());
    return base_->Close();
  }

 private:
  struct Held {
    std::uint64_t offset;
    util::Bytes bytes;
  };

  static util::Status Injected() { return util::Status::Error("injected fault"); }

  std::uint64_t LogicalSize(std::uint64_t base_size) const {
    for (const std::vector<Held>* layer : {&dropped_, &held_}) {
      for (const Held& w : *layer) base_size = std::max<std::uint64_t>(base_size, w.offset + w.bytes.size());
    }
    return base_size;
  }

  // Puts the held writes down in order: what a completed sync does. A
  // dropped write they overlap is read from the file from then on.
  util::Status Flush() {
    std::vector<Held> held = std::move(held_);
    held_.clear();
    for (const Held& w : held) {
      ORVL_RETURN_IF_ERROR(base_->WriteAt(w.offset, w.bytes));
      std::erase_if(dropped_, [&](const Held& d) {
        return d.offset < w.offset + w.bytes.size() && w.offset < d.offset + d.bytes.size();
      });
    }
    return util::Status();
  }

  // The power cut: a random subset of the held writes, in random order, some
  // torn into a random subset of their sectors.
  void PowerCut() {
    std::mt19937_64& rng = state_->rng;
    std::vector<Held> held = std::move(held_);
    held_.clear();
    std::shuffle(held.begin(), held.end(), rng);
    for (const Held& w : held) {
      switch (rng() % 3) {
        case 0:  // lost
          break;
        case 1:  // whole
          (void)base_->WriteAt(w.offset, w.bytes);
          break;
        default:  // torn: each sector lands or not
          for (std::size_t at = 0; at < w.bytes.size(); at += kSector) {
            if (rng() % 2 == 0) continue;
            const std::size_t n = std::min(kSector, w.bytes.size() - at);
            (void)base_->WriteAt(w.offset + at, util::ByteView(w.bytes.data() + at, n));
          }
      }
    }
    (void)base_->Sync();
  }

  // Counts one point; true when it is the one to fail.
  bool Hit(char kind) {
    ++state_->points;
    state_->trace += kind;
    if (state_->cut_at != 0 && state_->points == state_->cut_at) {
      state_->crashed = true;
      return true;
    }
    if (state_->fail_at == 0 || state_->points != state_->fail_at) return false;
    if (state_->mode == FaultState::Mode::kCrash) state_->crashed = true;
    return true;
  }

  std::unique_ptr<core::OsFile> base_;
  std::shared_ptr<FaultState> state_;
  std::vector<Held> held_;
  // Writes a failed sync dropped: still read, never on the file.
  std::vector<Held> dropped_;
};

}  // namespace orvl::testutil
