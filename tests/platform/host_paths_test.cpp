#include "platform/host_paths.h"
#include "tests/test_support/scoped_env.h"
#include "tests/test_support/temp_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace host_paths_test {

namespace {

using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

TEST(HostPaths, RootFromTheEnvironmentOrTheHome) {
  {
    ScopedEnv root("QUIBBLETON_HOST_ROOT", "/srv/qb//");
    EXPECT_EQ(HostRoot(), "/srv/qb");
    EXPECT_EQ(HostPath("/mnt/sd/"), "/srv/qb/mnt/sd/");
    EXPECT_EQ(HostPath("Media/x.png"), "Media/x.png");  // relative: the engine's own
  }
  TempDir home("qbhome-");
  {
    ScopedEnv root("QUIBBLETON_HOST_ROOT", "");
    ScopedEnv h("HOME", home.path().c_str());
    EXPECT_EQ(HostRoot(), home.path() + "/.quibbleton");
  }
  // Without a home that exists (unset, missing, a file) the root is the shared fallback.
  WriteFile(home / "file", "");
  for (const std::string& missing : {std::string(), home / "gone/dir", home / "file"}) {
    ScopedEnv root("QUIBBLETON_HOST_ROOT", nullptr);
    ScopedEnv h("HOME", missing.empty() ? nullptr : missing.c_str());
    EXPECT_EQ(HostRoot(), "/tmp/quibbleton") << missing;
  }
}

// The engine moves to its program's folder at start-up: a relative root still means the folder the
// process was started in (this test's, as no test here moves).
TEST(HostPaths, RelativeRootIsTakenFromTheStartFolder) {
  const std::string start = std::filesystem::current_path().string();
  TempDir elsewhere("qbcwd-");
  ASSERT_EQ(chdir(elsewhere.path().c_str()), 0);
  ScopedEnv root("QUIBBLETON_HOST_ROOT", "cards/qb/");
  EXPECT_EQ(HostRoot(), start + "/cards/qb");
  EXPECT_EQ(HostPath("/mnt/sd/"), start + "/cards/qb/mnt/sd/");
  ASSERT_EQ(chdir(start.c_str()), 0);
}

TEST(HostPaths, DirectoryIsCreatedUnderTheRoot) {
  TempDir root("qbhost-");
  ScopedEnv env("QUIBBLETON_HOST_ROOT", root.path().c_str());
  EXPECT_EQ(HostDirectory("/mnt/sd"), root / "mnt/sd/");
  EXPECT_TRUE(std::filesystem::is_directory(root / "mnt/sd"));
  EXPECT_EQ(HostDirectory("/mnt/sd/"), root / "mnt/sd/");  // an existing folder is fine
}

// The root "/", the console's: every path is itself, and no folder is made (the memory card's is
// where the system mounts it).
TEST(HostPaths, TheMachinesOwnRootMapsPathsToThemselvesAndMakesNoFolder) {
  TempDir dir("qbown-");
  ScopedEnv env("QUIBBLETON_HOST_ROOT", "/");
  EXPECT_EQ(HostRoot(), "/");
  EXPECT_EQ(HostPath("/mnt/sd/"), "/mnt/sd/");
  EXPECT_EQ(HostDirectory((dir / "card").c_str()), dir / "card/");
  EXPECT_FALSE(std::filesystem::exists(dir / "card"));
}

}  // namespace

}  // namespace host_paths_test
