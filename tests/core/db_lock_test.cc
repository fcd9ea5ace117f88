// One owner per database file: a second Open of a file that a DB holds, in
// this process or another, is refused at once with ErrDatabaseInUse and
// leaves the file's bytes as they were; the file opens again as soon as its
// owner is closed, destroyed or its process dies, and shows what the owner
// committed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "db_fixture.h"

namespace orvl::core {
namespace {

// The whole file, byte for byte.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A second Open of `path` was refused as the file's owner being there, and
// the message says which file.
void ExpectInUse(const util::Result<std::unique_ptr<DB>>& second, const std::string& path) {
  ASSERT_FALSE(second.ok()) << "a second handle opened a file that is open";
  EXPECT_TRUE(second.status().Is(ErrDatabaseInUse)) << second.status().message();
  EXPECT_EQ(second.status().message(), "database file is in use by another handle: " + path);
}

// The rows of "People" in a database opened afresh, by row id -> Age.
std::map<std::uint64_t, std::int32_t> RowsAfterReopen(const std::string& path) {
  std::map<std::uint64_t, std::int32_t> rows;
  auto db = DB::Open(path);
  EXPECT_TRUE(db.ok()) << db.status().message();
  if (!db.ok()) return rows;
  Table* t = (*db)->FindTable("People");
  EXPECT_NE(t, nullptr);
  if (t == nullptr) return rows;
  for (std::uint64_t id = 1; id < t->NextRowId(); ++id) {
    auto row = t->SearchByIndex("pk", IdKey(id));
    if (row.ok()) rows[id] = std::get<std::int32_t>((*row)[2].value);
  }
  EXPECT_EQ(t->TotalRows(), rows.size());
  EXPECT_TRUE((*db)->Close().ok());
  return rows;
}

std::vector<types::FieldValue> AgedRow(std::uint64_t id, std::int32_t age) {
  return {{"_id", id}, {"Dept", Dept(id)}, {"Age", age}};
}

// How the first handle goes away before the file is opened again.
enum class End { kClose, kDestroy, kCloseAfterCrash };

TEST_F(DbTest, SecondOpenIsRefusedUntilTheOwnerIsGone) {
  const struct {
    const char* why;
    End end;
  } cases[] = {
      {"Close releases the file", End::kClose},
      {"a handle destroyed without Close releases it", End::kDestroy},
      {"a Close that fails on a crashed file still releases it", End::kCloseAfterCrash},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::filesystem::remove(path_);
    faults_->Arm(0);
    auto first = OpenDb(/*with_faults=*/true);
    ASSERT_NE(first, nullptr);
    first->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    Table* t = CreatePeople(*first);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(t->InsertRow(AgedRow(1, 10)).ok());
    ASSERT_TRUE(first->Commit().ok());
    // Work the second handle could see half of, were it let in.
    ASSERT_TRUE(t->InsertRow(AgedRow(2, 20)).ok());

    const std::string before = FileBytes(path_);
    ExpectInUse(DB::Open(path_), path_);
    // Through a wrapped file as well: the lock is on the real file.
    auto counted = std::make_shared<testutil::FaultState>();
    OpenOptions wrapped;
    wrapped.wrap_file = [counted](std::unique_ptr<OsFile> base) -> std::unique_ptr<OsFile> {
      return std::make_unique<testutil::FaultFile>(std::move(base), counted);
    };
    ExpectInUse(DB::Open(path_, std::move(wrapped)), path_);
    EXPECT_EQ(counted->trace, "") << "the refused open wrote or synced";
    EXPECT_TRUE(FileBytes(path_) == before) << "the refused open changed the file";

    std::map<std::uint64_t, std::int32_t> expect = {{1, 10}, {2, 20}};
    switch (c.end) {
      case End::kClose:
        ASSERT_TRUE(first->Close().ok());
        break;
      case End::kDestroy:
        first.reset();
        break;
      case End::kCloseAfterCrash:
        faults_->Arm(1);
        EXPECT_FALSE(first->Close().ok());
        expect.erase(2);
        break;
    }
    EXPECT_EQ(RowsAfterReopen(path_), expect);
  }
}

TEST_F(DbTest, FileLockedWhileStillEmptyGetsNoHeaderFromARefusedOpen) {
  // The state of an Open that has taken the lock on a new file and not yet
  // written its header: a second Open must not write one under it.
  auto owner = OpenOsFile(path_, FileLock::kExclusive);
  ASSERT_TRUE(owner.ok()) << owner.status().message();
  ASSERT_EQ(std::filesystem::file_size(path_), 0u);
  ExpectInUse(DB::Open(path_), path_);
  EXPECT_EQ(std::filesystem::file_size(path_), 0u);
  EXPECT_TRUE((*owner)->Close().ok());

  auto db = OpenDb();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(std::filesystem::file_size(path_), 4096u) << "a new header, once the file is free";
  EXPECT_TRUE(db->Close().ok());
}

// The bug report's program: one process opens the same file twice, and each
// handle inserts and commits 500 rows, twice, in turn. Two handles that both
// opened would each commit over the other's pages and lose rows; the
// second is refused, so every row a commit accepted is there after reopen.
TEST_F(DbTest, TwoHandlesInOneProcessLoseNoCommittedRows) {
  constexpr int kRows = 500;
  std::vector<std::unique_ptr<DB>> handles;
  handles.push_back(OpenDb());
  ASSERT_NE(handles[0], nullptr);
  ASSERT_NE(CreatePeople(*handles[0]), nullptr);
  ASSERT_TRUE(handles[0]->Commit().ok());
  auto second = DB::Open(path_);
  ExpectInUse(second, path_);
  if (second.ok()) handles.push_back(std::move(*second));

  std::size_t accepted = 0;
  for (int round = 0; round < 2; ++round) {
    for (std::size_t h = 0; h < handles.size(); ++h) {
      Table* t = handles[h]->FindTable("People");
      ASSERT_NE(t, nullptr);
      std::size_t inserted = 0;
      for (int i = 0; i < kRows; ++i) {
        if (t->InsertRow(AgedRow(t->NextRowId(), static_cast<std::int32_t>(h))).ok()) ++inserted;
      }
      if (handles[h]->Commit().ok()) accepted += inserted;
    }
  }
  for (auto& db : handles) EXPECT_TRUE(db->Close().ok());
  EXPECT_EQ(accepted, 2u * kRows);
  EXPECT_EQ(RowsAfterReopen(path_).size(), accepted);
}

// What the child that owns the database is told to do once it is ready.
enum class ChildEnd { kClose, kKilled };

// Runs in a forked child: opens `path`, commits `rows` rows to a new
// "People", reports readiness on `ready`, then waits for `go` to reach its
// end and closes the database. Returns the exit code; uses no test assertions.
int OwnDatabase(const std::string& path, int rows, int ready, int go) {
  auto db = DB::Open(path);
  if (!db.ok()) return 2;
  // No timer thread in the child.
  (*db)->SetAutoCommitDelay(std::chrono::nanoseconds(0));
  auto t = (*db)->CreateTable("People", PeopleColumns());
  if (!t.ok() || !(*t)->CreateIndex("pk", page::IndexType::kPrimary, {0}).ok()) return 3;
  for (int i = 1; i <= rows; ++i) {
    if (!(*t)->InsertRow(AgedRow(static_cast<std::uint64_t>(i), i)).ok()) return 4;
  }
  if (!(*db)->Commit().ok()) return 5;
  const char r = 'r';
  if (::write(ready, &r, 1) != 1) return 6;
  char cmd = 0;
  while (::read(go, &cmd, 1) < 0 && errno == EINTR) {
  }
  return (*db)->Close().ok() ? 0 : 7;
}

TEST_F(DbTest, OpenHeldByAnotherProcessIsRefusedUntilThatProcessEnds) {
  constexpr int kRows = 50;
  const struct {
    const char* why;
    ChildEnd end;
  } cases[] = {
      {"the owner closes and exits", ChildEnd::kClose},
      {"the owner is killed, holding the file open", ChildEnd::kKilled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::filesystem::remove(path_);
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    // Nothing is open in this process yet, so no thread runs at the fork;
    // the child starts with no output of ours still buffered.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      ::_exit(OwnDatabase(path_, kRows, ready[1], go[0]));
    }
    ::close(ready[1]);
    ::close(go[0]);
    char r = 0;
    const ssize_t got = ::read(ready[0], &r, 1);
    ::close(ready[0]);
    if (got == 1) {
      const std::string before = FileBytes(path_);
      ExpectInUse(DB::Open(path_), path_);
      EXPECT_TRUE(FileBytes(path_) == before) << "the refused open changed the file";
    } else {
      ADD_FAILURE() << "the child did not get the database open";
    }

    // End of input on `go` tells the child to close.
    if (c.end == ChildEnd::kKilled) ::kill(child, SIGKILL);
    ::close(go[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (c.end == ChildEnd::kKilled) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }

    std::map<std::uint64_t, std::int32_t> expect;
    for (int i = 1; i <= kRows; ++i) expect[static_cast<std::uint64_t>(i)] = i;
    EXPECT_EQ(RowsAfterReopen(path_), expect);
  }
}

}  // namespace
}  // namespace orvl::core
