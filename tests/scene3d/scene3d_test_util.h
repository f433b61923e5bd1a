// Helpers shared by the 3D tests: a temporary folder, whole-file reads and writes, byte literals, a
// recorder standing in for the GL front end's list calls, and hand-made meshes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "scene3d/mesh.h"

namespace scene3d_test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qbscene-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    path_ = made != nullptr ? made : "";
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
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

inline std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int x : v) s.push_back(static_cast<char>(x));
  return s;
}

// Little-endian pieces for hand-made mesh files.
inline std::string U32(uint32_t v) {
  return Bytes({static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>((v >> 16) & 0xFF),
                static_cast<int>(v >> 24)});
}
inline std::string F32(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return U32(bits);
}

// Captures standard output written while it lives.
class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    file_ = std::tmpfile();
    saved_ = dup(fileno(stdout));
    dup2(fileno(file_), fileno(stdout));
  }
  ~StdoutCapture() { Restore(); }
  std::string Text() {
    Restore();
    std::string s;
    std::rewind(file_);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) s.append(buffer, n);
    return s;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    dup2(saved_, fileno(stdout));
    close(saved_);
    saved_ = -1;
  }
  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

// One list call as the mesh code made it.
struct ListCall {
  std::string what;  // "gen", "begin", "draw", "end"
  int32_t value = 0;  // n, list number, or vertex count
  int32_t colour = 0;
  std::vector<float> data;
};

// Binds MeshLists to a recorder for the length of a scope; list numbers start at 100.
class ListRecorder {
 public:
  ListRecorder() {
    saved_ = MeshLists;
    active_ = this;
    MeshLists.genLists = [](int32_t n) {
      active_->calls.push_back({"gen", n, 0, {}});
      const int32_t first = active_->next;
      active_->next += n;
      return first;
    };
    MeshLists.beginList = [](int32_t list) { active_->calls.push_back({"begin", list, 0, {}}); };
    MeshLists.drawArrays = [](int32_t mode, int32_t count, const float* data, int32_t, int32_t, int32_t,
                              int32_t colour, int32_t) {
      EXPECT_EQ(mode, 4);
      active_->calls.push_back({"draw", count, colour, std::vector<float>(data, data + count * 12)});
    };
    MeshLists.endList = [] { active_->calls.push_back({"end", 0, 0, {}}); };
  }
  ~ListRecorder() {
    MeshLists = saved_;
    active_ = nullptr;
  }
  std::vector<ListCall> calls;
  int32_t next = 100;

 private:
  MeshListCalls saved_;
  static inline ListRecorder* active_ = nullptr;
};

inline RenderVertex Vertex(float x, float y, float z, uint32_t colour = 0x00FFFFFFu, float u = 0, float v = 0) {
  RenderVertex r{};
  r.x = x, r.y = y, r.z = z, r.u = u, r.v = v;
  r.colorCode = colour;
  ColourChannels(colour, r.r, r.g, r.b);
  return r;
}

inline RenderVertex Break(uint32_t code) {
  RenderVertex r{};
  r.colorCode = code;
  r.r = r.g = r.b = 1.0f;
  return r;
}

// A one-frame mesh from source records, packed.
inline void MakeMesh(MeshObjectX& mesh, const std::vector<RenderVertex>& source) {
  mesh.Clear(true);
  mesh.frames.Append(MeshFrame());
  for (const RenderVertex& v : source) mesh.frames.items[0].source.Append(v);
  mesh.Rebuild();
}

}  // namespace scene3d_test
