// Helpers shared by the 3D tests: a temporary folder, whole-file reads and writes, byte literals, the
// GL front end's list table made fresh, hand-made meshes, and the 3D device on an opened 2D device
// with the front end's triangles recorded.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fixgl/front_end.h"
#include "fixgl/front_end_state.h"
#include "graphics2d/graphics_device.h"
#include "scene3d/mesh.h"
#include "tests/fixgl/recording_rasterizer.h"
#include "tests/graphics2d/screen_fixture.h"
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
  return Bytes({static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF),
                static_cast<int>((v >> 16) & 0xFF), static_cast<int>(v >> 24)});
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

// The GL front end with its earlier lists freed and nothing to draw into: the mesh code compiles
// its lists into the front end's table, numbered from 0, where the tests read them.
struct FreshLists {
  FreshLists() { fixgl::Reset(nullptr, nullptr, 0, 0); }
  static int32_t Count() { return fixgl::State().lists.Count(); }
  static const fixgl::VertexList& List(int32_t n) { return fixgl::State().lists[n]; }
};

inline RenderVertex Vertex(float x, float y, float z, uint32_t colour = 0x00FFFFFFu, float u = 0,
                           float v = 0) {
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

// A mesh of `frames` frames, each one polygon of `corners` corners (a fan break, then the corners
// taking the vertices 0, 1, 2 in turn): every frame expands into 3 (corners - 2) triangle vertices.
// The text form shares the polygon between the frames, so a few bytes a frame are enough.
inline std::string FanMeshText(int corners, int frames) {
  std::string text = "QMDA 1 0 1 255 0 0 " + std::to_string(corners);
  for (int c = 0; c < corners; ++c) text += c % 3 == 0 ? " 0 0" : (c % 3 == 1 ? " 1 0" : " 2 0");
  text += " " + std::to_string(frames);
  for (int f = 0; f < frames; ++f) text += " 3 0 0 0 1 0 0 0 1 0";
  return text + "\n";
}
inline std::string FanMeshBinary(int corners, int frames) {
  std::string bytes =
      Bytes({0x17, 0xB3, 0xC6, 0x00, 0x52, 0xB8, 0x1E, 0x85, 0xEB, 0x51, 0xF0, 0x3F});
  bytes += U32(static_cast<uint32_t>(frames)) + U32(2) + U32(static_cast<uint32_t>(corners + 1));
  bytes += U32(FanBreak) + U32(0xFF);
  bytes += std::string(8 * static_cast<size_t>(corners + 1), '\0');
  std::string frame = U32(static_cast<uint32_t>(corners + 1)) + std::string(12, '\0') + F32(1) +
                      F32(1) + F32(1) + std::string(5, '\0');
  for (int c = 0; c < corners; ++c)
    frame += Bytes({c % 3 == 1 ? 1 : 0, c % 3 == 2 ? 1 : 0, 0, 0, 1});
  bytes.reserve(bytes.size() + frame.size() * static_cast<size_t>(frames));
  for (int f = 0; f < frames; ++f) bytes += frame;
  return bytes;
}

// A mesh of `frames` frames without a vertex, in the text or the binary form.
inline std::string EmptyFramesMesh(int frames, bool binary) {
  if (!binary) {
    std::string text = "QMDA 1 0 0 " + std::to_string(frames);
    for (int f = 0; f < frames; ++f) text += " 0";
    return text + "\n";
  }
  std::string bytes =
      Bytes({0x17, 0xB3, 0xC6, 0x00, 0x52, 0xB8, 0x1E, 0x85, 0xEB, 0x51, 0xF0, 0x3F});
  bytes += U32(static_cast<uint32_t>(frames)) + U32(0) + U32(0);
  for (int f = 0; f < frames; ++f) bytes += std::string(28, '\0');
  return bytes;
}

}  // namespace scene3d_test

#include "scene3d/commands3d.h"
#include "scene3d/device3d.h"

namespace scene3d_test {

// The 3D device made with the 2D device, the 2D device opened on a fresh console stand-in as
// engine start-up opens it; both are Device3D and GraphicsDevice while the test runs. The GL front
// end draws into the console screen.
class SceneFixture : public screen_test::ScreenFixture {
 protected:
  void OpenScreen() override {
    screen = new OpenGLRainbows();
    GraphicsDevice = screen;
    screen->OpenScreen(0, 320, 240, 0, 60, 0, 1);
    device = new Rainbows3D(screen);
    Device3D = device;
    Rainbows3D::CurrentBuildObject = -1;
    InitTextureSelection();
    RememberedCullMode = 0;
  }
  void CloseScreen() override {
    Device3D = nullptr;
    delete device;
    GraphicsDevice = nullptr;
    delete screen;
  }
  // Sprite slot n holding a w x h picture of distinct opaque pixels.
  void PutSprite(int32_t n, int32_t w, int32_t h) {
    screen->FreeSprite(n);
    screen_test::MakeNumbered(screen->sprites[n], w, h);
  }
  const uint16_t* SpritePixels(int32_t n) const { return screen->sprites[n].pixels; }

