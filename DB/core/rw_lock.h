// RwLock: the lock of one database. Readers share it, a writer holds it
// alone, and neither side starves the other: a writer that waits keeps new
// readers out, and the readers that were already waiting come in together
// once the writer lets go, before the next writer; while more writers wait,
// writers go on in a row until the readers have waited kWritersAhead, and
// then the readers come in after the writer of the moment. A thread that
// counts rows in a loop therefore cannot take the lock back ahead of a
// waiting writer, and a stream of writers cannot shut readers out. Letting
// writers go on in a row spares the sleep and wake-up that every turn
// between the two sides costs (tens of microseconds, against a few for a
// row insert), so writers keep most of their pace beside readers that
// never stop, and no reader waits much longer than kWritersAhead.
//
// A reader may become the writer (Upgrade) once every other reader has left,
// so that a write made from a read's callback runs on the lock the read
// already holds. Two readers that both wait to upgrade would wait for each
// other for ever; the second is refused at once instead.
//
// Taking and leaving the lock while nobody waits is one atomic operation on
// one word; as soon as anybody waits, every step goes through a mutex, where
// the turns are decided.
//
// Not recursive: OpGate (op_gate.h) counts nesting per thread and takes the
// lock once per outermost operation. Thread safe; neither copied nor moved.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace orvl::core {

class RwLock {
 public:
  // How long waiting readers let writers go on in a row.
  static constexpr std::chrono::microseconds kWritersAhead{250};

  RwLock() = default;
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  void LockShared();
  void UnlockShared();
  void Lock();
  void Unlock();

  // REQUIRES: the caller holds the lock shared. Waits until it is the only
  // reader, then holds it exclusively (and still shared) and answers true.
  // False, at once and with nothing changed, when another reader is waiting
  // to upgrade already.
  bool Upgrade();
  // REQUIRES: Upgrade answered true. Gives up the exclusive hold; the shared
  // one stays.
  void Downgrade();

 private:
  // The word: the readers holding it (an upgraded reader included), whether
  // a writer holds it, and whether anybody waits, which sends every
  // operation through mu_.
  static constexpr std::uint32_t kReaderMask = (std::uint32_t{1} << 30) - 1;
  static constexpr std::uint32_t kWriter = std::uint32_t{1} << 30;
  static constexpr std::uint32_t kSlow = std::uint32_t{1} << 31;

  // Tries spinning before the slow path.
  static constexpr int kSpins = 128;

  // One attempt on the word alone, while nobody waits.
  bool TryLockSharedFast();
  bool TryLockFast();
  // Repeats `try_fast` a little while, as long as nobody waits.
  template <typename Try>
  bool Spin(Try try_fast);

  // The writer has let go: the readers waiting now come in first.
  // REQUIRES: mu_.
  void AdmitWaitingReaders();
  // Sets kSlow while anybody waits or is let in, clears it otherwise.
  // REQUIRES: mu_.
  void MarkSlow();

  std::atomic<std::uint32_t> state_{0};
  // Guard the turns, once anybody waits.
  std::mutex mu_;
  std::condition_variable readers_cv_;
  std::condition_variable writers_cv_;   // the writer at the head, waiting for readers
  std::condition_variable upgrade_cv_;   // the upgrading reader
  bool upgrading_ = false;   // a reader waits to upgrade
  int writers_waiting_ = 0;  // the writer at the head, waiting on writers_cv_
  // Held by a writer from Lock to Unlock: the queue of writers. An upgrade
  // does not take it (its writer may be waiting for that very read to end).
  std::mutex writer_mu_;
  // Writers in Lock that do not hold the lock yet.
  std::atomic<int> writers_queued_{0};
  int readers_waiting_ = 0;
  // Readers let in by the last writer that have not come in yet; no writer
  // goes first.
  int admitted_ = 0;
  // Moves each time a writer lets the waiting readers in.
  std::uint64_t phase_ = 0;
  // When the first of the readers waiting now began to wait.
  std::chrono::steady_clock::time_point readers_waiting_since_;
};

}  // namespace orvl::core
