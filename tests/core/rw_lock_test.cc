// The database lock alone and through the gate: readers inside together,
// a writer alone, neither side starved by the other, a reader that upgrades
// to write, and the per-thread nesting that lets a callback call back in.
// Every wait that a fault would turn into a hang is bounded, and fails.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "DB/core/op_gate.h"
#include "DB/core/rw_lock.h"
#include "testutil/deadline.h"

namespace orvl::core {
namespace {

using namespace std::chrono_literals;
using testutil::FinishesWithin;
using testutil::Meeting;

TEST(RwLockTest, ReadersAreInsideTogetherAndAWriterAlone) {
  RwLock lock;
  constexpr int kReaders = 4;
  Meeting all_inside(kReaders);
  std::atomic<int> met{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&] {
      lock.LockShared();
      if (all_inside.Arrive()) ++met;
      lock.UnlockShared();
    });
  }
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(met, kReaders) << "the readers never held the lock at the same time";

  // Writers and readers on one counter pair: a reader never sees a writer
  // half way.
  std::int64_t a = 0, b = 0;
  std::atomic<bool> torn{false};
  std::vector<std::thread> mixed;
  for (int i = 0; i < 4; ++i) {
    mixed.emplace_back([&, i] {
      for (int k = 0; k < 2000; ++k) {
        if ((k + i) % 3 == 0) {
          lock.Lock();
          ++a;
          std::this_thread::yield();
          ++b;
          lock.Unlock();
        } else {
          lock.LockShared();
          if (a != b) torn = true;
          lock.UnlockShared();
        }
      }
    });
  }
  for (std::thread& t : mixed) t.join();
  EXPECT_FALSE(torn);
  EXPECT_EQ(a, b);
}

TEST(RwLockTest, NeitherSideShutsTheOtherOut) {
  // Three threads of one side take the lock back at once, so one of them
  // always holds or wants it; a thread of the other side still gets in,
  // every time, soon.
  struct Side {
    void (RwLock::*lock)();
    void (RwLock::*unlock)();
  };
  const Side readers{&RwLock::LockShared, &RwLock::UnlockShared};
  const Side writer{&RwLock::Lock, &RwLock::Unlock};
  const struct {
    const char* why;
    Side looping, waiting;
  } cases[] = {
      {"a waiting writer keeps new readers out", readers, writer},
      {"waiting readers come in between writers", writer, readers},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    RwLock lock;
    std::atomic<bool> stop{false};
    std::vector<std::thread> loopers;
    for (int i = 0; i < 3; ++i) {
      loopers.emplace_back([&] {
        while (!stop) {
          (lock.*c.looping.lock)();
          std::this_thread::sleep_for(100us);
          (lock.*c.looping.unlock)();
        }
      });
    }
    std::this_thread::sleep_for(5ms);
    for (int round = 0; round < 20; ++round) {
      FinishesWithin(5000ms, [&] {
        (lock.*c.waiting.lock)();
        (lock.*c.waiting.unlock)();
      });
    }
    stop = true;
    for (std::thread& t : loopers) t.join();
  }
}

TEST(RwLockTest, AReaderUpgradesOnceTheOtherReadersLeave) {
  RwLock lock;
  lock.LockShared();
  std::promise<void> other_in, other_may_leave;
  std::atomic<bool> other_left{false};
  std::thread other([&] {
    lock.LockShared();
    other_in.set_value();
    other_may_leave.get_future().wait();
    other_left = true;
    lock.UnlockShared();
  });
  other_in.get_future().wait();

  // A writer queued behind both readers must not get in ahead of the
  // upgrade, nor may the upgrade end before the other reader leaves.
  std::atomic<bool> writer_in{false};
  std::thread writer([&] {
    lock.Lock();
    writer_in = true;
    lock.Unlock();
  });
  std::this_thread::sleep_for(10ms);
  std::thread release([&] {
    std::this_thread::sleep_for(20ms);
    other_may_leave.set_value();
  });
  FinishesWithin(5000ms, [&] { ASSERT_TRUE(lock.Upgrade()); });
  EXPECT_TRUE(other_left) << "upgraded beside another reader";
  EXPECT_FALSE(writer_in) << "a writer got in while the upgraded reader held the lock";
  lock.Downgrade();
  EXPECT_FALSE(writer_in) << "a writer got in beside the reader";
  lock.UnlockShared();
  release.join();
  other.join();
  writer.join();
  EXPECT_TRUE(writer_in);
}

