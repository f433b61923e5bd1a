// The syncs of a file replacement, seen through link-time stand-ins for fsync and rename that log
// each call and pass it on: the new file's bytes reach the medium before it takes the old name, and
// the folder after. The stand-ins can also refuse the rename and run a file out of disk, for the
// copy that replaces a file where it cannot be renamed over. A program of its own, since the
// stand-ins replace the calls for all its code.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_replace.h"
#include "tests/runtime/child_process.h"
#include "tests/test_support/temp_files.h"

namespace {

std::vector<std::string> calls;

std::string PathOf(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  calls.push_back("fsync " + PathOf(fd));
  static const auto next = Next<int (*)(int)>("fsync");
  return next(fd);
}

// A shared sticky folder's refusal to let the file be renamed over, when asked for.
bool renameRefused = false;

extern "C" int rename(const char* from, const char* to) {
  calls.push_back(std::string("rename ") + from + " " + to);
  if (renameRefused) {
    errno = EPERM;
    return -1;
  }
  static const auto next = Next<int (*)(const char*, const char*)>("rename");
  return next(from, to);
}

// A disk that can hold no more bytes of `fullFile` than it has, when one is named: a write beyond
// them writes what fits, as a full disk does, and fails once nothing does.
std::string fullFile;
off_t fullFileRoom = 0;

// With 64-bit file offsets the headers give pwrite the name pwrite64, so that is the call defined
// here, and the one to pass on to: a 32-bit system's pwrite takes a 32-bit offset.
#if _FILE_OFFSET_BITS == 64
constexpr char kPwrite[] = "pwrite64";
#else
constexpr char kPwrite[] = "pwrite";
#endif

extern "C" ssize_t pwrite(int fd, const void* bytes, size_t n, off_t offset) {
  static const auto next = Next<ssize_t (*)(int, const void*, size_t, off_t)>(kPwrite);
  if (!fullFile.empty() && PathOf(fd) == fullFile &&
      offset + static_cast<off_t>(n) > fullFileRoom) {
    if (offset >= fullFileRoom) {
      errno = ENOSPC;
      return -1;
    }
    n = static_cast<size_t>(fullFileRoom - offset);
  }
  return next(fd, bytes, n, offset);
}

namespace {

using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

// The calls made while `path` is replaced by "new".
std::vector<std::string> Replace(
    const std::string& path, bool* committed,
    FileReplacement::Durability durability = FileReplacement::Durability::kSynced) {
  calls.clear();
  FileReplacement r;
  std::FILE* f = r.Begin(path.c_str(), durability);
  *committed = f != nullptr && std::fputs("new", f) >= 0 && r.Commit();
  return calls;
}

TEST(FileReplacementSyncs, TheFileBeforeTheRenameAndTheFolderAfterIt) {
  TempDir dir;
  for (const bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "an old file replaced" : "a new file");
    const std::string path = dir / (existing ? "old.bin" : "new.bin");
    if (existing) WriteFile(path, "old contents");
    bool committed = false;
    const std::vector<std::string> seen = Replace(path, &committed);
    ASSERT_TRUE(committed);
    EXPECT_EQ(ReadFile(path), "new");
    ASSERT_EQ(seen.size(), 3u) << ::testing::PrintToString(seen);
    // The temporary file lies beside the target, named after it.
    const std::string prefix = "fsync " + path + ".";
    EXPECT_EQ(seen[0].rfind(prefix, 0), 0u) << seen[0];
    const std::string temporary = seen[0].substr(6);
    EXPECT_EQ(seen[1], "rename " + temporary + " " + path);
    EXPECT_EQ(seen[2], "fsync " + dir.path());
  }
}

TEST(FileReplacementSyncs, NoneWhenAskedForNone) {
  TempDir dir;
  const std::string path = dir / "frame.png";
  WriteFile(path, "old contents");
  bool committed = false;
  const std::vector<std::string> seen =
      Replace(path, &committed, FileReplacement::Durability::kUnsynced);
  ASSERT_TRUE(committed);
  EXPECT_EQ(ReadFile(path), "new");
  ASSERT_EQ(seen.size(), 1u) << ::testing::PrintToString(seen);
  EXPECT_EQ(seen[0].rfind("rename " + path + ".", 0), 0u) << seen[0];
}

// A file given up is neither synced nor renamed.
TEST(FileReplacementSyncs, NothingForAFileGivenUp) {
  TempDir dir;
  const std::string path = dir / "old.bin";
  WriteFile(path, "old contents");
  calls.clear();
  {
    FileReplacement r;
    ASSERT_NE(r.Begin(path.c_str()), nullptr);
    std::fputs("half", r.Stream());
  }
  EXPECT_TRUE(calls.empty()) << ::testing::PrintToString(calls);
  EXPECT_EQ(ReadFile(path), "old contents");
}

// A rename refused (a shared sticky folder) copies the finished file over the old one. One that
// grows the file copies its new end first: a disk without room for it fails the copy before any
// of the old bytes changed.
TEST(FileReplacementSyncs, ARefusedRenameCopiesOverTheOldFileOnlyWhereItFits) {
  const std::string old = "the old file's contents";
  const struct {
    const char* what;
    std::string written;
    bool committed;
  } cases[] = {
      {"shorter", "new", true},
      {"longer, on a disk without room for more", "a new file, longer than the old one", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "theirs.bin";
    WriteFile(path, old);
    renameRefused = true;
    fullFile = path;
    fullFileRoom = static_cast<off_t>(old.size());
    FileReplacement r;
    std::FILE* f = r.Begin(path.c_str());
    const bool committed = f != nullptr && std::fputs(c.written.c_str(), f) >= 0 && r.Commit();
    const int error = errno;
    renameRefused = false;
    fullFile.clear();
    EXPECT_EQ(committed, c.committed);
    EXPECT_EQ(error, c.committed ? 0 : ENOSPC);
    EXPECT_EQ(ReadFile(path), c.committed ? c.written : old);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1)
        << "the temporary file stayed";
  }
}

// Rewritten in place (a folder where the writer may make no file): the file itself is synced. Needs
// root, to run the writer as another user.
TEST(FileReplacementSyncs, AFileRewrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the writer as another user";
  constexpr uid_t kWriter = 65534;  // nobody
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string folder = dir / "locked";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string path = folder + "/settings.ini";
  WriteFile(path, "old contents");
  ASSERT_EQ(chown(path.c_str(), kWriter, kWriter), 0);
  const ChildResult r = RunInChild([&] {
    if (setgid(kWriter) != 0 || setuid(kWriter) != 0) std::puts("[still root]");
    bool committed = false;
    for (const std::string& call : Replace(path, &committed)) std::printf("%s\n", call.c_str());
    std::printf("[committed %d]\n", committed ? 1 : 0);
  });
  EXPECT_EQ(r.out, "fsync " + path + "\n[committed 1]\n");
  EXPECT_EQ(ReadFile(path), "new");
}

}  // namespace
