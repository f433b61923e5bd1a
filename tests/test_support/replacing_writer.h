// The rules every writer that replaces a file whole keeps (platform/file_replace.h), checked on one
// writer at a time: a pipe under the name, the permission bits of the file replaced and of a new
// one, a name of 250 characters, paths just short of PATH_MAX, a folder under another letter case,
// a shared sticky folder, and a folder where no temporary file can be made.
//
// A writer is a function that writes its own bytes to a path and says whether it succeeded; what
// it writes to a fresh name is what every case that succeeds must leave.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/runtime/child_process.h"
#include "tests/test_support/file_size_limit.h"
#include "tests/test_support/temp_files.h"

namespace test_support {

using ReplacingWrite = std::function<bool(const std::string& path)>;

namespace replacing_writer {

inline std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline struct stat Status(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// Whether the file holds `bytes`; when not, says how it differs in size rather than printing both.
inline testing::AssertionResult Holds(const std::string& path, const std::string& bytes) {
  const std::string found = ReadFile(path);
  if (found == bytes) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << path << " holds " << found.size() << " bytes, not the " << bytes.size() << " expected";
}

// The path of `name` in folders made under `base`, `length` characters long in all.
inline std::string DeepPath(const std::string& base, size_t length, const std::string& name) {
  std::string folder = base;
  for (size_t left = length - folder.size() - 1 - name.size(); left > 0;) {
    size_t part = std::min<size_t>(left, 201);  // '/' and up to 200 characters
    if (left - part == 1) --part;               // no part of '/' alone
    folder += "/" + std::string(part - 1, 'd');
    std::filesystem::create_directory(folder);
    left -= part;
  }
  return folder + "/" + name;
}

// What `write` leaves under a fresh name.
inline std::string FreshBytes(const ReplacingWrite& write) {
  TempDir dir;
  const std::string path = dir / "fresh.bin";
  if (!write(path)) return "";
  return ReadFile(path);
}

}  // namespace replacing_writer

// Every case but the sticky folder's, each in a folder of its own.
inline void ExpectReplacementRules(const ReplacingWrite& write) {
  using namespace replacing_writer;
  const std::string bytes = FreshBytes(write);
  ASSERT_FALSE(bytes.empty()) << "the writer cannot write a fresh file";
  {
    SCOPED_TRACE("a pipe under the name is neither opened nor replaced");
    TempDir dir;
    const std::string fifo = dir / "pipe.bin";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const ChildResult r = RunInChild([&] {
      alarm(20);  // a writer that waits on the pipe dies here instead of hanging the suite
      const bool written = write(fifo);
      std::printf("[written %d]\n", written ? 1 : 0);
    });
    EXPECT_EQ(r.signal, 0) << "the writer waited on the pipe";
    EXPECT_NE(r.out.find("[written 0]"), std::string::npos) << r.out;
    EXPECT_TRUE(S_ISFIFO(Status(fifo).st_mode)) << "the pipe was replaced";
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"pipe.bin"});
  }
  {
    SCOPED_TRACE("the file replaced keeps its permission bits");
    ScopedUmask mask(022);
    TempDir dir;
    const std::string path = dir / "private.bin";
    WriteFile(path, "old");
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    EXPECT_TRUE(write(path));
    EXPECT_TRUE(Holds(path, bytes));
    EXPECT_EQ(Status(path).st_mode & 07777, 0600u);
  }
  {
    SCOPED_TRACE("a new file gets 0666 under the umask");
    ScopedUmask mask(027);
    TempDir dir;
    const std::string path = dir / "new.bin";
    EXPECT_TRUE(write(path));
    EXPECT_TRUE(Holds(path, bytes));
    EXPECT_EQ(Status(path).st_mode & 07777, 0640u);
  }
  {
    SCOPED_TRACE("a name of 250 characters, which leaves no room for a temporary suffix");
    TempDir dir;
    const std::string name = std::string(246, 'n') + ".bin";
    WriteFile(dir / name, "old");
    EXPECT_TRUE(write(dir / name));
    EXPECT_TRUE(Holds(dir / name, bytes));
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{name});
  }
  {
    SCOPED_TRACE(
        "paths of 4089 and 4095 characters, where a temporary name beside the file passes "
        "PATH_MAX");
    TempDir dir;
    for (const size_t length : {4089u, 4095u}) {
      const std::string path = DeepPath(dir.path(), length, "old.bin");
      ASSERT_EQ(path.size(), length);
      WriteFile(path, "old");
      EXPECT_TRUE(write(path)) << length;
      EXPECT_TRUE(Holds(path, bytes));
      const std::string folder = path.substr(0, path.rfind('/'));
      EXPECT_EQ(Listing(folder), std::vector<std::string>{"old.bin"});
    }
  }
  {
    SCOPED_TRACE("a folder under another letter case stays, and the name itself is written");
    TempDir dir;
    std::filesystem::create_directory(dir / "DATA.BIN");
    EXPECT_TRUE(write(dir / "data.bin"));
    EXPECT_TRUE(Holds(dir / "data.bin", bytes));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "DATA.BIN"));
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"DATA.BIN", "data.bin"}));
  }
}