TEST(RwLockTest, ASecondUpgradeIsRefusedInsteadOfWaitingForever) {
  RwLock lock;
  Meeting in(2);
  std::atomic<bool> first_upgrading{false};
  std::atomic<int> refused{0}, upgraded{0};
  auto reader = [&](bool first) {
    lock.LockShared();
    in.Arrive();
    if (!first) {
      while (!first_upgrading) std::this_thread::yield();
      std::this_thread::sleep_for(10ms);  // the first is waiting by now
    } else {
      first_upgrading = true;
    }
    if (lock.Upgrade()) {
      ++upgraded;
      lock.Downgrade();
    } else {
      ++refused;
    }
    lock.UnlockShared();
  };
  FinishesWithin(5000ms, [&] {
    std::thread a(reader, true), b(reader, false);
    a.join();
    b.join();
  });
  EXPECT_EQ(upgraded, 1);
  EXPECT_EQ(refused, 1);
}

TEST(OpGateTest, OpsNestPerThreadAndAWriteInsideAReadRunsAlone) {
  OpGate gate;
  std::thread writer;
  {
    const OpGate::Op read = gate.Enter(Access::kRead);
    ASSERT_TRUE(read.status().ok());
    EXPECT_TRUE(gate.HeldByThisThread());
    // A writer waits for the read; a nested read on this thread must not
    // queue behind that writer (it would wait for itself).
    writer = std::thread([&] { const OpGate::Op w = gate.Enter(Access::kWrite); });
    std::this_thread::sleep_for(10ms);
    FinishesWithin(5000ms, [&] {
      const OpGate::Op nested = gate.Enter(Access::kRead);
      EXPECT_TRUE(nested.status().ok());
    });
    std::atomic<bool> other_read{false};
    std::thread reader;
    {
      const OpGate::Op write = gate.Enter(Access::kWrite);
      EXPECT_TRUE(write.status().ok()) << "the write inside the read upgrades";
      reader = std::thread([&] {
        const OpGate::Op r = gate.Enter(Access::kRead);
        other_read = true;
      });
      std::this_thread::sleep_for(10ms);
      EXPECT_FALSE(other_read) << "another thread read while this one wrote";
    }
    // Leaving the write lets the waiting reader in beside this read.
    FinishesWithin(5000ms, [&] { reader.join(); });
    EXPECT_TRUE(other_read);
    EXPECT_TRUE(gate.HeldByThisThread());
  }
  writer.join();
  EXPECT_FALSE(gate.HeldByThisThread());
}

TEST(OpGateTest, ThresholdCommitsWhenTheOutermostWriteEnds) {
  OpGate gate;
  int commits = 0;
  bool inside_a_write = false;
  gate.SetCommit([&] {
    ++commits;
    const OpGate::Op nested = gate.Enter(Access::kWrite);
    inside_a_write = nested.status().ok() && gate.HeldByThisThread();
  });
  {
    const OpGate::Op outer = gate.Enter(Access::kWrite);
    {
      const OpGate::Op inner = gate.Enter(Access::kWrite);
      gate.ThresholdReached();
    }
    EXPECT_EQ(commits, 0) << "committed between two parts of one operation";
  }
  EXPECT_EQ(commits, 1);
  EXPECT_TRUE(inside_a_write);

  // A write nested in a read commits when the write ends.
  {
    const OpGate::Op read = gate.Enter(Access::kRead);
    {
      const OpGate::Op write = gate.Enter(Access::kWrite);
      gate.ThresholdReached();
    }
    EXPECT_EQ(commits, 2);
  }
  // Outside any operation the threshold commits at once.
  gate.ThresholdReached();
  EXPECT_EQ(commits, 3);
}

}  // namespace
}  // namespace orvl::core
