// A scratch folder for fuzz targets that need files, made once per process and removed at exit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

inline const std::string& FuzzScratchDir() {
  // Never destroyed: the at-exit removal below still needs it.
  static const std::string* dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "qbfuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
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
