// The 3D scene's hot paths: loading a large binary mesh (the largest grid a mesh file may hold),
// building its render lists (the first build after a load, and a rebuild), refusing mesh files that
// describe far more than a load may make, and drawing a textured, depth-tested scene of a few thousand
// triangles per frame at 320 x 240 through the GL front end -- side by side with Mesa's llvmpipe
// (rasterizing in the calling thread) drawing the same triangles from a display list with the same
// projection, texture and depth test. Each figure is the median of several repetitions; the ratios
// follow.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "console/console_screen.h"
#include "fixgl/front_end.h"
#include "graphics2d/graphics_device.h"
#include "graphics2d/picture_files.h"
#include "platform/emulator.h"
#include "scene3d/commands3d.h"
#include "scene3d/device3d.h"
#include "scene3d/mesh.h"

#ifdef SCENE3D_BENCH_WITH_MESA
#include <GL/gl.h>

#include "mesa_gl.h"
#endif

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kTex = 64;
constexpr int kRepetitions = 7;
constexpr int kFrames = 20;

using Clock = std::chrono::steady_clock;

template <typename F>
double MedianSeconds(F&& f) {
  std::vector<double> t;
  for (int i = 0; i < kRepetitions; ++i) {
    const auto start = Clock::now();
    f();
    t.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// A wavy grid of `n` x `n` quads as strips, one strip per row: 2 n^2 triangles.
void BuildGrid(MeshObjectX& mesh, int n, float size) {
  mesh.Clear(true);
  mesh.frames.Append(MeshFrame());
  GrowVector<RenderVertex>& src = mesh.frames.items[0].source;
  for (int row = 0; row < n; ++row) {
    RenderVertex b{};
    b.colorCode = StripBreak;
    b.r = b.g = b.b = 1.0f;
    src.Append(b);
    for (int col = 0; col <= n; ++col) {
      for (int k = 0; k < 2; ++k) {
        RenderVertex v{};
        const float fx = static_cast<float>(col) / n, fy = static_cast<float>(row + 1 - k) / n;
        v.x = (fx - 0.5f) * size;
        v.y = (fy - 0.5f) * size;
        v.z = 0.3f * std::sin(fx * 9.0f) * std::cos(fy * 7.0f);
        v.u = fx * 4;
        v.v = -fy * 4;
        v.colorCode = 0x00FFFFFF - static_cast<uint32_t>((row * 37 + col) % 64);
        ColourChannels(v.colorCode, v.r, v.g, v.b);
        src.Append(v);
      }
    }
  }
  mesh.Rebuild();
}

// The text and binary forms of a polygon of 2896 corners repeated over many frames.
void WriteFanMeshes(const std::string& textPath, const std::string& binaryPath) {
  constexpr int kCorners = 2896;
  std::string text = "QMDA 1 0 1 255 0 0 " + std::to_string(kCorners);
  for (int c = 0; c < kCorners; ++c) text += c % 3 == 0 ? " 0 0" : (c % 3 == 1 ? " 1 0" : " 2 0");
  text += " 1447";
  for (int f = 0; f < 1447; ++f) text += " 3 0 0 0 1 0 0 0 1 0";
  std::FILE* out = std::fopen(textPath.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);
  const auto u32 = [](std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  };
  std::string bytes = std::string("\x17\xB3\xC6\x00\x52\xB8\x1E\x85\xEB\x51\xF0\x3F", 12);
  u32(bytes, 144);
  u32(bytes, 2);
  u32(bytes, kCorners + 1);
  u32(bytes, FanBreak);
  u32(bytes, 0xFF);
  bytes.append(8 * (kCorners + 1), '\0');
  for (int f = 0; f < 144; ++f) {
    u32(bytes, kCorners + 1);
    bytes.append(12, '\0');
    for (int a = 0; a < 3; ++a) u32(bytes, 0x3F800000u);
    bytes.append(5, '\0');
    for (int c = 0; c < kCorners; ++c) {
      const char record[5] = {c % 3 == 1 ? '\1' : '\0', c % 3 == 2 ? '\1' : '\0', 0, 0, 1};
      bytes.append(record, 5);
    }
  }
  out = std::fopen(binaryPath.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
}

std::vector<uint16_t> Texture() {
  std::vector<uint16_t> t(kTex * kTex);
  for (int y = 0; y < kTex; ++y) {
    for (int x = 0; x < kTex; ++x)
      t[y * kTex + x] = static_cast<uint16_t>(((x * 4) << 11) | ((y * 8) << 5) | ((x ^ y) & 31));
  }
  return t;
}

}  // namespace

int main() {
  const std::string dir = (std::filesystem::temp_directory_path() / "qb-scene3d-bench").string();
  std::filesystem::create_directories(dir);

  // Loading and list building. A rebuild finds the triangle lists' storage in place; the first
  // build after a load, with fresh GL lists, is what loading an object costs (the front end's
  // lists are freed before each repetition, outside the timing). The very first build in the
  // process (7200 triangles) also pays for the pages the system hands out for the first time. A
  // grid of n x n makes 8 n^2 + 3 n + 1 items of a mesh file's 65,536: 90 x 90 is the largest.
  for (const int n : {60, 30, 90}) {
    const std::string path = dir + "/grid" + std::to_string(n) + ".qmd";
    {
      MeshObjectX big;
      BuildGrid(big, n, 8.0f);
      big.Save(path.c_str());
    }
    MeshObjectX loaded;
    int triangles = 0;
    std::vector<double> cold;
    for (int i = 0; i < kRepetitions; ++i) {
      fixgl::Reset(nullptr, nullptr, 0, 0);
      MeshObjectX fresh;
      fresh.Load(path.c_str(), false);
      const auto start = Clock::now();
      fresh.BuildRenderLists();
      cold.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      triangles = fresh.frames.items[0].triangles.count / 3;
    }
    const double first = cold[0];
    std::sort(cold.begin(), cold.end());
    std::printf(
        "first build render lists after a load, cold (%d triangles): %.2f ms (first run %.2f ms)\n",
        triangles, cold[cold.size() / 2] * 1e3, first * 1e3);
    if (n != 90) continue;
    const auto size = std::filesystem::file_size(path);
    const double load = MedianSeconds([&] { loaded.Load(path.c_str(), false); });
    loaded.BuildRenderLists();
    const double lists = MedianSeconds([&] { loaded.BuildRenderLists(); });
    std::printf("load large binary mesh (%llu bytes, %d packed vertices): %.2f ms (%.0f MB/s)\n",
                static_cast<unsigned long long>(size), loaded.frames.items[0].packed.count,
                load * 1e3, static_cast<double>(size) / load / 1e6);
    std::printf("build render lists again (%d triangles): %.2f ms\n",
                loaded.frames.items[0].triangles.count / 3, lists * 1e3);
  }

  // A polygon of 2896 corners over 1447 frames: 40 kB of text describing 12.6 million triangle
  // vertices, and the same polygon over 144 frames in the binary form (2 MB); both are refused once
  // their counts pass the bound, before storage is taken for what they describe.
  {
    const std::string text = dir + "/fans.txt", binary = dir + "/fans.qmd";
    WriteFanMeshes(text, binary);
    for (const std::string& path : {text, binary}) {
      MeshObjectX mesh;
      int32_t result = 0;
      // The refusal's lines go to /dev/null.
      std::fflush(stdout);
      const int saved = dup(fileno(stdout));
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, fileno(stdout));
      close(null);
      const double refused = MedianSeconds([&] { result = mesh.Load(path.c_str(), false); });
      std::fflush(stdout);
      dup2(saved, fileno(stdout));
      close(saved);
      std::printf("refuse %s (%llu bytes): result %d, %.3f ms\n", path.c_str(),
                  static_cast<unsigned long long>(std::filesystem::file_size(path)), result,
                  refused * 1e3);
    }
  }

  // The drawn scene: a 40 x 40 grid, 3200 textured, coloured, depth-tested triangles, filling most
  // of the screen, drawn by the 3D commands into the console screen of the 2D device (on the
  // console stand-in), with the texture in sprite 0.
  emu::Config config;
  config.virtualClock = true;
  emu::Configure(config);
  auto* screen = new OpenGLRainbows();
  GraphicsDevice = screen;
  screen->OpenScreen(0, kWidth, kHeight, 0, 60, 0, 1);
  const std::vector<uint16_t> texels = Texture();
  {
    RgbaImage image;
    image.SetUp(kTex, kTex);
    Surface16& sprite = screen->sprites[0];
    sprite.FromRgba(image, static_cast<uint32_t>(kNoKey), nullptr);
    std::copy(texels.begin(), texels.end(), sprite.pixels);
    sprite.hasKey = 0;
  }
  Rainbows3D device(screen);
  Device3D = &device;
  ObjectTableEntry& entry = *device.Object(1);
  ResizeMeshVector(entry.meshes, 1);
  entry.meshes.count = 1;
  entry.loaded = 1;
  MeshObjectX& mesh = entry.meshes.items[0];
  BuildGrid(mesh, 40, 6.0f);
  mesh.BuildRenderLists();
  mesh.ComputeBounds();
  const int triangles = mesh.frames.items[0].triangles.count / 3;
  const size_t screenPixels = static_cast<size_t>(kWidth) * kHeight;
  std::fill(ConsoleScreen::backBuffer, ConsoleScreen::backBuffer + screenPixels, 0);
  int64_t drawnPixels = 0;
  auto ourFrame = [&] {
    ClearDepth();
    StartPerspectiveScene(1, 50, 60);
    SelectTextures(0, -1);
    PlaceCamera(0, -2, 5, 0, 0, 0);
    QueueRotation(15, 0, 0, 1);
    RenderModel(1, 0);
  };
  ourFrame();
  for (size_t i = 0; i < screenPixels; ++i) drawnPixels += ConsoleScreen::backBuffer[i] != 0;
  const double ours = MedianSeconds([&] {
                        for (int f = 0; f < kFrames; ++f) ourFrame();
                      }) /
                      kFrames;
  std::printf(
      "draw %d textured triangles at %dx%d (%lld pixels covered): %.3f ms per frame (%.0f frames/s)\n",
      triangles, kWidth, kHeight, static_cast<long long>(drawnPixels), ours * 1e3, 1.0 / ours);

#ifdef SCENE3D_BENCH_WITH_MESA
  mesa_ref::MesaGl gl;
  std::string why;
  if (!gl.Open(kWidth, kHeight, "llvmpipe", 0, &why)) {
    std::printf("Mesa: not available (%s)\n", why.c_str());
    return 0;
  }
  gl.SetUpPixelProjection();
  gl.UploadTexture(texels.data(), kTex, kTex, nullptr, GL_RGB5);
  glEnable(GL_TEXTURE_2D);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  // The same triangles, model matrix and camera, compiled once into a display list.
  device.BuildMatrix();
  const GLuint list = glGenLists(1);
  glNewList(list, GL_COMPILE);
  glBegin(GL_TRIANGLES);
  for (const RenderVertex& v : mesh.frames.items[0].triangles) {
    glColor3f(v.r, v.g, v.b);
    glTexCoord2f(v.u, v.v);
    glVertex3f(v.x, v.y, v.z);
  }
  glEnd();
  glEndList();
  std::vector<float> model(device.Current().model, device.Current().model + 16);
  auto mesaFrame = [&] {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glScalef(1.0f, -1.0f, 1.0f);
    const double f = 1.0 / std::tan(30.0 * M_PI / 180.0), aspect = double(kWidth) / kHeight, n = 1,
                 fa = 50;
    const GLdouble p[16] = {
        f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, (fa + n) / (n - fa), -1, 0, 0, 2 * fa * n / (n - fa),
        0};
    glMultMatrixd(p);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // gluLookAt(0, -2, 5, 0, 0, 0, 0, 1, 0)
    const double ez = 5, ey = -2, len = std::sqrt(ez * ez + ey * ey);
    const double fy = -ey / len, fz = -ez / len;  // forward
    const double uy = fz, uz = -fy;               // up, orthogonalised (side = (1, 0, 0))
    const GLdouble look[16] = {
        1, 0, 0, 0, 0, uy, -fy, 0, 0, uz, -fz, 0, 0, -(uy * ey + uz * ez), (fy * ey + fz * ez), 1};
    glMultMatrixd(look);
    glMultMatrixf(model.data());
    glCallList(list);
    glFinish();
  };
  mesaFrame();
  const double mesa = MedianSeconds([&] {
                        for (int f = 0; f < kFrames; ++f) mesaFrame();
                      }) /
                      kFrames;
  std::printf("Mesa %s, same triangles from a display list: %.3f ms per frame (%.0f frames/s)\n",
              gl.Renderer().c_str(), mesa * 1e3, 1.0 / mesa);
  std::printf("ratio (Mesa time / ours): %.2f\n", mesa / ours);
#endif
  std::filesystem::remove_all(dir);
  return 0;
}