// A shared folder with the sticky bit (mode 1777) holding a writable file of another user: the
// writer, a third user, may not rename over it, and rewrites it in place. Needs root to hand the
// file and the writer to other users.
inline void ExpectStickyFolderFallback(const ReplacingWrite& write) {
  using namespace replacing_writer;
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a file and the writer to other users";
  constexpr uid_t kOwner = 4242;    // the file's owner
  constexpr uid_t kWriter = 65534;  // nobody
  const std::string bytes = FreshBytes(write);
  ASSERT_FALSE(bytes.empty()) << "the writer cannot write a fresh file";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string shared = dir / "shared";
  std::filesystem::create_directory(shared);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string path = shared + "/theirs.bin";
  WriteFile(path, std::string(bytes.size() + 100, 'o'));  // longer: the rewrite must cut it
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  ASSERT_EQ(chown(path.c_str(), kOwner, kOwner), 0);
  const ChildResult r = RunInChild([&] {
    alarm(20);
    if (setgid(kWriter) != 0 || setuid(kWriter) != 0) std::puts("[still root]");
    const bool written = write(path);
    std::printf("[written %d]\n", written ? 1 : 0);
  });
  EXPECT_EQ(r.out.find("[still root]"), std::string::npos);
  EXPECT_NE(r.out.find("[written 1]"), std::string::npos) << r.out;
  EXPECT_TRUE(Holds(path, bytes));
  EXPECT_EQ(Status(path).st_uid, kOwner) << "the file was replaced, not rewritten";
  EXPECT_EQ(Listing(shared), std::vector<std::string>{"theirs.bin"});
}

