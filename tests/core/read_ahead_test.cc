// ReadAhead on a file whose reads are slow or fail where a test says: it
// hands out the run's pages in order, read on several threads at once; never
// a copy read before a later page write, nor one whose read failed; and once
// End returns, no read is in flight.
#include "DB/core/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <set>
#include <thread>

namespace orvl::core {
namespace {

// Each page holds its own id in its first 4 bytes. Reads of the pages in
// `failing` fail; every read takes `delay`.
class PagesFile final : public OsFile {
 public:
  util::Status ReadAt(std::uint64_t offset, util::MutableByteView buf) override {
    const int now = ++in_flight_;
    int seen = most_;
    while (now > seen && !most_.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(delay);
    const auto id = static_cast<page::PageId>((offset - page::kFileHeaderSize) / page::kPageSize + 1);
    std::fill(buf.begin(), buf.end(), 0);
    util::StoreU32LE(buf, 0, id);
    read_[id] = true;
    --in_flight_;
    if (failing.contains(id)) return util::Status::Error("read failed");
    return util::Status();
  }
  util::Status WriteAt(std::uint64_t, util::ByteView) override { return util::Status(); }
  util::Status Sync() override { return util::Status(); }
  util::Result<std::uint64_t> Size() override { return std::uint64_t{0}; }
  util::Status Close() override { return util::Status(); }
  bool ReadsFromManyThreads() const override { return true; }

  int in_flight() const { return in_flight_; }
  int most() const { return most_; }
  bool WasRead(page::PageId id) const { return read_[id]; }

  std::set<page::PageId> failing;  // set before the run
  std::chrono::microseconds delay{0};

 private:
  std::atomic<int> in_flight_{0};
  std::atomic<int> most_{0};
  std::atomic<bool> read_[1024] = {};
};

// The id a page read ahead holds, or 0 when Take handed out nothing.
page::PageId Take(ReadAhead& ahead) {
  page::PageId got = 0;
  if (!ahead.Take([&](page::ConstPageView p) { got = util::LoadU32LE(p, 0); })) return 0;
  return got;
}

TEST(ReadAheadTest, HandsOutTheRunInOrderReadOnSeveralThreads) {
  PagesFile file;
  file.delay = std::chrono::microseconds(200);
  std::atomic<std::uint64_t> writes{0};
  ReadAhead ahead(&file, &writes);
  // Out of file order, as a tree's pages may lie.
  std::vector<page::PageId> ids(300);
  std::iota(ids.rbegin(), ids.rend(), page::PageId{2});
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(ahead.Begin(ids));
    EXPECT_FALSE(ahead.Begin(ids)) << "a second run while one is open";
    for (page::PageId id : ids) {
      ASSERT_TRUE(ahead.IsNext(id));
      EXPECT_FALSE(ahead.IsNext(id + 1));
      ASSERT_EQ(Take(ahead), id);
    }
    EXPECT_FALSE(ahead.IsNext(ids.back()));
    ahead.End();
  }
  EXPECT_GE(file.most(), 2) << "the reads never overlapped";
}

TEST(ReadAheadTest, NeverHandsOutACopyReadBeforeAWriteOrAFailedRead) {
  PagesFile file;
  file.failing = {90, 91};
  std::atomic<std::uint64_t> writes{0};
  ReadAhead ahead(&file, &writes);
  std::vector<page::PageId> ids(100);
  std::iota(ids.begin(), ids.end(), page::PageId{1});
  ASSERT_TRUE(ahead.Begin(ids));
  // Page 9 is the first of the second chunk: once it is handed out, pages
  // 9 to 16 are read, and no page past the window (72 on) is.
  for (page::PageId id = 1; id <= 9; ++id) ASSERT_EQ(Take(ahead), id);
  ++writes;
  for (page::PageId id = 10; id <= 100; ++id) {
    const page::PageId got = Take(ahead);
    if (id <= 16 || id == 90 || id == 91) {
      EXPECT_EQ(got, 0u) << "page " << id << ", read before the write or not at all";
    } else if (id > 72) {
      EXPECT_EQ(got, id) << "page " << id << ", read after the write";
    } else if (got != 0) {
      EXPECT_EQ(got, id);
    }
  }
  ahead.End();
}

TEST(ReadAheadTest, NoReadIsInFlightOnceTheRunEnds) {
  PagesFile file;
  file.delay = std::chrono::milliseconds(5);
  std::atomic<std::uint64_t> writes{0};
  std::vector<page::PageId> ids(200);
  std::iota(ids.begin(), ids.end(), page::PageId{1});
  {
    ReadAhead ahead(&file, &writes);
    ASSERT_TRUE(ahead.Begin(ids));
    ASSERT_EQ(Take(ahead), 1u);
    ahead.Skip();
    ahead.End();
    EXPECT_EQ(file.in_flight(), 0);
    // A run left open ends with the ReadAhead.
    ASSERT_TRUE(ahead.Begin(ids));
    ASSERT_EQ(Take(ahead), 1u);
  }
  EXPECT_EQ(file.in_flight(), 0);
}

}  // namespace
}  // namespace orvl::core
