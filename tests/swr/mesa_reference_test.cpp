// The rasterizer against an independent software GL: Mesa's llvmpipe renders the same triangles
// and the coverage, colours, texel choices and depth order are compared within the differences
// the two designs allow (GL rounds colours where this rasterizer truncates, and its float
// interpolation differs from the fixed-point gradients by a fraction of a unit).
//
// Mesa samples pixel centres at half-integers and this rasterizer at whole coordinates, so every
// vertex is shifted by half a pixel; with the upper-left window origin the two tie rules agree.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "mesa_gl.h"
#include "raster_fixture.h"
#include "swr/rasterizer.h"
#include "tests/test_support/threads_at_exit.h"

namespace {

using swr::RasterVertex;
using swr_test::Canvas;
using swr_test::DoubledArea;
using swr_test::SampleCovered;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int32_t kOne = 0x10000;
constexpr double kDepthRange = 0x3FFFFFFE;
constexpr int kTexWidth = 32;
constexpr int kTexHeight = 16;
constexpr uint16_t kKey = 0xF810;

class MesaReference : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    gl_ = new mesa_ref::MesaGl;
    if (!gl_->Open(kWidth, kHeight, "llvmpipe", 1, &why_)) return;
    gl_->SetUpPixelProjection();
    std::printf("reference: %s\n", gl_->Renderer().c_str());
  }
  // Mesa's threads end before the program does.
  static void TearDownTestSuite() {
    delete gl_;
    gl_ = nullptr;
  }
  void SetUp() override {
    if (gl_->IsOpen()) return;
    // CI installs Mesa and asks for the comparison; elsewhere a machine without it skips.
    if (std::getenv("QB_REQUIRE_MESA") != nullptr) {
      FAIL() << "no Mesa software GL here (" << why_ << ")";
    }
    GTEST_SKIP() << "skipped: no Mesa software GL here (" << why_ << ")";
  }

  static mesa_ref::MesaGl* gl_;
  static std::string why_;
};
mesa_ref::MesaGl* MesaReference::gl_ = nullptr;
std::string MesaReference::why_;

// A random triangle in the drawn winding, mostly on screen, some crossing its border.
void RandomTriangle(std::mt19937& rng, RasterVertex* v, bool large) {
  const int size = large ? 160 : 4 + static_cast<int>(rng() % 40);
  const int32_t cx = static_cast<int32_t>(rng() % (kWidth * 16 + 320)) - 160;
  const int32_t cy = static_cast<int32_t>(rng() % (kHeight * 16 + 320)) - 160;
  do {
    for (int i = 0; i < 3; ++i) {
      v[i] = swr_test::Vertex(cx + static_cast<int32_t>(rng() % (size * 16)) - size * 8,
                              cy + static_cast<int32_t>(rng() % (size * 16)) - size * 8);
      if (rng() % 4 == 0) v[i].x &= ~15;  // on sample columns
      if (rng() % 4 == 0) v[i].y &= ~15;
    }
    if (DoubledArea(v[0], v[1], v[2]) < 0) std::swap(v[0], v[2]);
  } while (DoubledArea(v[0], v[1], v[2]) < 256);
}

int32_t RandomChannel(std::mt19937& rng) {
  switch (rng() % 3) {
    case 0: return 0;
    case 1: return kOne;
    default: return static_cast<int32_t>(rng() % (kOne + 1));
  }
}

// Varyings in [0.02, 0.98] so that no interpolated coordinate wraps inside the triangle.
int32_t RandomCoordinate01(std::mt19937& rng) {
  return 1311 + static_cast<int32_t>(rng() % (kOne - 2 * 1311));
}

struct GlVertexData {
  float r = 1, g = 1, b = 1;
  float u = 0, v = 0;
  bool textured = false;
};

