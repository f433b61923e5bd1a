// Helpers the test folders share: a temporary folder that cleans up after itself, whole-file reads
// and writes, and binary fixtures spelled byte by byte.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <system_error>

namespace test_support {

// A fresh folder under the system's temporary directory named `prefix` plus six random characters,
// removed with everything in it when the object goes, also when a failed assertion ended the test.
// Its path is canonical, so that it compares equal with the paths a program resolves. A folder that
// cannot be made ends the test program: its files would otherwise land in the root folder.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "qb-test-") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror(("cannot make a temporary folder " + pattern).c_str());
      std::abort();
    }
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::canonical(pattern, error);
    path_ = error ? pattern : canonical.string();
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A binary fixture spelled byte by byte.
inline std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int x : v) s.push_back(static_cast<char>(x));
  return s;
}

}  // namespace test_support
