// ReadAhead on a file whose reads are slow or fail where a test says: it
// hands out the run's pages in order, read on several threads at once; never
// a copy read before a later page write, nor one whose read failed; and once
// End returns, no read is in flight. Through File, a page written while its
// read ahead is in flight is read again, never handed out as it was.
#include "DB/core/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>

#include "DB/core/file.h"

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
  const std::shared_ptr<const page::PageBuf> p = ahead.Take();
  return p == nullptr ? 0 : util::LoadU32LE(*p, 0);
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

// A page handed out is the caller's: the window reads on into new buffers,
// so pages held over the whole run keep their bytes.
TEST(ReadAheadTest, PagesHandedOutKeepTheirBytesWhileTheRunGoesOn) {
  PagesFile file;
  std::atomic<std::uint64_t> writes{0};
  ReadAhead ahead(&file, &writes);
  std::vector<page::PageId> ids(5 * ReadAhead::kWindowChunks * ReadAhead::kChunkPages);
  std::iota(ids.begin(), ids.end(), page::PageId{2});
  ASSERT_TRUE(ahead.Begin(ids));
  std::vector<std::shared_ptr<const page::PageBuf>> held;
  for (page::PageId id : ids) {
    ASSERT_TRUE(ahead.IsNext(id));
    held.push_back(ahead.Take());
    ASSERT_NE(held.back(), nullptr);
  }
  ahead.End();
  for (std::size_t k = 0; k < ids.size(); ++k) EXPECT_EQ(util::LoadU32LE(*held[k], 0), ids[k]) << k;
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

// A file in memory of data pages, each stamped with its id and filled with
// a version byte. A write of page kRaced can be made to land while a read
// of it is in flight: the read of the page before it waits until that write
// has begun, and the read of kRaced itself copies the old bytes, then waits
// until the write has returned to the test.
class RacedFile final : public OsFile {
 public:
  static constexpr page::PageId kRaced = 10;

  explicit RacedFile(page::PageId pages) : bytes_(page::PageOffset(pages + 1), 0) {
    for (page::PageId id = 1; id <= pages; ++id) {
      const util::MutableByteView p(bytes_.data() + page::PageOffset(id), page::kPageSize);
      std::fill(p.begin(), p.end(), std::uint8_t{1});
      p[page::PageHdr::kTypeOffset] = static_cast<std::uint8_t>(page::PageType::kData);
      util::StoreU32LE(p, page::PageHdr::kPageIdOffset, id);
    }
  }

  util::Status ReadAt(std::uint64_t offset, util::MutableByteView buf) override {
    const page::PageId id = IdOf(offset);
    if (race && id == kRaced - 1) Await(write_begun_);
    {
      const std::lock_guard<std::mutex> l(mu_);
      std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), buf.size(), buf.begin());
    }
    if (id == kRaced) {
      Signal(read_done_);
      if (race) Await(write_returned_);
    }
    return util::Status();
  }
  // Puts down the first `torn` bytes of `buf` and fails when `torn` is set.
  util::Status WriteAt(std::uint64_t offset, util::ByteView buf) override {
    if (race && IdOf(offset) == kRaced) {
      Signal(write_begun_);
      Await(read_done_);
    }
    const std::size_t n = torn == 0 ? buf.size() : torn;
    {
      const std::lock_guard<std::mutex> l(mu_);
      std::copy_n(buf.begin(), n, bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    return torn == 0 ? util::Status() : util::Status::Error("write failed part way");
  }
  util::Status Sync() override { return util::Status(); }
  util::Result<std::uint64_t> Size() override { return std::uint64_t{bytes_.size()}; }
  util::Status Close() override { return util::Status(); }
  bool ReadsFromManyThreads() const override { return true; }

  // What the file holds of page `id` now.
  util::Bytes Held(page::PageId id) {
    const std::lock_guard<std::mutex> l(mu_);
    const auto at = bytes_.begin() + static_cast<std::ptrdiff_t>(page::PageOffset(id));
    return util::Bytes(at, at + page::kPageSize);
  }
  void AwaitRead() { Await(read_done_); }
  void WriteReturned() { Signal(write_returned_); }

  bool race = false;      // set before the run
  std::size_t torn = 0;

 private:
  static page::PageId IdOf(std::uint64_t offset) {
    return static_cast<page::PageId>((offset - page::kFileHeaderSize) / page::kPageSize + 1);
  }
  // A test that breaks the order waits here no longer than this, and fails.
  void Await(bool& flag) {
    std::unique_lock<std::mutex> l(gate_mu_);
    gate_.wait_for(l, std::chrono::seconds(10), [&] { return flag; });
  }
  void Signal(bool& flag) {
    {
      const std::lock_guard<std::mutex> l(gate_mu_);
      flag = true;
    }
    gate_.notify_all();
  }

  std::mutex mu_;
  std::vector<std::uint8_t> bytes_;
  std::mutex gate_mu_;
  std::condition_variable gate_;
  bool write_begun_ = false, read_done_ = false, write_returned_ = false;
};

// A scan through File pins each page: whatever the
// moment a write of a page lands, the scan gets what the file holds once
// the write has returned.
TEST(ReadAheadTest, APageWrittenWhileItIsReadAheadIsReadAgain) {
  struct Case {
    const char* why;
    bool race;          // the write lands while the page's read is in flight
    std::size_t torn;   // the write fails after this many bytes (0: it succeeds)
  };
  const Case cases[] = {
      {"the write lands while the read is in flight", true, 0},
      {"the write fails part way while the read is in flight", true, page::kPageSize / 2},
      {"the write lands after the read, before the scan reaches the page", false, 0},
  };
  constexpr page::PageId kPages = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto owned = std::make_unique<RacedFile>(kPages);
    RacedFile* os = owned.get();
    os->race = c.race;
    File file(std::move(owned));
    file.InitBufferPool();
    std::vector<page::PageId> ids(kPages);
    std::iota(ids.begin(), ids.end(), page::PageId{1});
    ASSERT_TRUE(file.BeginReadAhead(ids));
    if (!c.race) os->AwaitRead();
    util::Bytes next = os->Held(RacedFile::kRaced);
    std::fill(next.begin() + page::PageHdr::kNextPageOffset, next.end(), std::uint8_t{2});
    os->torn = c.torn;
    const util::Status wrote = file.WritePageDisk(RacedFile::kRaced, page::ConstPageView(next.data(), page::kPageSize));
    os->WriteReturned();
    EXPECT_EQ(wrote.ok(), c.torn == 0) << wrote.message();
    os->torn = 0;
    for (page::PageId id : ids) {
      util::Bytes got(page::kPageSize);
      const util::Result<File::Lent> pinned = file.Pin(id);
      ASSERT_TRUE(pinned.ok());
      std::copy_n(pinned->data, page::kPageSize, got.begin());
      EXPECT_TRUE(got == os->Held(id)) << "page " << id << " is not what the file holds";
    }
    file.EndReadAhead();
    ASSERT_TRUE(file.Close().ok());
  }
}

}  // namespace
}  // namespace orvl::core