// Sends one vertex: screen position shifted to GL's sample grid, as clip coordinates times w.
void EmitVertex(const RasterVertex& v, const GlVertexData& d) {
  const float w = v.w / 65536.0f;
  glColor4f(d.r, d.g, d.b, 1.0f);
  if (d.textured) glTexCoord2f(d.u, d.v);
  const float x = v.x / 16.0f + 0.5f, y = v.y / 16.0f + 0.5f;
  const float z = static_cast<float>(2.0 * static_cast<uint32_t>(v.z) / kDepthRange - 1.0);
  glVertex4f(x * w, y * w, z * w, w);
}

// Distance in pixels from the sample of pixel (c, r) to the nearest edge of the triangle.
double EdgeDistance(const RasterVertex* v, int c, int r) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const RasterVertex& a = v[i];
    const RasterVertex& b = v[(i + 1) % 3];
    const double ex = b.x - a.x, ey = b.y - a.y;
    const double f = ex * (16.0 * r - a.y) - ey * (16.0 * c - a.x);
    best = std::min(best, std::fabs(f) / std::hypot(ex, ey) / 16.0);
  }
  return best;
}

struct Box {
  int x0, y0, x1, y1;
};
Box ScreenBox(const RasterVertex* v) {
  Box b{kWidth, kHeight, 0, 0};
  for (int i = 0; i < 3; ++i) {
    b.x0 = std::min(b.x0, (v[i].x >> 4) - 1);
    b.y0 = std::min(b.y0, (v[i].y >> 4) - 1);
    b.x1 = std::max(b.x1, (v[i].x >> 4) + 2);
    b.y1 = std::max(b.y1, (v[i].y >> 4) + 2);
  }
  b.x0 = std::clamp(b.x0, 0, kWidth);
  b.y0 = std::clamp(b.y0, 0, kHeight);
  b.x1 = std::clamp(b.x1, b.x0, kWidth);
  b.y1 = std::clamp(b.y1, b.y0, kHeight);
  return b;
}

std::vector<uint16_t> IndexTexture(std::mt19937& rng, bool withKeys) {
  std::vector<uint16_t> t(kTexWidth * kTexHeight);
  for (int r = 0; r < kTexHeight; ++r) {
    for (int c = 0; c < kTexWidth; ++c) {
      t[r * kTexWidth + c] = withKeys && rng() % 8 == 0
                                 ? kKey
                                 : static_cast<uint16_t>((c << 11) | ((r * 4) << 5) | 31);
    }
  }
  return t;
}

struct Tally {
  long covered = 0;
  long nearTies = 0;
  long compared = 0;
  int failures = 0;
};

