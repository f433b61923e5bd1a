// The end of the program replaces the process with the console's menu program, so no at-exit
// handler runs: what the storage holds must be written before that.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/storage/storage_test_util.h"
#include "tests/test_support/program_launch.h"

namespace storage_end_test {

namespace {

using namespace storage_test;

TEST(StorageAtTheEnd, WrittenBackBeforeTheMenuProgramStarts) {
  TempDir dir;
  // The program looks for the menu beside itself, so the probe runs from a copy in the folder.
  std::filesystem::copy_file(END_PROBE_PATH, dir / "probe");
  std::filesystem::permissions(dir / "probe", std::filesystem::perms::owner_all);
  WriteFile(dir / "gp2xmenu.pge", "#!/bin/sh\necho started > menu-started\n");
  std::filesystem::permissions(dir / "gp2xmenu.pge", std::filesystem::perms::owner_all);
  WriteFile(dir / "settings.ini", "[video]\nmode=1\n");
  WriteFile(dir / "lines.txt", "first\n");

  const std::string cmd =
      test_support::ShellCommand(dir / "probe", {dir.path()}) + " > '" + (dir / "out.txt") + "'";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(Exists(dir / "menu-started")) << ReadFile(dir / "out.txt");

  EXPECT_EQ(ReadFile(dir / "settings.ini"), "[video]\r\nmode=2\r\n");
  EXPECT_EQ(ReadFile(dir / "lines.txt"), "first\r\nhello\r\n");
  EXPECT_EQ(ReadFile(dir / "chan.bin"), std::string("\x70\x11\x01\x00", 4));
}

// An end inside a load (a runtime error's end sequence, or an exit) writes back as a fresh reading
// of the folder finds it: the INI document of settings.ini goes to the SETTINGS.INI made after the
// load had read the folder, not beside it.
TEST(StorageAtTheEnd, WrittenBackAsTheFoldersAreWhenALoadIsCutShort) {
  for (const char* how : {"end", "exit"}) {
    SCOPED_TRACE(how);
    TempDir dir;
    std::filesystem::copy_file(END_PROBE_PATH, dir / "probe");
    std::filesystem::permissions(dir / "probe", std::filesystem::perms::owner_all);
    const std::string cmd = test_support::ShellCommand(dir / "probe", {dir.path(), how}) + " > '" +
                            (dir / "out.txt") + "'";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(dir / "out.txt");
    EXPECT_EQ(ReadFile(dir / "SETTINGS.INI"), "[video]\r\nmode=2\r\n");
    EXPECT_FALSE(Exists(dir / "settings.ini")) << "written beside the file a fresh reading finds";
  }
}

}  // namespace

}  // namespace storage_end_test
