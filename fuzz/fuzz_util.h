// A scratch folder for fuzz targets that need files, made once per process.
//
// libFuzzer ends a run on a timeout, an out-of-memory or a crash through _Exit or a signal, where
// no at-exit function runs. So each folder is held by a lock on it, which goes with its process
// however the process ends, and making a folder first removes the folders beside it that no
// process holds any more. scripts/fuzz.sh also makes one parent for a whole run (QB_FUZZ_SCRATCH)
// and removes it at the end.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// The file system types of memory: compared as the 32-bit words they are, since the type field is
// a signed word of the platform's width (int on 32-bit ARM) and the magic numbers are unsigned.
inline bool IsMemoryFsType(long long type) {
  const uint32_t t = static_cast<uint32_t>(type);
  return t == static_cast<uint32_t>(TMPFS_MAGIC) || t == static_cast<uint32_t>(RAMFS_MAGIC);
}

// Where the scratch folder goes: the folder QB_FUZZ_SCRATCH names when there is one, else
// `memoryFs` when it is a writable memory file system, else the system's temporary folder. A target
// writes its input to a file on every run, and on a disk that write, not the code under test, sets
// the pace.
inline std::filesystem::path FuzzScratchParent(const char* memoryFs = "/dev/shm") {
  const char* given = std::getenv("QB_FUZZ_SCRATCH");
  std::error_code ignored;
  if (given != nullptr && *given != '\0' && std::filesystem::is_directory(given, ignored)) {
    return given;
  }
  struct statfs fs;
  if (statfs(memoryFs, &fs) == 0 && IsMemoryFsType(fs.f_type) &&
      access(memoryFs, W_OK | X_OK) == 0) {
    return memoryFs;
  }
  return std::filesystem::temp_directory_path();
}

// The scratch folders' names; folders of the older unheld kind ("qbfuzz-XXXXXX") are left alone,
// since nothing tells a live one from one left behind.
constexpr char kFuzzScratchPrefix[] = "qbfuzz-held-";

// Opens a folder and locks it: the descriptor, or -1 when the folder is gone or another process
// holds it.
inline int LockFuzzScratch(const std::string& path, bool wait) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Makes a held scratch folder in `parent`, first removing the scratch folders there that no
// process holds: its path, or "" when none could be made. The folder stays held for as long as the
// process lives.
inline std::string MakeFuzzScratch(const std::filesystem::path& parent) {
  // Making and sweeping take turns through a lock on the parent: a sweep never sees a folder
  // between its making and its holding.
  const int parentLock = LockFuzzScratch(parent.string(), true);
  std::vector<std::string> left;
  if (DIR* d = opendir(parent.c_str())) {
    while (const dirent* e = readdir(d)) {
      if (std::strncmp(e->d_name, kFuzzScratchPrefix, sizeof kFuzzScratchPrefix - 1) == 0)
        left.push_back((parent / e->d_name).string());
    }
    closedir(d);
  }
  for (const std::string& path : left) {
    const int fd = LockFuzzScratch(path, false);
    if (fd < 0) continue;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    close(fd);
  }
  std::string made = (parent / (std::string(kFuzzScratchPrefix) + "XXXXXX")).string();
  if (mkdtemp(made.data()) == nullptr || LockFuzzScratch(made, false) < 0) made.clear();
  if (parentLock >= 0) close(parentLock);
  return made;
}

inline const std::string& FuzzScratchDir() {
  // Never destroyed: the at-exit removal below still needs it.
  static const std::string* dir = [] {
    std::string made = MakeFuzzScratch(FuzzScratchParent());
    if (made.empty()) made = MakeFuzzScratch(std::filesystem::temp_directory_path());
    if (made.empty()) std::abort();
    auto* kept = new std::string(made);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(FuzzScratchDir(), ignored);
    });
    return kept;
  }();
  return *dir;
}

inline void FuzzWriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}