// A folder that allows no new file (mode 0555) holding a file the writer may write, where only an
// in-place rewrite could save: a writer that promises to leave the old file as it was on any
// failure refuses to begin there, so each write given here fails and the file keeps its bytes. As
// root the writer runs as another user, since root may make files in any folder.
inline void ExpectNoRewriteInPlace(
    const std::vector<std::pair<const char*, ReplacingWrite>>& writes) {
  using namespace replacing_writer;
  constexpr uid_t kWriter = 65534;  // nobody
  const std::string old = "old bytes, which no failed write may cost";
  for (const auto& entry : writes) {
    // No structured binding here: the lambda below captures it, which the names check's parser
    // (clang 14) refuses.
    const ReplacingWrite& write = entry.second;
    SCOPED_TRACE(entry.first);
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string folder = dir / "locked";
    std::filesystem::create_directory(folder);
    const std::string path = folder + "/kept.bin";
    WriteFile(path, old);
    if (geteuid() == 0) {
      ASSERT_EQ(chown(path.c_str(), kWriter, kWriter), 0);
    }
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    const ChildResult r = RunInChild([&] {
      alarm(20);
      if (geteuid() == 0 && (setgid(kWriter) != 0 || setuid(kWriter) != 0))
        std::puts("[still root]");
      const bool written = write(path);
      std::printf("[written %d]\n", written ? 1 : 0);
    });
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(r.out.find("[still root]"), std::string::npos);
    EXPECT_NE(r.out.find("[written 0]"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_EQ(Listing(folder), std::vector<std::string>{"kept.bin"});
  }
}

// A folder that allows no new file (mode 0555) holding a file the writer may write, where the save
// rewrites the file in place, under a file-size limit (RLIMIT_FSIZE) that stops it at one point
// after another, with the old file shorter and longer than the new one: each save the limit stops
// fails and leaves every old byte as it was; one the limit lets through leaves the new bytes. As
// root the writer runs as another user, since root may make files in any folder.
inline void ExpectRewriteInPlaceStoppedByALimitKeepsTheOldFile(const ReplacingWrite& write) {
  using namespace replacing_writer;
  constexpr uid_t kWriter = 65534;  // nobody
  const std::string bytes = FreshBytes(write);
  ASSERT_FALSE(bytes.empty()) << "the writer cannot write a fresh file";
  const size_t size = bytes.size();
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string folder = dir / "locked";
  std::filesystem::create_directory(folder);
  const std::string path = folder + "/kept.bin";
  for (const size_t oldSize : {size / 2, size + 100}) {
    SCOPED_TRACE("old file of " + std::to_string(oldSize) + " bytes, new one of " +
                 std::to_string(size));
    std::string old(oldSize, 'o');
    for (size_t i = 0; i < oldSize; i += 61) old[i] = static_cast<char>('a' + i % 26);
    std::vector<size_t> limits = {oldSize - 1, oldSize, oldSize + 1, size - 1, size};
    for (size_t i = 0; i < 16; ++i) limits.push_back(size * i / 16);
    WriteFile(path, old);
    if (geteuid() == 0) {
      ASSERT_EQ(chown(path.c_str(), kWriter, kWriter), 0);
    }
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    // One child tries every limit, putting the old file back before each (it may rewrite its
    // file, not make one): a line for each, "limit written kept renewed files".
    const ChildResult r = RunInChild([&] {
      alarm(60);
      if (geteuid() == 0 && (setgid(kWriter) != 0 || setuid(kWriter) != 0))
        std::puts("[still root]");
      for (const size_t limit : limits) {
        WriteFile(path, old);
        bool written = false;
        {
          ScopedFileSizeLimit limited(limit);
          if (!limited.ok()) std::puts("[no limit]");
          written = write(path);
        }
        const std::string found = ReadFile(path);
        std::printf("%zu %d %d %d %zu\n", limit, written ? 1 : 0, found == old ? 1 : 0,
                    found == bytes ? 1 : 0, Listing(folder).size());
      }
    });
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(r.signal, 0) << r.out;
    EXPECT_EQ(r.out.find("[still root]"), std::string::npos);
    EXPECT_EQ(r.out.find("[no limit]"), std::string::npos);
    std::istringstream lines(r.out);
    for (const size_t limit : limits) {
      size_t seen = 0;
      int written = -1, kept = -1, renewed = -1;
      size_t files = 0;
      lines >> seen >> written >> kept >> renewed >> files;
      ASSERT_TRUE(lines) << r.out;
      ASSERT_EQ(seen, limit);
      const bool fits = limit >= size;
      EXPECT_EQ(written, fits ? 1 : 0) << "limit " << limit;
      EXPECT_EQ(fits ? renewed : kept, 1)
          << "limit " << limit << (fits ? ": not the new bytes" : ": old bytes lost");
      EXPECT_EQ(files, 1u) << "limit " << limit;
    }
  }
}

}  // namespace test_support
