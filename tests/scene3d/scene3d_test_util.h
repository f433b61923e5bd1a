// Helpers shared by the 3D tests: a temporary folder, whole-file reads and writes, byte literals, a
// recorder standing in for the GL front end's list calls, and hand-made meshes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "scene3d/mesh.h"
#include "tests/test_support/temp_files.h"

namespace scene3d_test {

class TempDir : public test_support::TempDir {
 public:
  TempDir() : test_support::TempDir("qbscene-") {}
};

using test_support::Bytes;
using test_support::ReadFile;
using test_support::WriteFile;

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

#include "scene3d/commands3d.h"
#include "scene3d/device3d.h"

namespace scene3d_test {

// Binds SceneLinks (and MeshLists) to recorders for the length of a scope, and gives the test a
// fresh 3D device as Device3D. Every GL or 2D call is kept as one line of text.
class DeviceFixture : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = SceneLinks;
    active_ = this;
    SceneLinks = Scene3DLinks();
    SceneLinks.pushMatrix = [] { active_->Log("push"); };
    SceneLinks.popMatrix = [] { active_->Log("pop"); };
    SceneLinks.multMatrix = [](const float* m) {
      active_->lastMatrix.assign(m, m + 16);
      active_->Log("mult");
    };
    SceneLinks.callLists = [](int32_t first, int32_t count) {
      active_->Log("call " + std::to_string(first) + " " + std::to_string(count));
    };
    SceneLinks.lookAt = [](float ex, float ey, float ez, float tx, float ty, float tz, float ux, float uy, float uz) {
      active_->lookAt = {ex, ey, ez, tx, ty, tz, ux, uy, uz};
      active_->Log("lookat");
    };
    SceneLinks.perspective = [](float fov, float aspect, float n, float f) {
      active_->perspective = {fov, aspect, n, f};
      active_->Log("perspective");
    };
    SceneLinks.setDepthTest = [](int32_t on) { active_->Log("depth " + std::to_string(on)); };
    SceneLinks.cullFace = [](int32_t mode) { active_->Log("cull " + std::to_string(mode)); };
    SceneLinks.clipWindowSize = [](OpenGLRainbows*, int32_t& w, int32_t& h) {
      w = active_->clipWidth;
      h = active_->clipHeight;
    };
    SceneLinks.screenHeight = [](OpenGLRainbows*) { return 240; };
    SceneLinks.bindSpriteTexture = [](OpenGLRainbows*, int32_t n, int32_t b, int32_t mode) {
      active_->Log("bind " + std::to_string(n) + " " + std::to_string(b) + " " + std::to_string(mode));
    };
    SceneLinks.setClipWindow = [](OpenGLRainbows*, int32_t x, int32_t y, int32_t w, int32_t h) {
      active_->Log("clip " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                   std::to_string(h));
    };
    SceneLinks.spriteKeyColour = [](OpenGLRainbows*) { return 0x8000FFu; };
    SceneLinks.fillDepthBuffer = [] { active_->Log("cleardepth"); };
    SceneLinks.printText3D = [](OpenGLRainbows*, int32_t font, const char* text, float x, float y, float z,
                                float s) {
      active_->Log("text " + std::to_string(font) + " " + text + " " + std::to_string(x) + " " +
                   std::to_string(y) + " " + std::to_string(z) + " " + std::to_string(s));
    };
    SceneLinks.drawDebugAxes = [](OpenGLRainbows*, int16_t a, float b, float c, float d, float e) {
      active_->Log("axes " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " " +
                   std::to_string(d) + " " + std::to_string(e));
    };
    SceneLinks.readScenePicture = [](const char* path, uint32_t) {
      active_->Log(std::string("picture ") + path);
    };
    device = new Rainbows3D(nullptr);
    Device3D = device;
    Rainbows3D::CurrentBuildObject = -1;
    InitTextureSelection();
    RememberedCullMode = 0;
  }
  void TearDown() override {
    Device3D = nullptr;
    delete device;
    SceneLinks = saved_;
    active_ = nullptr;
  }
  void Log(const std::string& line) { calls.push_back(line); }
  // The calls logged since the last Take, and the log emptied.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(calls);
    return out;
  }

  ListRecorder lists;
  Rainbows3D* device = nullptr;
  std::vector<std::string> calls;
  std::vector<float> lastMatrix;
  std::vector<float> lookAt;
  std::vector<float> perspective;
  int32_t clipWidth = 320;
  int32_t clipHeight = 240;

 private:
  Scene3DLinks saved_;
  static inline DeviceFixture* active_ = nullptr;
};

}  // namespace scene3d_test
