// A scratch folder for fuzz targets that need files, made once per process and removed at exit.
#pragma once

#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// The file system types of memory: compared as the 32-bit words they are, since the type field is
// a signed word of the platform's width (int on 32-bit ARM) and the magic numbers are unsigned.
inline bool IsMemoryFsType(long long type) {
  const uint32_t t = static_cast<uint32_t>(type);
  return t == static_cast<uint32_t>(TMPFS_MAGIC) || t == static_cast<uint32_t>(RAMFS_MAGIC);
}

// Where the scratch folder goes: `memoryFs` when it is a writable memory file system, else the
// system's temporary folder. A target writes its input to a file on every run, and on a disk that
// write, not the code under test, sets the pace.
inline std::filesystem::path FuzzScratchParent(const char* memoryFs = "/dev/shm") {
  struct statfs fs;
  if (statfs(memoryFs, &fs) == 0 && IsMemoryFsType(fs.f_type) &&
      access(memoryFs, W_OK | X_OK) == 0) {
    return memoryFs;
  }
  return std::filesystem::temp_directory_path();
}

inline const std::string& FuzzScratchDir() {
  // Never destroyed: the at-exit removal below still needs it.
  static const std::string* dir = [] {
    std::string pattern = (FuzzScratchParent() / "qbfuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      pattern = (std::filesystem::temp_directory_path() / "qbfuzz-XXXXXX").string();
      if (mkdtemp(pattern.data()) == nullptr) std::abort();
    }
    auto* made = new std::string(pattern);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(FuzzScratchDir(), ignored);
    });
    return made;
  }();
  return *dir;
}

inline void FuzzWriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}
