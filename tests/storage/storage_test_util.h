// Helpers shared by the storage tests: a temporary folder that cleans up after itself, whole-file
// reads and writes, the working directory restored after a test changed it, byte and text literals,
// and a packed media container of one entry.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/engine_string.h"
#include "storage/media_container.h"
#include "tests/test_support/temp_files.h"
#include "tools/container_writer.h"

namespace storage_test {

class TempDir : public test_support::TempDir {
 public:
  TempDir() : test_support::TempDir("qbstore-") {}
};

using test_support::Bytes;
using test_support::ReadFile;
using test_support::WriteFile;

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Changes into a folder for the length of a scope.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedChdir() {
    std::error_code ignored;
    std::filesystem::current_path(old_, ignored);
  }

 private:
  std::filesystem::path old_;
};

inline EngineString Text(const std::string& s) { return EngineString::FromText(s.c_str()); }

// Writes a container holding `data` under `name` as "Media.tkb" in `dir` and makes it the primary
// container. Tests using it link container_writer.
inline testing::AssertionResult UseOneEntryContainer(const TempDir& dir, const std::string& name,
                                                     const std::string& data) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!BuildContainer({ContainerEntry{name, std::vector<uint8_t>(data.begin(), data.end())}}, false,
                      &bytes, &error)) {
    return testing::AssertionFailure() << error;
  }
  WriteFile(dir / "Media.tkb", std::string(bytes.begin(), bytes.end()));
  SetPackContainers(Text(dir / "Media.tkb"), EngineString());
  return testing::AssertionSuccess();
}

}  // namespace storage_test