// One triangle at a time, drawn by both, compared over its bounding box. `key` is the variant;
// colours, texture coordinates and w are random as the variant needs them.
Tally CompareTriangles(mesa_ref::MesaGl& gl, int key, bool perspective, int count, unsigned seed) {
  std::mt19937 rng(seed);
  const bool tex = key & 8, color = key & 4;
  const std::vector<uint16_t> texels = IndexTexture(rng, tex);
  Canvas canvas(kWidth, kHeight, 0, 0xFFFF);
  canvas.BindTexture(texels, kTexWidth, kTexHeight, kKey, 1);
  canvas.rasterizer.perspectiveCorrect = perspective ? 1 : 0;
  swr::InstallShader(canvas.rasterizer, key);
  Canvas coverage(kWidth, kHeight, 0, 0xFFFF);
  coverage.rasterizer.perspectiveCorrect = perspective ? 1 : 0;
  coverage.rasterizer.SetShader<swr::Plain>();

  if (tex) {
    gl.UploadTexture(texels.data(), kTexWidth, kTexHeight, &kKey, GL_RGBA8);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.5f);
  } else {
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_ALPHA_TEST);
  }
  glDisable(GL_DEPTH_TEST);
  glClearColor(0, 0, 0, 0);

  Tally tally;
  for (int t = 0; t < count; ++t) {
    RasterVertex v[3];
    RandomTriangle(rng, v, t % 10 == 0);
    // A plane seen in perspective: 1/w is affine in screen position, from 2 (w = 0.5) down to
    // 1/4 (w = 4) across the screen.
    const double slant = (rng() % 1000) / 1000.0;
    const bool reversed = rng() % 2;
    GlVertexData d[3];
    for (int i = 0; i < 3; ++i) {
      if (perspective) {
        double across = slant * v[i].x / (16.0 * kWidth) + (1 - slant) * v[i].y / (16.0 * kHeight);
        if (reversed) across = 1 - across;
        const double invW = 2.0 - 1.75 * std::clamp(across, 0.0, 1.0);
        v[i].w = static_cast<int32_t>(65536.0 / invW);
      }
      int n = 0;
      if (tex) {
        v[i].varyings[n++] = RandomCoordinate01(rng);
        v[i].varyings[n++] = RandomCoordinate01(rng);
        // GL's nearest texel is floor(size * u'); the rasterizer's floor((size - 1) * u).
        d[i].u = static_cast<float>(v[i].varyings[0] / 65536.0 * (kTexWidth - 1) / kTexWidth);
        d[i].v = static_cast<float>(v[i].varyings[1] / 65536.0 * (kTexHeight - 1) / kTexHeight);
        d[i].textured = true;
      }
      if (color) {
        for (int k = 0; k < 3; ++k) v[i].varyings[n + k] = RandomChannel(rng);
        d[i].r = v[i].varyings[n] / 65536.0f;
        d[i].g = v[i].varyings[n + 1] / 65536.0f;
        d[i].b = v[i].varyings[n + 2] / 65536.0f;
      }
    }
    const Box box = ScreenBox(v);
    if (box.x0 >= box.x1 || box.y0 >= box.y1) continue;
    canvas.Clear(0x0841, 0xFFFF);
    coverage.Clear(0, 0xFFFF);
    canvas.rasterizer.DrawTriangle(v[0], v[1], v[2]);
    coverage.rasterizer.DrawTriangle(v[0], v[1], v[2]);

    glClear(GL_COLOR_BUFFER_BIT);
    glBegin(GL_TRIANGLES);
    for (int i = 0; i < 3; ++i) EmitVertex(v[i], d[i]);
    glEnd();
    const int bw = box.x1 - box.x0, bh = box.y1 - box.y0;
    const std::vector<uint8_t> rgba = gl.ReadRgba(box.x0, box.y0, bw, bh);

    for (int y = box.y0; y < box.y1; ++y) {
      for (int x = box.x0; x < box.x1; ++x) {
        const uint8_t* p = &rgba[((y - box.y0) * bw + (x - box.x0)) * 4];
        const bool ours = coverage.Pixel(x, y) == 0xFFFF;
        const bool written = canvas.Pixel(x, y) != 0x0841;
        const bool glWritten = p[3] != 0;
        tally.covered += ours;
        SCOPED_TRACE(testing::Message()
                     << "key " << key << " triangle " << t << " pixel " << x << "," << y);
        if (ours != SampleCovered(v[0], v[1], v[2], x, y)) {
          ADD_FAILURE() << "coverage differs from the fill rule";
          if (++tally.failures > 20) return tally;
          continue;
        }
        if (!tex && ours != glWritten) {
          // Only a sample within 1/64 pixel of an edge may fall either way.
          if (EdgeDistance(v, x, y) > 1.0 / 64) {
            ADD_FAILURE() << "coverage differs from Mesa: ours " << ours;
            if (++tally.failures > 20) return tally;
          }
          ++tally.nearTies;
          continue;
        }
        if (!ours || !written || !glWritten) continue;
        const uint16_t px = canvas.Pixel(x, y);
        const int oursField[3] = {px >> 11, (px >> 5) & 63, px & 31};
        const int glField[3] = {p[0] >> 3, p[1] >> 2, p[2] >> 3};
        // Colours: GL rounds, the rasterizer truncates. Texels: one texel either way, which in
        // the index texture is one step of red (column) or four of green (row).
        // With a colour on top of the texel, the rounding difference adds one more.
        const int texelSteps = perspective ? 2 : 1;
        const int fieldStep[3] = {1, 4, 0};
        for (int k = 0; k < 3; ++k) {
          const int tolerance =
              tex ? texelSteps * fieldStep[k] + (color ? 1 : 0) : (perspective ? 2 : 1);
          if (std::abs(oursField[k] - glField[k]) > tolerance) {
            ADD_FAILURE() << "field " << k << ": ours " << oursField[k] << ", Mesa " << glField[k];
            if (++tally.failures > 20) return tally;
          }
        }
        ++tally.compared;
      }
    }
  }
  EXPECT_TRUE(canvas.GuardsIntact());
  return tally;
}

