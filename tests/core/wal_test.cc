#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "DB/core/catalogue_errors.h"
#include "DB/core/wal_page.h"
#include "testutil/file_store.h"
#include "testutil/free_list.h"
#include "testutil/temp_dir.h"
#include "testutil/test_page.h"
#include "testutil/page_io.h"

namespace orvl::core {
namespace {

using testutil::FaultState;
using testutil::FileStore;
using testutil::PageOnDisk;
using testutil::TestPage;

page::PageBuf Read(File& f, page::PageId id) {
  page::PageBuf b{};
  EXPECT_TRUE(f.ReadPageDisk(id, b).ok());
  return b;
}

// A database with a catalogue-like page 2 already committed (its log, two
// pages, is the log area), and three pages saved but not committed: a
// sparse one, one with UseSize 0 and one whose UseSize is the page's
// length; the last two are stored whole, longer than a log page's room.
struct PendingCommit {
  testutil::TempDir dir;
  std::string path = dir.Path("wal.db");
  std::shared_ptr<FaultState> faults = std::make_shared<FaultState>();
  std::unique_ptr<FileStore> db = FileStore::OpenOrFail(path, faults);
  std::vector<page::PageId> ids;
  std::vector<page::PageBuf> before;  // the pages on disk before the commit

  PendingCommit() {
    EXPECT_EQ(db->header.NewPage(), 2u);
    db->header.table_page = 2;
    EXPECT_TRUE(testutil::StoreWholePage(db->handle, 2, TestPage(2, 100, 1)).ok());
    EXPECT_TRUE(db->Commit().ok());
    for (int i = 0; i < 3; ++i) ids.push_back(db->handle->NewPage());
    for (page::PageId id : ids) before.push_back(PageOnDisk(*db->file, id));
    EXPECT_TRUE(testutil::StoreWholePage(db->handle, ids[0], TestPage(ids[0], 40, 2)).ok());
    EXPECT_TRUE(testutil::StoreWholePage(db->handle, ids[1], TestPage(ids[1], 0, 3)).ok());
    EXPECT_TRUE(testutil::StoreWholePage(db->handle, ids[2], TestPage(ids[2], 16384, 4)).ok());
  }

