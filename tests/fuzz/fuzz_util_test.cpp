// The fuzz targets' scratch folder: on a memory file system when the machine has one, since every
// run writes its input there.
#include "fuzz/fuzz_util.h"

#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <filesystem>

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

}  // namespace