// Scenes of seven overlapping triangles, each in its own flat colour with its own depth plane,
// drawn with the depth test by both; the visible triangle must be the same wherever the two
// nearest surfaces are apart by more than the rounding of either depth buffer.
Tally CompareDepthOrder(mesa_ref::MesaGl& gl, int key, int scenes, unsigned seed) {
  std::mt19937 rng(seed);
  const std::vector<uint16_t> white(kTexWidth * kTexHeight, 0xFFFF);
  Canvas canvas(kWidth, kHeight);
  canvas.BindTexture(white, kTexWidth, kTexHeight, kKey, 1);
  swr::InstallShader(canvas.rasterizer, key);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_ALPHA_TEST);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glClearDepth(1.0);
  glClearColor(0, 0, 0, 0);
  Tally tally;
  for (int scene = 0; scene < scenes; ++scene) {
    canvas.Clear(0, 0xFFFF);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    RasterVertex tri[7][3];
    double depth[7][3];
    glBegin(GL_TRIANGLES);
    for (int id = 0; id < 7; ++id) {
      RasterVertex* v = tri[id];
      do {
        for (int i = 0; i < 3; ++i) {
          v[i] = swr_test::Vertex(static_cast<int32_t>(rng() % (200 * 16)) + 60 * 16,
                                  static_cast<int32_t>(rng() % (160 * 16)) + 40 * 16);
        }
        if (DoubledArea(v[0], v[1], v[2]) < 0) std::swap(v[0], v[2]);
      } while (DoubledArea(v[0], v[1], v[2]) < 64 * 256);
      // A depth plane: 0x20000000 at the screen's centre, tilted by up to a quarter of the range
      // across the screen.
      const double tiltX =
          (static_cast<int>(rng() % 2001) - 1000) * 0.25 * kDepthRange / 1000 / (kWidth * 16);
      const double tiltY =
          (static_cast<int>(rng() % 2001) - 1000) * 0.25 * kDepthRange / 1000 / (kHeight * 16);
      const int colour = id + 1;  // red, green, blue bits
      GlVertexData d;
      d.r = colour & 4 ? 1.0f : 0.0f;
      d.g = colour & 2 ? 1.0f : 0.0f;
      d.b = colour & 1 ? 1.0f : 0.0f;
      for (int i = 0; i < 3; ++i) {
        depth[id][i] = 0x20000000 + tiltX * (v[i].x - kWidth * 8) + tiltY * (v[i].y - kHeight * 8);
        v[i].z = static_cast<int32_t>(depth[id][i]);
        int n = (key & 8) ? 2 : 0;
        v[i].varyings[n] = d.r != 0 ? kOne : 0;
        v[i].varyings[n + 1] = d.g != 0 ? kOne : 0;
        v[i].varyings[n + 2] = d.b != 0 ? kOne : 0;
        EmitVertex(v[i], d);
      }
      canvas.rasterizer.DrawTriangle(v[0], v[1], v[2]);
    }
    glEnd();
    const std::vector<uint8_t> rgba = gl.ReadRgba(0, 0, kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        // The exact nearest and second-nearest surfaces at the sample (later ones win ties).
        double nearest = 1e30, second = 1e30;
        int visible = 0;
        bool nearEdge = false;
        for (int id = 0; id < 7; ++id) {
          if (EdgeDistance(tri[id], x, y) <= 1.0 / 64) nearEdge = true;
          if (!SampleCovered(tri[id][0], tri[id][1], tri[id][2], x, y)) continue;
          const RasterVertex* v = tri[id];
          const double det = double(v[1].x - v[0].x) * (v[2].y - v[0].y) -
                             double(v[2].x - v[0].x) * (v[1].y - v[0].y);
          const double l1 = ((16.0 * x - v[0].x) * (v[2].y - v[0].y) -
                             double(v[2].x - v[0].x) * (16.0 * y - v[0].y)) /
                            det;
          const double l2 = (double(v[1].x - v[0].x) * (16.0 * y - v[0].y) -
                             (16.0 * x - v[0].x) * (v[1].y - v[0].y)) /
                            det;
          const double z = (depth[id][0] + l1 * (depth[id][1] - depth[id][0]) +
                            l2 * (depth[id][2] - depth[id][0])) /
                           65536.0;
          if (z <= nearest) {
            second = nearest;
            nearest = z;
            visible = id + 1;
          } else {
            second = std::min(second, z);
          }
        }
        if (visible == 0 || nearEdge || second - nearest < 4) continue;
        const uint16_t px = canvas.Pixel(x, y);
        const int ours = ((px >> 11) ? 4 : 0) | (((px >> 5) & 63) ? 2 : 0) | ((px & 31) ? 1 : 0);
        const uint8_t* p = &rgba[(y * kWidth + x) * 4];
        const int mesa = (p[0] > 127 ? 4 : 0) | (p[1] > 127 ? 2 : 0) | (p[2] > 127 ? 1 : 0);
        ++tally.compared;
        if (ours != visible || mesa != visible) {
          ADD_FAILURE() << "key " << key << " scene " << scene << " pixel " << x << "," << y
                        << ": nearest surface " << visible << ", ours " << ours << ", Mesa "
                        << mesa;
          if (++tally.failures > 20) return tally;
        }
      }
    }
  }
  glDisable(GL_DEPTH_TEST);
  return tally;
}