  // Commits with a crash at the given point, leaving the log on disk.
  void CrashAt(std::uint64_t point) {
    faults->Arm(point);
    EXPECT_FALSE(db->Commit().ok());
    db.reset();
  }
};

// The log chain of a commit, as the header on disk names it.
std::vector<page::PageBuf> ChainOnDisk(File& f, const HeaderPage& h) {
  std::vector<page::PageBuf> out;
  page::PageId id = h.first_wal_page;
  bool first = true;
  while (id != 0 && out.size() < 64) {
    out.push_back(Read(f, id));
    id = util::LoadU32LE(out.back(), LogPage::NextLinkOffset(first));
    first = false;
  }
  return out;
}

HeaderPage HeaderOnDisk(const std::string& path) {
  auto f = File::OpenFile(path);
  EXPECT_TRUE(f.ok());
  return *(*f)->ReadHeader();
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Points of the commit in PendingCommit: the log of 3 pages + the header
// image = 4 entries, the two whole pages first, then the continuation page
// with both their tails: 5 log pages, over the 2 of the first commit's log
// (its last page first) and 3 new ones; a sync; the header, the commit
// point; a sync; the 3 pages home; a sync.
constexpr std::uint64_t kLogWrites = 5;
constexpr std::uint64_t kLogSync = kLogWrites + 1;
constexpr std::uint64_t kHeaderWrite = kLogSync + 1;
constexpr std::uint64_t kHeaderSync = kHeaderWrite + 1;
constexpr std::uint64_t kFirstHome = kHeaderSync + 1;

TEST(Wal, LogPageLayout) {
  PendingCommit pc;
  const page::PageId area_first = pc.db->area.pages.front(), area_last = pc.db->area.pages.back();
  pc.CrashAt(kFirstHome);  // committed and durable, nothing home yet
  const HeaderPage h = HeaderOnDisk(pc.path);
  EXPECT_EQ(h.next_txn_id, 2u);
  auto f = File::OpenFile(pc.path);
  ASSERT_TRUE(f.ok());
  const std::vector<page::PageBuf> chain = ChainOnDisk(**f, h);
  ASSERT_EQ(chain.size(), 5u);
  EXPECT_EQ(page::PageHdr::Decode(chain.back()).page_id, h.last_wal_page);
  // The chain runs back over the first commit's log, then on past the end.
  EXPECT_EQ(page::PageHdr::Decode(chain[0]).page_id, area_last);
  EXPECT_EQ(page::PageHdr::Decode(chain[1]).page_id, area_first);

  // First page: txn 1, four entries, marked as written, the whole page of
  // UseSize 0 at 39, filling the page: 16333 of its bytes here, 51 on the
  // continuation page.
  const page::PageBuf& p0 = chain[0];
  const page::PageHdr h0 = page::PageHdr::Decode(p0);
  EXPECT_EQ(h0.type, 7);
  EXPECT_EQ(h0.page_id, h.first_wal_page);
  EXPECT_EQ(h0.pre_page, 0u);
  EXPECT_EQ(h0.next_page, 0u);
  EXPECT_EQ(h0.use_size, 39u + 12 + 16384);
  EXPECT_EQ(util::LoadU64LE(p0, 20), 1u);
  EXPECT_EQ(util::LoadU32LE(p0, 28), 4u);
  EXPECT_EQ(p0[32], 1);
  EXPECT_EQ(util::LoadU32LE(p0, 33), page::PageHdr::Decode(chain[1]).page_id);
  EXPECT_EQ(util::LoadU16LE(p0, 37), 1);
  EXPECT_EQ(util::LoadU32LE(p0, 39), pc.ids[1]);
  EXPECT_EQ(util::LoadU32LE(p0, 43), 16384u);
  const page::PageBuf img1 = TestPage(pc.ids[1], 0, 3);
  EXPECT_EQ(util::LoadU32LE(p0, 47), Crc32(img1));
  EXPECT_TRUE(std::equal(img1.begin(), img1.begin() + LogPage::kFirstRoom, p0.begin() + 51));

  // A further page: the page whose UseSize is the page's length, also whole.
  const page::PageBuf& p1 = chain[1];
  EXPECT_EQ(page::PageHdr::Decode(p1).pre_page, h0.page_id);
  EXPECT_EQ(page::PageHdr::Decode(p1).use_size, 26u + 12 + 16384);
  EXPECT_EQ(util::LoadU32LE(p1, 20), page::PageHdr::Decode(chain[2]).page_id);
  EXPECT_EQ(util::LoadU16LE(p1, 24), 1);
  EXPECT_EQ(util::LoadU32LE(p1, 26), pc.ids[2]);
  EXPECT_EQ(util::LoadU32LE(p1, 30), 16384u);
  const page::PageBuf img2 = TestPage(pc.ids[2], 16384, 4);
  EXPECT_EQ(util::LoadU32LE(p1, 34), Crc32(img2));

  // The continuation page: no entries, the two tails one after the other.
  const page::PageBuf& p2 = chain[2];
  EXPECT_EQ(page::PageHdr::Decode(p2).use_size, 26u + 51 + 38);
  EXPECT_EQ(util::LoadU16LE(p2, 24), 0);
  EXPECT_TRUE(std::equal(img1.begin() + LogPage::kFirstRoom, img1.end(), p2.begin() + 26));
  EXPECT_TRUE(std::equal(img2.begin() + LogPage::kFurtherRoom, img2.end(), p2.begin() + 26 + 51));
  EXPECT_TRUE(std::all_of(p2.begin() + 26 + 89, p2.end(), [](std::uint8_t b) { return b == 0; }));

  // The sparse page fits: 40 bytes at 26 and zeros after them.
  const page::PageBuf& p3 = chain[3];
  EXPECT_EQ(page::PageHdr::Decode(p3).use_size, 26u + 12 + 40);
  EXPECT_EQ(util::LoadU32LE(p3, 26), pc.ids[0]);
  EXPECT_EQ(util::LoadU32LE(p3, 30), 40u);
  const page::PageBuf img0 = TestPage(pc.ids[0], 40, 2);
  EXPECT_EQ(util::LoadU32LE(p3, 34), Crc32(util::ByteView(img0.data(), 40)));
  EXPECT_TRUE(std::equal(img0.begin(), img0.begin() + 40, p3.begin() + 38));
  EXPECT_TRUE(std::all_of(p3.begin() + 78, p3.end(), [](std::uint8_t b) { return b == 0; }));

  // The header image keeps 4096 bytes while the catalogue starts at page 2.
  const page::PageBuf& p4 = chain[4];
  EXPECT_EQ(util::LoadU32LE(p4, 26), 0u);
  EXPECT_EQ(util::LoadU32LE(p4, 30), 4096u);
  EXPECT_EQ(util::LoadU32LE(p4, 20), 0u);  // last page
}

TEST(Wal, TheHeaderCommits) {
  struct Case {
    const char* why;
    std::uint64_t crash_at;
    bool want_after;
  };
  const Case cases[] = {
      {"crash at the last log page", kLogWrites, false},
      {"crash at the log's sync", kLogSync, false},
      {"crash at the header write", kHeaderWrite, false},
      {"crash at the header's sync, the header on disk: replayed", kHeaderSync, true},
      {"crash at the first page home: replayed", kFirstHome, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    PendingCommit pc;
    pc.CrashAt(c.crash_at);
    const HeaderPage named = HeaderOnDisk(pc.path);
    auto db = FileStore::OpenOrFail(pc.path);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->header.first_wal_page, 0u);
    EXPECT_EQ(db->header.last_wal_page, 0u);
    if (c.want_after) {
      EXPECT_EQ(Read(*db->file, pc.ids[0]), TestPage(pc.ids[0], 40, 2));  // zero past its 40 bytes
      EXPECT_EQ(Read(*db->file, pc.ids[1]), TestPage(pc.ids[1], 0, 3));
      EXPECT_EQ(Read(*db->file, pc.ids[2]), TestPage(pc.ids[2], 16384, 4));
    } else {
      for (std::size_t i = 0; i < pc.ids.size(); ++i) EXPECT_EQ(PageOnDisk(*db->file, pc.ids[i]), pc.before[i]);
    }
    // The log area the header named (2 pages before the commit, 5 after
    // it) went back to the free list.
    const testutil::FreeListCheck fl = testutil::CheckFreeList(*db->file, db->header);
    EXPECT_EQ(fl.error, "");
    EXPECT_EQ(db->header.free_page_count, c.want_after ? 5u : 2u);
    EXPECT_EQ(named.next_txn_id, c.want_after ? 2u : 1u);
  }
}

TEST(Wal, BadChecksumInTheSecondEntryReplaysOnlyTheFirst) {
  PendingCommit pc;
  pc.CrashAt(kFirstHome);
  {
    auto f = File::OpenFile(pc.path);
    ASSERT_TRUE(f.ok());
    const HeaderPage h = *(*f)->ReadHeader();
    const page::PageId second = util::LoadU32LE(ChainOnDisk(**f, h)[0], 33);
    page::PageBuf p = Read(**f, second);
    p[38 + 100] ^= 0xFF;
    ASSERT_TRUE((*f)->WritePageDisk(second, p).ok());
  }
  auto db = FileStore::OpenOrFail(pc.path);
  ASSERT_NE(db, nullptr);
  // The log holds the whole page of UseSize 0 first, then the damaged one.
  EXPECT_EQ(Read(*db->file, pc.ids[1]), TestPage(pc.ids[1], 0, 3));
  EXPECT_EQ(PageOnDisk(*db->file, pc.ids[2]), pc.before[2]);
  EXPECT_EQ(PageOnDisk(*db->file, pc.ids[0]), pc.before[0]);
  EXPECT_EQ(db->header.first_wal_page, 0u);
}

TEST(Wal, TheLogAreaIsReusedAndReleasedOnClose) {
  PendingCommit pc;
  FileStore& db = *pc.db;
  const std::uint32_t free_before = db.header.free_page_count;
  const page::PageId end_before = db.header.next_free_page;
  const std::vector<page::PageId> area_before = db.area.pages;
  ASSERT_EQ(area_before.size(), 2u);
  ASSERT_TRUE(db.Commit().ok());
  // Five log pages: the first commit's two, last one first, then three past
  // the old end. They stay the log area; the header on disk names them,
  // the one in memory names nothing.
  EXPECT_EQ(db.area.pages, (std::vector<page::PageId>{area_before[1], area_before[0], end_before, end_before + 1,
                                                      end_before + 2}));
  EXPECT_EQ(db.header.next_free_page, end_before + 3);
  EXPECT_EQ(db.header.free_page_count, free_before);
  EXPECT_EQ(db.header.first_wal_page, 0u);
  EXPECT_EQ(HeaderOnDisk(pc.path).first_wal_page, area_before[1]);
  EXPECT_EQ(HeaderOnDisk(pc.path).last_wal_page, end_before + 2);
  EXPECT_EQ(db.file->Pool()->DirtyCount(), 0);

  // Nothing dirty: nothing happens and no transaction id is taken.
  const std::uint64_t txn = db.header.next_txn_id;
  pc.faults->Arm(0);
  ASSERT_TRUE(db.Commit().ok());
  EXPECT_EQ(pc.faults->points, 0u);
  EXPECT_EQ(db.header.next_txn_id, txn);

  // A smaller commit runs back from the area's far end and leaves the rest
  // of the area to it.
  ASSERT_TRUE(testutil::StoreWholePage(db.handle, pc.ids[0], TestPage(pc.ids[0], 60, 9)).ok());
  ASSERT_TRUE(db.Commit().ok());
  EXPECT_EQ(HeaderOnDisk(pc.path).first_wal_page, end_before + 2);
  EXPECT_EQ(db.area.pages.size(), 5u);
  EXPECT_EQ(db.header.next_free_page, end_before + 3);

  // Closing releases the area, first page first, so the free list leads
  // from its last page back to its first.
  const std::vector<page::PageId> area = db.area.pages;
  ASSERT_TRUE(db.ReleaseLog().ok());
  const HeaderPage h = HeaderOnDisk(pc.path);
  EXPECT_EQ(h.first_wal_page, 0u);
  EXPECT_EQ(h.free_page_count, 5u);
  std::vector<page::PageId> listed;
  for (page::PageId id = h.free_page_start; id != 0 && listed.size() < 8;) {
    listed.push_back(id);
    id = util::LoadU32BE(Read(*db.file, id), 0);
  }
  EXPECT_EQ(listed, std::vector<page::PageId>(area.rbegin(), area.rend()));
  EXPECT_EQ(testutil::CheckFreeList(*db.file, h).error, "");
}

TEST(Wal, FailedCommitLosesNothing) {
  // Fail each write or sync of the commit once and go on. After a failed
  // write the next commit succeeds and the reopened file holds it. After a
  // failed sync the file is not trusted (the sync may have dropped what it
  // covered): every later commit fails with that sync's error, and the
  // reopened file holds the commit whole or not at all. Either way the free
  // list is whole and no page is taken twice.
  PendingCommit probe;
  probe.faults->Arm(0);
  ASSERT_TRUE(probe.db->Commit().ok());
  const std::uint64_t points = probe.faults->points;
  ASSERT_EQ(points, kFirstHome + 3);
  for (std::uint64_t k = 1; k <= points; ++k) {
    SCOPED_TRACE("fail point " + std::to_string(k));
    PendingCommit pc;
    const page::PageId end = pc.db->header.next_free_page;
    pc.faults->Arm(k, FaultState::Mode::kFailOnce);
    const util::Status failed = pc.db->Commit();
    EXPECT_FALSE(failed.ok());
    const bool sync_failed = pc.faults->trace[k - 1] == 's';
    if (k <= kLogSync) {
      // Nothing named on disk yet: the commit gave back what it took.
      EXPECT_EQ(pc.db->header.next_free_page, end);
    }
    pc.faults->Arm(0);
    const util::Status again = pc.db->Commit();
    if (sync_failed) {
      EXPECT_FALSE(again.ok()) << "a commit trusted what a failed sync covered";
      EXPECT_NE(again.message().find(failed.message()), std::string::npos) << again.message();
      EXPECT_EQ(pc.faults->writes, 0u) << "a refused commit wrote";
    } else {
      ASSERT_TRUE(again.ok()) << again.message();
      page::PageBuf b;
      ASSERT_TRUE(testutil::ReadWholePage(pc.db->handle, pc.ids[0], b).ok());
      EXPECT_EQ(b, TestPage(pc.ids[0], 40, 2));
    }
    pc.db.reset();
    auto db = FileStore::OpenOrFail(pc.path);
    ASSERT_NE(db, nullptr);
    const std::vector<page::PageBuf> want = {TestPage(pc.ids[0], 40, 2), TestPage(pc.ids[1], 0, 3),
                                             TestPage(pc.ids[2], 16384, 4)};
    std::vector<page::PageBuf> got;
    for (page::PageId id : pc.ids) got.push_back(PageOnDisk(*db->file, id));
    if (sync_failed && got != want) {
      EXPECT_EQ(got, pc.before) << "the commit is neither whole nor absent";
    } else {
      EXPECT_EQ(got, want);
      EXPECT_EQ(db->header.next_free_page, end + 3) << "no page taken twice or lost";
      EXPECT_EQ(db->header.free_page_count, 5u);
    }
    EXPECT_EQ(testutil::CheckFreeList(*db->file, db->header).error, "");
  }
}

TEST(Wal, AReleaseThatNamesALogPageIsPassedOver) {
  // A page a commit is asked to release (a dropped table's, read from a
  // damaged record) that is a page of the log area: the commit's log lies
  // over it, so it is not put on the free list as well.
  PendingCommit pc;
  ASSERT_TRUE(pc.db->Commit().ok());
  ASSERT_FALSE(pc.db->area.pages.empty());
  const page::PageId log_page = pc.db->area.pages.front();
  ASSERT_TRUE(testutil::StoreWholePage(pc.db->handle, pc.ids[0], TestPage(pc.ids[0], 40, 9)).ok());
  std::vector<page::PageId> release = {log_page};
  ASSERT_TRUE(pc.db->Commit(release).ok());
  ASSERT_TRUE(pc.db->ReleaseLog().ok());
  pc.db.reset();
  auto db = FileStore::OpenOrFail(pc.path);
  ASSERT_NE(db, nullptr);
  const testutil::FreeListCheck fl = testutil::CheckFreeList(*db->file, db->header);
  EXPECT_EQ(fl.error, "") << "a page listed twice";
  EXPECT_EQ(PageOnDisk(*db->file, pc.ids[0]), TestPage(pc.ids[0], 40, 9));
}

TEST(Wal, RecoveryTrustsNothingItReads) {
  struct Case {
    const char* why;
    // Damages the file, given the chain's first page; true when the damage
    // must stop the open.
    std::function<void(File&, HeaderPage&, const PendingCommit&)> damage;
    bool refused;
  };
  const Case cases[] = {
      {"first log page names a live page",
       [](File&, HeaderPage& h, const PendingCommit& pc) { h.first_wal_page = pc.ids[0]; }, true},
      {"first log page names the catalogue", [](File&, HeaderPage& h, const PendingCommit&) { h.first_wal_page = 2; },
       true},
      {"last log page names a live page",
       [](File&, HeaderPage& h, const PendingCommit& pc) { h.last_wal_page = pc.ids[1]; }, true},
      {"first log page past the end of the file",
       [](File&, HeaderPage& h, const PendingCommit&) {
         h.first_wal_page = h.next_free_page;
         h.next_free_page += 1;
       },
       true},
      {"first log page out of range", [](File&, HeaderPage& h, const PendingCommit&) { h.first_wal_page = 1u << 30; },
       true},
      {"a log page that links to itself",
       [](File& f, HeaderPage& h, const PendingCommit&) {
         page::PageBuf p = Read(f, h.last_wal_page);
         util::StoreU32LE(p, page::PageHdr::kPrePageOffset, h.last_wal_page);
         ASSERT_TRUE(f.WritePageDisk(h.last_wal_page, p).ok());
       },
       true},
      {"a log page whose link skips the rest of the area",
       [](File& f, HeaderPage& h, const PendingCommit&) {
         page::PageBuf p = Read(f, h.last_wal_page);
         util::StoreU32LE(p, LogPage::kNextOffset, h.first_wal_page);
         ASSERT_TRUE(f.WritePageDisk(h.last_wal_page, p).ok());
       },
       true},
      {"a log page that carries another page's id",
       [](File& f, HeaderPage& h, const PendingCommit&) {
         page::PageBuf p = Read(f, h.last_wal_page);
         util::StoreU32LE(p, 4, h.first_wal_page);
         ASSERT_TRUE(f.WritePageDisk(h.last_wal_page, p).ok());
       },
       true},
      // An entry whose page id lies beyond the file (the checksum covers the
      // image, not the id): it and what follows are not replayed, and no
      // page is written at a wild offset.
      {"an entry naming a page beyond the file",
       [](File& f, HeaderPage& h, const PendingCommit&) {
         const page::PageId second = util::LoadU32LE(Read(f, h.first_wal_page), 33);
         page::PageBuf p = Read(f, second);
         util::StoreU32LE(p, 26, 300'000'000);
         ASSERT_TRUE(f.WritePageDisk(second, p).ok());
       },
       false},
      // A first page of another transaction is not the last commit: the log
      // is released, nothing replayed.
      {"first page of another transaction", [](File&, HeaderPage& h, const PendingCommit&) { h.next_txn_id += 5; },
       false},
      // The header names the log that carries the commit: a log without its
      // mark is not an older one but damage, and the commit must not vanish.
      {"a first log page whose committed mark is cleared",
       [](File& f, HeaderPage& h, const PendingCommit&) {
         page::PageBuf p = Read(f, h.first_wal_page);
         p[LogPage::kCommittedOffset] = 0;
         ASSERT_TRUE(f.WritePageDisk(h.first_wal_page, p).ok());
       },
       true},
      // The area's ends made free-page images that link round in a loop: the
      // walk ends, nothing is replayed, and the area goes back to a free list
      // without a loop.
      {"an area of free-page images in a loop",
       [](File& f, HeaderPage& h, const PendingCommit&) {
         const page::PageId first = h.first_wal_page, last = h.last_wal_page;
         ASSERT_TRUE(f.WritePageDisk(first, page::FreePageImage(last)).ok());
         ASSERT_TRUE(f.WritePageDisk(last, page::FreePageImage(first)).ok());
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    PendingCommit pc;
    pc.CrashAt(kFirstHome);
    {
      auto f = File::OpenFile(pc.path);
      ASSERT_TRUE(f.ok());
      HeaderPage h = *(*f)->ReadHeader();
      c.damage(**f, h, pc);
      ASSERT_TRUE((*f)->WriteHeader(h).ok());
    }
    const std::string before = Bytes(pc.path);
    auto db = FileStore::Open(pc.path);
    if (c.refused) {
      ASSERT_FALSE(db.ok());
      EXPECT_TRUE(db.status().Is(ErrPageCorrupt)) << db.status().message();
      EXPECT_TRUE(Bytes(pc.path) == before) << "nothing written";
      continue;
    }
    ASSERT_TRUE(db.ok()) << db.status().message();
    EXPECT_LE(std::filesystem::file_size(pc.path), before.size());
    EXPECT_EQ((*db)->header.first_wal_page, 0u);
    EXPECT_EQ(testutil::CheckFreeList(*(*db)->file, (*db)->header).error, "");
    // Only the first entry (the whole page of UseSize 0) may be replayed.
    for (std::size_t i : {0, 2}) EXPECT_EQ(PageOnDisk(*(*db)->file, pc.ids[i]), pc.before[i]);
  }
}

}  // namespace
}  // namespace orvl::core
