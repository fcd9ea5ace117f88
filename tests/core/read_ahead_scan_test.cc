// A long scan reads its data pages ahead on threads of the file's own. It
// hands out exactly what the scan that reads each page itself hands out, the
// oracle here: the same work on a copy of the database behind a file layer
// that takes reads from one thread only, which is never read ahead. The
// work covers pages saved since the last commit, a receiver that updates,
// inserts and commits while the scan runs, and a file cut short or a data
// page damaged under the open database. The threads go when it closes.
#include <gtest/gtest.h>

#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DB/core/condition.h"
#include "DB/core/index/compose.h"
#include "DB/core/query.h"
#include "DB/core/read_ahead.h"
#include "db_fixture.h"
#include "testutil/must.h"

namespace orvl::core {
namespace {

using testutil::Must;

// About a hundred data pages of "Wide": well past the shortest run read
// ahead, and many times the window of pages in flight.
constexpr std::uint64_t kRows = 6000;

// Forwards to the real file, and keeps its rule of one reader at a time.
class OneReaderFile final : public OsFile {
 public:
  explicit OneReaderFile(std::unique_ptr<OsFile> base) : base_(std::move(base)) {}
  util::Status ReadAt(std::uint64_t offset, util::MutableByteView buf) override { return base_->ReadAt(offset, buf); }
  util::Status WriteAt(std::uint64_t offset, util::ByteView buf) override { return base_->WriteAt(offset, buf); }
  util::Status Sync() override { return base_->Sync(); }
  util::Result<std::uint64_t> Size() override { return base_->Size(); }
  util::Status Close() override { return base_->Close(); }

 private:
  std::unique_ptr<OsFile> base_;
};

// The threads this process runs now.
std::size_t Threads() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

std::vector<types::FieldValue> WideRow(std::uint64_t v, std::int32_t age) {
  util::Bytes pad(256, static_cast<std::uint8_t>(v));
  util::StoreU64BE(pad, 0, v);
  return {{"Pad", pad}, {"Age", age}};
}

// What a run of queries handed out: each query's rows, then its error.
struct Trace {
  std::vector<util::Bytes> rows;
  std::vector<std::string> errors;
  bool operator==(const Trace&) const = default;
};

class ReadAheadScanTest : public DbTest {
 protected:
  // "Wide" with kRows rows, committed, at path_; a copy at plain_path_.
  void SetUp() override {
    auto db = OpenDb();
    ASSERT_NE(db, nullptr);
    Table* t = Must(db->CreateTable("Wide", {{types::kInt64, "_id"}, {types::kBytes256, "Pad"}, {types::kInt32, "Age"}}));
    ASSERT_TRUE(t->CreateIndex("pk", page::IndexType::kPrimary, {0}).ok());
    for (std::uint64_t id = 1; id <= kRows; ++id) {
      ASSERT_TRUE(t->InsertRow(WideRow(id, static_cast<std::int32_t>(id % 50))).ok());
    }
    const IndexMeta* pk = t->registry().FindIndex("pk");
    data_pages_ = Must(index::Compose().GetHandler(pk->index_type)->GetDataPageIDs(db->handle(), pk->entry_page));
    ASSERT_GE(data_pages_.size(), 90u);
    ASSERT_TRUE(db->Close().ok());
    std::filesystem::copy_file(path_, plain_path_);
  }

  // The database at path_ (read ahead), or at plain_path_ behind a file
  // layer that takes one reader only (not read ahead).
  std::unique_ptr<DB> Open(bool plain, std::size_t cache_bytes = pool::PageCache::kDefaultBudget) {
    OpenOptions o;
    o.page_cache_bytes = cache_bytes;
    if (plain) {
      o.wrap_file = [](std::unique_ptr<OsFile> base) -> std::unique_ptr<OsFile> {
        return std::make_unique<OneReaderFile>(std::move(base));
      };
    }
    auto db = DB::Open(plain ? plain_path_ : path_, std::move(o));
    if (!db.ok()) {
      ADD_FAILURE() << "open: " << db.status().message();
      return nullptr;
    }
    return std::move(*db);
  }

  // Writes `bytes` at `offset` of page `id` of the file at `path`.
  static void Overwrite(const std::string& path, page::PageId id, std::size_t offset, util::ByteView bytes) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(page::kFileHeaderSize + (id - 1) * page::kPageSize + offset));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // A whole scan, a scan whose receiver may read pages, a count and a find
  // with a condition, each recorded in `trace`.
  static void Queries(Table& t, Trace& trace) {
    const auto keep = [&](util::ByteView row) {
      trace.rows.emplace_back(row.begin(), row.end());
      return true;
    };
    trace.errors.push_back(Query(t).ScanEncoded(keep).message());
    const ConditionPtr old = Ge("Age", std::int32_t{1000}, types::kInt32);
    const QueryCount n = Query(t).Where(old).Count();
    trace.errors.push_back(n.status.message() + " " + std::to_string(n.count));
    const util::Result<std::vector<Row>> found = Query(t).Where(old).Find();
    trace.errors.push_back(found.status().message() + " " + std::to_string(found.ok() ? found->size() : 0));
    // Stops a few pages in, with reads of later pages in flight.
    Query first(t);
    first.Offset(900).Limit(5);
    trace.errors.push_back(first.ScanEncoded(keep).message());
  }