void Report(const char* what, const Tally& t) {
  if (t.covered > 0) {
    std::printf("%s: %ld pixels covered, %ld compared, %ld near-tie coverage differences\n", what,
                t.covered, t.compared, t.nearTies);
  } else {
    std::printf("%s: %ld pixels compared\n", what, t.compared);
  }
}

TEST_F(MesaReference, CoverageAndInterpolatedColour) {
  const Tally t = CompareTriangles(*gl_, 4, false, 600, 1);
  Report("Color", t);
  EXPECT_GT(t.compared, 100000);
  EXPECT_LE(t.nearTies, t.covered / 10000);
}

TEST_F(MesaReference, TexturedAndKeyed) {
  const Tally tex = CompareTriangles(*gl_, 8, false, 300, 2);
  Report("Tex", tex);
  const Tally texColor = CompareTriangles(*gl_, 12, false, 300, 3);
  Report("TexColor", texColor);
  EXPECT_GT(tex.compared, 20000);
  EXPECT_GT(texColor.compared, 20000);
}

TEST_F(MesaReference, DepthOrder) {
  const Tally color = CompareDepthOrder(*gl_, 5, 12, 6);
  Report("ColorDepth", color);
  const Tally texColor = CompareDepthOrder(*gl_, 13, 12, 7);
  Report("TexColorDepth", texColor);
  EXPECT_GT(color.compared, 100000);
  EXPECT_GT(texColor.compared, 100000);
}

TEST_F(MesaReference, PerspectiveSpans) {
  const Tally color = CompareTriangles(*gl_, 4, true, 300, 4);
  Report("Color, perspective", color);
  const Tally tex = CompareTriangles(*gl_, 8, true, 300, 5);
  Report("Tex, perspective", tex);
  EXPECT_GT(color.compared, 20000);
  EXPECT_GT(tex.compared, 20000);
}

// Mesa's threads end with the suite that started them (TearDownTestSuite).
const auto* const kNoThreadLeft =
    testing::AddGlobalTestEnvironment(new test_support::NoThreadLeftAtExit);

}  // namespace
