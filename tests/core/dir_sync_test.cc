// A new database file is named by its directory after a power cut: Open
// forces the directory to disk once it has made the file. Seen from outside,
// through strace, when the machine has it: this test runs its own binary
// again under strace, with one case that only opens a new database.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "DB/core/db.h"
#include "DB/core/os_file.h"
#include "testutil/temp_dir.h"

namespace orvl::core {
namespace {

constexpr const char* kPathVar = "ORVL_DIR_SYNC_OPEN";

// Run alone, under strace, by the test below: opens the database named by
// the environment and closes it.
TEST(DirSyncTest, OpenOnly) {
  const char* path = std::getenv(kPathVar);
  if (path == nullptr) GTEST_SKIP() << "run by DirSyncTest.NewFileSyncsItsDirectory";
  auto db = DB::Open(path);
  ASSERT_TRUE(db.ok()) << db.status().message();
  ASSERT_TRUE((*db)->Close().ok());
}

TEST(DirSyncTest, NewFileSyncsItsDirectory) {
  // Some sandboxes forbid tracing; strace then fails even on `true`.
  if (std::system("strace -qq -o /dev/null true > /dev/null 2>&1") != 0) GTEST_SKIP() << "strace cannot trace here";
  testutil::TempDir dir;
  const std::string db = dir.Path("new.db"), log = dir.Path("trace.txt");
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv(kPathVar, db.c_str(), 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the leak checker cannot run under ptrace
    execlp("strace", "strace", "-f", "-qq", "-o", log.c_str(), "-e", "trace=openat,fsync,fdatasync",
           self.c_str(), "--gtest_filter=DirSyncTest.OpenOnly", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // openat(AT_FDCWD, "<dir>", O_RDONLY|O_DIRECTORY|...) = N, then fsync(N).
  std::ifstream in(log);
  std::string line, fd, trace;
  bool synced = false;
  while (std::getline(in, line)) {
    trace += line + "\n";
    const std::size_t eq = line.rfind(" = ");
    if (fd.empty() && line.find("openat(AT_FDCWD, \"" + dir.Root() + "\",") != std::string::npos &&
        line.find("O_DIRECTORY") != std::string::npos && eq != std::string::npos) {
      fd = line.substr(eq + 3);
    } else if (!fd.empty() && line.find("fsync(" + fd + ")") != std::string::npos) {
      synced = true;
    }
  }
  ASSERT_FALSE(fd.empty()) << "the directory was never opened:\n" << trace;
  EXPECT_TRUE(synced) << "the directory was opened but not synced:\n" << trace;
}

TEST(DirSyncTest, AMissingDirectoryIsAnError) {
  const util::Status s = SyncDirectoryOf("/nonexistent-orvl-dir/x.db");
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("/nonexistent-orvl-dir"), std::string::npos) << s.message();
  testutil::TempDir dir;
  EXPECT_TRUE(SyncDirectoryOf(dir.Path("x.db")).ok());
}

}  // namespace
}  // namespace orvl::core
