/*
 * Tests the engine's file commands against a fresh temporary folder per test: a table for the
 * wildcard matcher, then existence and size checks, file copying, working-directory changes and
 * folder listings. Names are often given in another case than on disk, so each check also shows
 * that a lookup ignores case. Output the commands print is captured and compared where it is part
 * of the behaviour.
 */
#include "storage/file_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/storage/storage_test_util.h"
#include "tests/test_support/captured_output.h"

namespace file_commands_test {

namespace {

using namespace storage_test;
using test_support::StdoutOf;

// Matching ignores case; '?' takes exactly one character but not a dot, so "*.*" needs a dot; '*'
// may take nothing and must backtrack, as "a*b" against "abab" shows; an empty pattern matches
// only an empty name.
TEST(WildcardMatch, Table) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const std::vector<Case> cases = {
      {"a?c", "abc", true},
      {"a?c", "AbC", true},
      {"a?c", "a.c", false},
      {"*.*", "a.b", true},
      {"*.*", "ab", false},
      {"*.*", ".hidden", true},
      {"*x", "box", true},
      {"*x", "xbox", true},
      {"*x", "boxes", false},
      {"*.png", "A.PNG", true},
      {"*.png", "a.png.png", true},
      {"*.png", "a.pn", false},
      {"", "x", false},
      {"", "", true},
      {"**", "", true},
      {"*", ".", true},
      {"*", "anything", true},
      {"x*", "", false},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbYcZ", false},
      {"a*b", "abab", true},
      {"?", "", false},
      {"??", "a", false},
      {"f?o*", "FOOTBALL", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
  }
}

class FileCommands : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(FileCommands, ExistenceAndSize) {
  WriteFile(dir / "Data.bin", "12345");
  // Resized, not written: the 5000000-byte size must come from the file's metadata, not from
  // reading its contents.
  const std::string sparse = dir / "big.bin";
  WriteFile(sparse, "");
  std::filesystem::resize_file(sparse, 5000000);
  EXPECT_EQ(FileExists(Text(dir / "data.BIN")), 1.0);
  EXPECT_EQ(FileSizeOf(Text(dir / "data.BIN")), 5.0);
  EXPECT_EQ(FileSizeOf(Text(sparse)), 5000000.0);
  EXPECT_EQ(FileExists(Text(dir / "missing")), 0.0);
  EXPECT_EQ(FileSizeOf(Text(dir / "missing")), 0.0);
  // A folder is no file (on Linux it would open and measure huge).
  EXPECT_EQ(FileExists(Text(dir.path())), 0.0);
  EXPECT_EQ(FileSizeOf(Text(dir.path())), 0.0);
  EXPECT_TRUE(DirectoryExists(Text(dir.path())));
  EXPECT_FALSE(DirectoryExists(Text(dir / "Data.bin")));
  EXPECT_FALSE(DirectoryExists(Text(dir / "missing")));
  EraseFile(Text(dir / "Data.bin"));
  EXPECT_FALSE(Exists(dir / "Data.bin"));
}

TEST_F(FileCommands, DuplicateFile) {
  // Byte i holds i*31 cut to a char, so a copy that drops, repeats or shifts any block of the
  // 10000 bytes no longer compares equal.
  std::string threeChunks(10000, 0);
  for (size_t i = 0; i < threeChunks.size(); ++i) threeChunks[i] = static_cast<char>(i * 31);
  WriteFile(dir / "src.bin", threeChunks);
  WriteFile(dir / "empty.bin", "");
  WriteFile(dir / "dest.bin", "keep me");

  // A missing source leaves the destination untouched rather than emptied.
  DuplicateFile(Text(dir / "missing"), Text(dir / "dest.bin"));
  EXPECT_EQ(ReadFile(dir / "dest.bin"), "keep me");

  DuplicateFile(Text(dir / "SRC.BIN"), Text(dir / "copy.bin"));
  EXPECT_EQ(ReadFile(dir / "copy.bin"), threeChunks);
  DuplicateFile(Text(dir / "src.bin"), Text(dir / "dest.bin"));
  EXPECT_EQ(ReadFile(dir / "dest.bin"), threeChunks);
  // An empty source still replaces the destination, leaving an existing file of zero bytes.
  DuplicateFile(Text(dir / "empty.bin"), Text(dir / "dest.bin"));
  EXPECT_TRUE(Exists(dir / "dest.bin"));
  EXPECT_EQ(ReadFile(dir / "dest.bin"), "");

  // A destination folder that does not exist is reported on stdout with the full path; the call
  // itself does not fail the test.
  const std::string out =
      StdoutOf([&] { DuplicateFile(Text(dir / "src.bin"), Text(dir / "nowhere/copy.bin")); });
  EXPECT_NE(out.find("can't write to file: " + dir.path() + "/nowhere/copy.bin\n"),
            std::string::npos);
}

TEST_F(FileCommands, DuplicateFileNeverEmptiesItsSource) {
  WriteFile(dir / "SAVE.DAT", "the only copy");
  // The destination differs only in case: the open for writing would take SAVE.DAT itself.
  DuplicateFile(Text(dir / "SAVE.DAT"), Text(dir / "save.dat"));
  EXPECT_EQ(ReadFile(dir / "SAVE.DAT"), "the only copy");
  DuplicateFile(Text(dir / "save.dat"), Text(dir / "SAVE.DAT"));
  EXPECT_EQ(ReadFile(dir / "SAVE.DAT"), "the only copy");
  DuplicateFile(Text(dir / "SAVE.DAT"), Text(dir / "SAVE.DAT"));
  EXPECT_EQ(ReadFile(dir / "SAVE.DAT"), "the only copy");
  // A hard link is the same file under another name.
  std::filesystem::create_hard_link(dir / "SAVE.DAT", dir / "link.dat");
  DuplicateFile(Text(dir / "SAVE.DAT"), Text(dir / "link.dat"));
  EXPECT_EQ(ReadFile(dir / "SAVE.DAT"), "the only copy");
}

TEST_F(FileCommands, WorkingDirectory) {
  const std::string before = std::filesystem::current_path().string();
  ScopedChdir restore(before);
  // ChangeDirectory prints its call and its 0 or 1 result; on failure the working directory stays
  // where it was.
  EXPECT_EQ(StdoutOf([&] { EXPECT_EQ(ChangeDirectory(Text(dir / "missing")), 0.0); }),
            "chdir(\"" + dir.path() + "/missing\") = 0\n");
  EXPECT_EQ(std::filesystem::current_path().string(), before);

  // Deeper than the 260 bytes a fixed buffer would hold.
  std::string deep = dir.path();
  // Six components of 60 characters and a slash each add 366 bytes to the temporary path.
  for (int i = 0; i < 6; ++i) deep += "/" + std::string(60, static_cast<char>('a' + i));
  std::filesystem::create_directories(deep);
  EXPECT_EQ(StdoutOf([&] { EXPECT_EQ(ChangeDirectory(Text(deep)), 1.0); }),
            "chdir(\"" + deep + "\") = 1\n");
  const std::string real = std::filesystem::current_path().string();
  // The queried directory ends in a slash; for the root this gives "/" alone, not "//".
  EXPECT_EQ(std::string(QueryCurrentDirectory().Text()), real + "/");
  ASSERT_EQ(ChangeDirectory(Text("/")), 1.0);
  EXPECT_STREQ(QueryCurrentDirectory().Text(), "/");
}

// Copies the first size0 entries of the engine's string array into standard strings for
// comparison.
std::vector<std::string> Names(const StringArray& a) {
  std::vector<std::string> v;
  for (int32_t i = 0; i < a.size0; ++i) v.push_back(a.data[i].Text());
  return v;
}

TEST_F(FileCommands, ListDirectoryPutsFoldersFirst) {
  for (const char* f : {"A.PNG", "b.png", "c.txt"}) WriteFile(dir / f, "x");
  std::filesystem::create_directory(dir / "gfx");
  std::filesystem::create_directory_symlink(dir / "gfx",
                                            dir / "link.png");  // a folder by its status
  ScopedChdir here(dir.path());

  StringArray names;
  // The result packs two counts: matching files in the low part, folders times 65536. Here 2 files
  // and 4 folders (., .., gfx and the link) give 2 + 4*65536. Folders are listed whatever the
  // pattern and come first; order within each group is not fixed, hence the sets.
  EXPECT_EQ(ListDirectory(Text("*.png"), names), 2 + 4 * 65536.0);
  const std::vector<std::string> listed = Names(names);
  ASSERT_EQ(listed.size(), 6u);
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.begin() + 4),
            (std::set<std::string>{".", "..", "gfx", "link.png"}));
  EXPECT_EQ(std::set<std::string>(listed.begin() + 4, listed.end()),
            (std::set<std::string>{"A.PNG", "b.png"}));

  // An empty pattern matches no file, leaving only the 4 folders in the array.
  EXPECT_EQ(ListDirectory(EngineString(), names), 4 * 65536.0);
  EXPECT_EQ(names.size0, 4);
  EXPECT_EQ(ListDirectory(Text("*"), names), 3 + 4 * 65536.0);
}

}  // namespace

}  // namespace file_commands_test
