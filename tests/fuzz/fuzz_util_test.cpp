// The fuzz targets' scratch folder: on a memory file system when the machine has one, since every
// run writes its input there; gone once its process has ended, whatever way it ended.
#include "fuzz/fuzz_util.h"

#include <gtest/gtest.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

bool IsMemoryFileSystem(const char* path) {
  struct statfs fs;
  return statfs(path, &fs) == 0 && IsMemoryFsType(fs.f_type);
}

TEST(FuzzScratchTest, LiesOnAMemoryFileSystemWhenThereIsOne) {
  if (!IsMemoryFileSystem("/dev/shm") || access("/dev/shm", W_OK | X_OK) != 0) {
    GTEST_SKIP() << "no writable memory file system at /dev/shm";
  }
  EXPECT_TRUE(IsMemoryFileSystem(FuzzScratchDir().c_str())) << FuzzScratchDir();
  EXPECT_TRUE(std::filesystem::is_directory(FuzzScratchDir()));
}

TEST(FuzzScratchTest, WithoutOneTheTemporaryFolderServes) {
  EXPECT_EQ(FuzzScratchParent("/no/such/folder"), std::filesystem::temp_directory_path());
  EXPECT_EQ(FuzzScratchParent("/proc"), std::filesystem::temp_directory_path());
}

TEST(FuzzScratchTest, ScriptsNameTheParent) {
  const std::filesystem::path parent = testing::TempDir();
  setenv("QB_FUZZ_SCRATCH", parent.c_str(), 1);
  EXPECT_EQ(FuzzScratchParent(), parent);
  setenv("QB_FUZZ_SCRATCH", "/no/such/folder", 1);
  EXPECT_NE(FuzzScratchParent(), "/no/such/folder");
  unsetenv("QB_FUZZ_SCRATCH");
}

// A target in a child process that makes its scratch folder in `parent`, tells its path, then ends
// as libFuzzer ends it on a timeout or an out-of-memory (_Exit, no at-exit functions), or waits to
// be killed.
struct ScratchChild {
  pid_t pid = -1;
  std::string folder;

  ScratchChild(const std::filesystem::path& parent, bool waitForKill) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      const std::string made = MakeFuzzScratch(parent);
      if (write(fds[1], made.data(), made.size()) < 0) _exit(2);
      close(fds[1]);
      while (waitForKill) pause();
      _Exit(71);
    }
    close(fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) folder.append(buffer, n);
    close(fds[0]);
    if (!waitForKill) End();
  }
  void End() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~ScratchChild() { End(); }
};

TEST(FuzzScratchTest, FoldersOfEndedTargetsGoWhenTheNextStarts) {
  const std::filesystem::path parent = std::filesystem::path(testing::TempDir()) / "qbfuzz-sweep";
  std::filesystem::remove_all(parent);
  std::filesystem::create_directories(parent / "qbfuzz-old");
  std::filesystem::create_directories(parent / "other");

  ScratchChild exited(parent, false);
  ASSERT_FALSE(exited.folder.empty());
  EXPECT_TRUE(std::filesystem::is_directory(exited.folder));  // nothing removed it on the way out
  ScratchChild running(parent, true);
  ASSERT_FALSE(running.folder.empty());
  EXPECT_FALSE(std::filesystem::exists(exited.folder));
  ScratchChild killed(parent, true);
  ASSERT_FALSE(killed.folder.empty());
  killed.End();

  const std::string next = MakeFuzzScratch(parent);
  ASSERT_FALSE(next.empty());
  EXPECT_TRUE(std::filesystem::is_directory(next));
  EXPECT_FALSE(std::filesystem::exists(killed.folder));
  // A living target keeps its folder, and folders of other names stay.
  EXPECT_TRUE(std::filesystem::is_directory(running.folder));
  EXPECT_TRUE(std::filesystem::is_directory(parent / "qbfuzz-old"));
  EXPECT_TRUE(std::filesystem::is_directory(parent / "other"));
  running.End();
  std::filesystem::remove_all(parent);
}

}  // namespace