  OpenGLRainbows* screen = nullptr;
  Rainbows3D* device = nullptr;
};

// One triangle as the front end handed it to the rasterizer: its corners (screen x, y, window
// depth, w) and the texture bound while it was drawn.
struct DrawnTriangle {
  std::vector<std::array<int32_t, 4>> corners;
  const uint16_t* texture;
  bool operator==(const DrawnTriangle&) const = default;
};

// The scene fixture with the front end's triangles going to a recording rasterizer instead of the
// screen.
class DeviceFixture : public SceneFixture {
 protected:
  void SetUp() override {
    SceneFixture::SetUp();
    fixgl::FrontEndState& s = fixgl::State();
    saved_ = s.geometry.rasterizer;
    s.geometry.rasterizer = &recorder_;
    recorder_.batchOwner = &s.geometry;
  }
  void TearDown() override {
    fixgl::State().geometry.rasterizer = saved_;
    SceneFixture::TearDown();
  }

  // The triangles drawn since the last call.
  std::vector<DrawnTriangle> TakeDrawn() {
    std::vector<DrawnTriangle> out;
    out.swap(recorder_.triangles);
    return out;
  }
  // What the front end draws for vertex list `list` under the model matrix `model`, replayed here
  // by hand as the reference for a draw of the device: the camera's model view, times the model,
  // the list, and the model view back as it was.
  std::vector<DrawnTriangle> Reference(int32_t list, const float* model) {
    TakeDrawn();
    fixgl::PushMatrix();
    fixgl::MultMatrix(model);
    fixgl::CallLists(list, 1);
    fixgl::PopMatrix();
    return TakeDrawn();
  }
  // The front end's current model-view entry, its index first.
  static std::vector<int32_t> ModelView() {
    const fixgl::FrontEndState& s = fixgl::State();
    std::vector<int32_t> m = {s.modelViewIndex};
    m.insert(m.end(), s.modelViewStack[s.modelViewIndex], s.modelViewStack[s.modelViewIndex] + 16);
    return m;
  }
  static std::vector<int32_t> Projection() {
    const fixgl::FrontEndState& s = fixgl::State();
    return std::vector<int32_t>(s.projection, s.projection + 16);
  }
  // The projection fixgl::Perspective makes of these values; the front end's own is left as it was.
  static std::vector<int32_t> PerspectiveOf(float fov, float aspect, float zNear, float zFar) {
    const std::vector<int32_t> before = Projection();
    fixgl::Perspective(fov, aspect, zNear, zFar);
    const std::vector<int32_t> made = Projection();
    std::copy(before.begin(), before.end(), fixgl::State().projection);
    return made;
  }
  // The model view fixgl::LookAt makes of these values; the front end's own is left as it was.
  static std::vector<int32_t> LookAtOf(float ex, float ey, float ez, float tx, float ty, float tz,
                                       float ux, float uy, float uz) {
    const std::vector<int32_t> before = ModelView();
    fixgl::LookAt(ex, ey, ez, tx, ty, tz, ux, uy, uz);
    const std::vector<int32_t> made = ModelView();
    std::copy(before.begin() + 1, before.end(),
              fixgl::State().modelViewStack[fixgl::State().modelViewIndex]);
    return made;
  }
  // The geometry stage's culling: 0 none, 1 counter-clockwise (GL 0x405), 2 clockwise (GL 0x404).
  static int32_t CullMode() { return fixgl::State().geometry.cullMode; }
  static const uint16_t* BoundTexture() { return fixgl::State().texture.pixels; }

 private:
  // Keeps each triangle with the texture bound when it arrived.
  class Recorder : public fixgl_test::RecordingRasterizer {
   public:
    void DrawTriangle(const swr::RasterVertex& a, const swr::RasterVertex& b,
                      const swr::RasterVertex& c) override {
      DrawnTriangle t{{}, fixgl::State().texture.pixels};
      for (const swr::RasterVertex* v : {&a, &b, &c}) t.corners.push_back({v->x, v->y, v->z, v->w});
      triangles.push_back(std::move(t));
    }
    std::vector<DrawnTriangle> triangles;
  };
  Recorder recorder_;
  swr::IRasterizer* saved_ = nullptr;
};

}  // namespace scene3d_test