  std::string plain_path_ = dir_.Path("plain.db");
  std::vector<page::PageId> data_pages_;
};

// Pages saved since the commit, then a receiver that changes rows a few
// pages ahead of the scan and commits (so those pages are written home
// while copies read before may be in flight), and inserts.
TEST_F(ReadAheadScanTest, ScansHandOutWhatTheyWouldWithoutReadAhead) {
  const auto work = [&](DB& db, std::size_t& threads_in_scan) {
    Trace trace;
    Table* t = db.FindTable("Wide");
    if (t == nullptr) return trace;
    for (std::uint64_t id = 5; id <= kRows; id += 97) {
      EXPECT_TRUE(t->UpdateRow("pk", IdKey(id), WideRow(id + 1, static_cast<std::int32_t>(1000 + id))).ok());
    }
    Queries(*t, trace);
    std::uint64_t seen = 0;
    trace.errors.push_back(Query(*t).ScanEncoded([&](util::ByteView row) {
      trace.rows.emplace_back(row.begin(), row.end());
      if (++seen % 150 != 0) return true;
      threads_in_scan = std::max(threads_in_scan, Threads());
      const std::uint64_t ahead = seen + 130;  // two to three pages on
      if (ahead <= kRows) {
        EXPECT_TRUE(t->UpdateRow("pk", IdKey(ahead), WideRow(ahead + 7, static_cast<std::int32_t>(2000 + seen))).ok());
      }
      EXPECT_TRUE(t->InsertRow(WideRow(seen, 3)).ok());
      if (seen % 300 == 0) {
        EXPECT_TRUE(db.Commit().ok());
      }
      return true;
    }).message());
    Queries(*t, trace);
    EXPECT_TRUE(db.Commit().ok());
    Queries(*t, trace);
    return trace;
  };
  const std::size_t before = Threads();
  std::size_t threads_plain = 0, threads_ahead = 0;
  auto plain = Open(true);
  ASSERT_NE(plain, nullptr);
  const Trace want = work(*plain, threads_plain);
  ASSERT_TRUE(plain->Close().ok());
  auto db = Open(false);
  ASSERT_NE(db, nullptr);
  const Trace got = work(*db, threads_ahead);
  EXPECT_GE(threads_ahead, threads_plain + ReadAhead::kThreads) << "the scan was not read ahead";
  ASSERT_EQ(got.errors, want.errors);
  ASSERT_EQ(got.rows.size(), want.rows.size());
  for (std::size_t i = 0; i < want.rows.size(); ++i) ASSERT_EQ(got.rows[i], want.rows[i]) << "row " << i;
  ASSERT_TRUE(db->Close().ok());
  EXPECT_EQ(Threads(), before) << "threads left running after Close";
}

// Damage that the scan meets part way: it answers with the same error, and
// hands out the same rows before it, as the scan without read-ahead.
TEST_F(ReadAheadScanTest, DamageMetPartWayGivesTheSameErrorAsWithoutReadAhead) {
  const page::PageId middle = data_pages_[data_pages_.size() / 2];
  struct Damage {
    const char* why;
    std::function<void(const std::string&)> apply;
  };
  const Damage damages[] = {
      {"the file cut short in its middle",
       [&](const std::string& path) {
         std::filesystem::resize_file(path, page::kFileHeaderSize + (middle - 1) * page::kPageSize + 100);
       }},
      {"a data page's used size past the page",
       [&](const std::string& path) {
         util::Bytes b(4);
         util::StoreU32LE(b, 0, 20000);
         Overwrite(path, middle, page::PageHdr::kUseSizeOffset, b);
       }},
  };
  const std::string keep = dir_.Path("whole.db");
  std::filesystem::copy_file(path_, keep);
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.why);
    Trace traces[2];
    for (bool plain : {true, false}) {
      const std::string& path = plain ? plain_path_ : path_;
      std::filesystem::copy_file(keep, path, std::filesystem::copy_options::overwrite_existing);
      // A cache of a few pages keeps the tree that the last query walked
      // but not the middle of the data, so the damage is met by the data
      // pages' reads, under the open database.
      auto db = Open(plain, /*cache_bytes=*/32 * page::kPageSize);
      ASSERT_NE(db, nullptr);
      Table* t = db->FindTable("Wide");
      ASSERT_NE(t, nullptr);
      Trace whole;
      Queries(*t, whole);
      EXPECT_EQ(whole.rows.size(), kRows + 5);
      d.apply(path);
      // One whole scan: what later queries meet depends on what the cache
      // kept, which differs when pages come through the read-ahead window.
      traces[plain].errors.push_back(Query(*t)
                                         .ScanEncoded([&](util::ByteView row) {
                                           traces[plain].rows.emplace_back(row.begin(), row.end());
                                           return true;
                                         })
                                         .message());
      (void)db->Close();
    }
    EXPECT_NE(traces[true].errors[0], "") << "the damage was not met";
    EXPECT_GT(traces[true].rows.size(), 0u) << "the scan did not reach the damage";
    EXPECT_EQ(traces[false].errors, traces[true].errors);
    EXPECT_EQ(traces[false].rows.size(), traces[true].rows.size());
    EXPECT_TRUE(traces[false].rows == traces[true].rows) << "other rows before the damage";
  }
}

}  // namespace
}  // namespace orvl::core
