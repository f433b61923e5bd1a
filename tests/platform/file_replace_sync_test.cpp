// The syncs and writes of a file replacement, seen through link-time stand-ins for fsync, renameat,
// pwrite and posix_fallocate that log each call and pass it on: the new file's bytes reach the
// medium before it takes the old name, and the folder after; a file rewritten in place gets its
// bytes beyond the old length first, then room for the rest, then the rest. The stand-ins can also
// refuse the rename, refuse making a new file, and run a file out of disk, for the rewrites in place
// where the file cannot be renamed over or no temporary file can be made. A program of its own,
// since the stand-ins replace the calls for all its code.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_replace.h"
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

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  calls.push_back("rename " + PathOf(fromFolder) + "/" + from + " " + PathOf(toFolder) + "/" + to);
  if (renameRefused) {
    errno = EPERM;
    return -1;
  }
  static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
  return next(fromFolder, from, toFolder, to);
}

// With 64-bit file offsets asked for (the 32-bit builds) the headers give these calls the names
// ending in 64, so those are the calls defined here, and the ones to pass on to: a 32-bit system's
// others take 32-bit offsets.
#if _FILE_OFFSET_BITS == 64
constexpr char kOpenat[] = "openat64";
constexpr char kPwrite[] = "pwrite64";
constexpr char kPosixFallocate[] = "posix_fallocate64";
#else
constexpr char kOpenat[] = "openat";
constexpr char kPwrite[] = "pwrite";
constexpr char kPosixFallocate[] = "posix_fallocate";
#endif

// A folder that allows no new file, when asked for: every create is refused.
bool creationRefused = false;

extern "C" int openat(int folder, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
    if (creationRefused) {
      errno = EACCES;
      return -1;
    }
  }
  static const auto next = Next<int (*)(int, const char*, int, ...)>(kOpenat);
  return next(folder, path, flags, mode);
}

// A disk that can hold no more than `fullFileRoom` bytes of `fullFile`, when that is not 0: a write
// beyond them writes what fits, as a full disk does, and fails once nothing does. With
// `noFreeBlock`, not even room for the holes of a sparse `fullFile` can be had.
std::string fullFile;
off_t fullFileRoom = 0;
bool noFreeBlock = false;

extern "C" ssize_t pwrite(int fd, const void* bytes, size_t n, off_t offset) {
  static const auto next = Next<ssize_t (*)(int, const void*, size_t, off_t)>(kPwrite);
  const std::string path = PathOf(fd);
  calls.push_back("write " + path + " " + std::to_string(offset) + " " + std::to_string(n));
  if (fullFileRoom > 0 && path == fullFile && offset + static_cast<off_t>(n) > fullFileRoom) {
    if (offset >= fullFileRoom) {
      errno = ENOSPC;
      return -1;
    }
    n = static_cast<size_t>(fullFileRoom - offset);
  }
  return next(fd, bytes, n, offset);
}

extern "C" int posix_fallocate(int fd, off_t offset, off_t length) {
  static const auto next = Next<int (*)(int, off_t, off_t)>(kPosixFallocate);
  const std::string path = PathOf(fd);
  calls.push_back("room " + path + " " + std::to_string(offset) + " " + std::to_string(length));
  if (noFreeBlock && path == fullFile) return ENOSPC;
  return next(fd, offset, length);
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
// of the old bytes changed, as does a disk without a block for the holes of a sparse old file.
TEST(FileReplacementSyncs, ARefusedRenameCopiesOverTheOldFileOnlyWhereItFits) {
  const std::string old = "the old file's contents";
  const struct {
    const char* what;
    std::string written;
    bool freeBlock;
    bool committed;
  } cases[] = {
      {"shorter", "new", true, true},
      {"longer, on a disk without room for more", "a new file, longer than the old one", true,
       false},
      {"shorter, over a sparse file on a disk without a free block", "new", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "theirs.bin";
    WriteFile(path, old);
    renameRefused = true;
    fullFile = path;
    fullFileRoom = static_cast<off_t>(old.size());
    noFreeBlock = !c.freeBlock;
    FileReplacement r;
    std::FILE* f = r.Begin(path.c_str());
    const bool committed = f != nullptr && std::fputs(c.written.c_str(), f) >= 0 && r.Commit();
    const int error = errno;
    renameRefused = false;
    fullFile.clear();
    noFreeBlock = false;
    EXPECT_EQ(committed, c.committed);
    EXPECT_EQ(error, c.committed ? 0 : ENOSPC);
    EXPECT_EQ(ReadFile(path), c.committed ? c.written : old);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1)
        << "the temporary file stayed";
  }
}

// Where the writer may make no file, a writer that can give its bytes twice rewrites the old file
// in place: the bytes beyond its old length first, then room for the others, then those, and the
// file itself is synced. A full disk, or one without a block for the holes of a sparse file, stops
// the rewrite before an old byte changes.
TEST(FileReplacementSyncs, AFileRewrittenInPlaceChangesNoOldByteBeforeItHasRoom) {
  const std::string old = "the old file's contents";  // 23 bytes
  const struct {
    const char* what;
    std::string written;
    off_t room;  // bytes of the file the disk can hold; 0 for any number
    bool freeBlock;
  } cases[] = {
      {"longer", "a new file, longer than the old one", 0, true},
      {"shorter", "new", 0, true},
      {"longer, on a disk without room for more", "a new file, longer than the old one", 23, true},
      {"shorter, over a sparse file on a disk without a free block", "new", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "settings.ini";
    WriteFile(path, old);
    creationRefused = true;
    fullFile = c.room > 0 || !c.freeBlock ? path : "";
    fullFileRoom = c.room;
    noFreeBlock = !c.freeBlock;
    calls.clear();
    FileReplacement r;
    const bool committed = r.Replace(
        path.c_str(), [&c](std::FILE* f) { return std::fputs(c.written.c_str(), f) >= 0; });
    const int error = errno;
    const std::vector<std::string> seen = calls;
    creationRefused = false;
    fullFile.clear();
    noFreeBlock = false;
    const bool fits = c.room == 0 && c.freeBlock;
    EXPECT_EQ(committed, fits);
    EXPECT_EQ(error, fits ? 0 : ENOSPC);
    EXPECT_EQ(ReadFile(path), fits ? c.written : old);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
    // The order: writes at or past the old length, the room for the rest, writes below it, the sync.
    int stage = 0;
    for (const std::string& call : seen) {
      std::istringstream words(call);
      std::string kind, file;
      long offset = 0;
      words >> kind >> file >> offset;
      EXPECT_EQ(file, path) << call;
      int callStage = 3;
      if (kind == "write") callStage = offset >= static_cast<long>(old.size()) ? 0 : 2;
      if (kind == "room") callStage = 1;
      EXPECT_GE(callStage, stage) << ::testing::PrintToString(seen);
      stage = callStage;
    }
    if (fits) {
      EXPECT_EQ(seen.back(), "fsync " + path) << ::testing::PrintToString(seen);
    }
  }
}

}  // namespace
