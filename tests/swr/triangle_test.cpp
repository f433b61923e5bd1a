#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "raster_fixture.h"
#include "swr/rasterizer.h"

namespace triangle_test {

namespace {

using swr::RasterVertex;
using swr_test::Canvas;
using swr_test::DoubledArea;
using swr_test::SampleCovered;
using swr_test::Vertex;

constexpr int32_t kOne = 0x10000;

// A 28.4 coordinate: mostly arbitrary sub-pixel positions, often exactly on sample points or half
// way between them, where the fill rule's ties are decided.
int32_t RandomCoordinate(std::mt19937& rng, int lo, int hi) {
  const int32_t whole = lo + static_cast<int32_t>(rng() % (hi - lo));
  switch (rng() % 4) {
    case 0: return whole * 16;
    case 1: return whole * 16 + 8;
    default: return whole * 16 + static_cast<int32_t>(rng() % 16);
  }
}

// A random triangle in the drawn winding, with random z, w and varyings.
void RandomTriangle(std::mt19937& rng, int lo, int hi, RasterVertex* v) {
  for (int i = 0; i < 3; ++i) {
    v[i] = Vertex(RandomCoordinate(rng, lo, hi), RandomCoordinate(rng, lo, hi),
                  static_cast<int32_t>(rng() % 0x3FFFFFFF),
                  0x8000 + static_cast<int32_t>(rng() % 0x40000));
    // u, v anywhere; colours in 0..1.0; intensity in -20..300.
    v[i].varyings[0] = static_cast<int32_t>(rng() % 0x30000) - 0x10000;
    v[i].varyings[1] = static_cast<int32_t>(rng() % 0x30000) - 0x10000;
    for (int k = 2; k < 8; ++k) v[i].varyings[k] = static_cast<int32_t>(rng() % (kOne + 1));
  }
  if (rng() % 3 == 0) v[1].y = v[0].y;  // flat tops and bottoms
  if (DoubledArea(v[0], v[1], v[2]) < 0) std::swap(v[0], v[2]);
}

// Moves intensities to where the variant keeps them (after u, v, r, g, b as present).
RasterVertex ForVariant(const RasterVertex& source, int key) {
  RasterVertex v = source;
  int n = 0;
  if (key & 8) {
    v.varyings[n++] = source.varyings[0];
    v.varyings[n++] = source.varyings[1];
  }
  if (key & 4)
    for (int k = 2; k < 5; ++k) v.varyings[n++] = source.varyings[k];
  if (key & 2)
    v.varyings[n++] = static_cast<int32_t>(source.varyings[5] % (300 * kOne)) - 20 * kOne;
  return v;
}

std::vector<uint16_t> RandomTexture(std::mt19937& rng, int w, int h) {
  std::vector<uint16_t> t(static_cast<size_t>(w) * h);
  for (uint16_t& texel : t) texel = rng() % 5 == 0 ? 0xF810 : static_cast<uint16_t>(rng());
  return t;
}

TEST(Triangle, CoverageFollowsTheFillRule) {
  std::mt19937 rng(1234);
  Canvas canvas(48, 40);
  canvas.rasterizer.SetShader<swr::Plain>();
  int drawn = 0;
  for (int t = 0; t < 3000; ++t) {
    RasterVertex v[3];
    const int span = t % 3 == 0 ? 6 : 60;  // many small triangles, some larger than the canvas
    const int lo = -10 + static_cast<int>(rng() % 50);
    RandomTriangle(rng, lo, lo + span, v);
    if (DoubledArea(v[0], v[1], v[2]) < 16) continue;
    canvas.Clear();
    canvas.rasterizer.DrawTriangle(v[0], v[1], v[2]);
    for (int y = 0; y < canvas.height; ++y) {
      for (int x = 0; x < canvas.width; ++x) {
        const bool covered = canvas.Pixel(x, y) == 0xFFFF;
        drawn += covered;
        ASSERT_EQ(covered, SampleCovered(v[0], v[1], v[2], x, y))
            << "triangle " << t << " pixel " << x << "," << y << ": (" << v[0].x << "," << v[0].y
            << ") (" << v[1].x << "," << v[1].y << ") (" << v[2].x << "," << v[2].y << ")";
      }
    }
  }
  EXPECT_GT(drawn, 100000);
  EXPECT_TRUE(canvas.GuardsIntact());
}

TEST(Triangle, SharedEdgesAreDrawnExactlyOnce) {
  // A jittered 8 x 8 grid of quads over pixels [8, 72) x [8, 72), split along either diagonal and
  // mirrored in x and y: every pixel whose sample lies inside is drawn exactly once.
  std::mt19937 rng(99);
  for (int mirror = 0; mirror < 4; ++mirror) {
    int32_t gx[9][9], gy[9][9];
    for (int j = 0; j <= 8; ++j) {
      for (int i = 0; i <= 8; ++i) {
        const bool innerX = i > 0 && i<8, innerY = j> 0 && j < 8;
        gx[j][i] = (8 + 8 * i) * 16 + (innerX ? static_cast<int32_t>(rng() % 97) - 48 : 0);
        gy[j][i] = (8 + 8 * j) * 16 + (innerY ? static_cast<int32_t>(rng() % 97) - 48 : 0);
        if (j % 3 == 1 && innerY) gy[j][i] = gy[j][0] = (8 + 8 * j) * 16;  // exact rows of samples
      }
    }
    auto place = [&](int i, int j) {
      int32_t x = gx[j][i], y = gy[j][i];
      if (mirror & 1) x = 80 * 16 - x;
      if (mirror & 2) y = 80 * 16 - y;
      return Vertex(x, y);
    };
    Canvas canvas(80, 80);
    canvas.rasterizer.SetShader<swr::Plain>();
    std::vector<int> count(80 * 80, 0);
    auto draw = [&](RasterVertex a, RasterVertex b, RasterVertex c) {
      if (DoubledArea(a, b, c) < 0) std::swap(a, c);
      canvas.Clear();
      canvas.rasterizer.DrawTriangle(a, b, c);
      for (int p = 0; p < 80 * 80; ++p) count[p] += canvas.target.colorBuffer[p] == 0xFFFF;
    };
    for (int j = 0; j < 8; ++j) {
      for (int i = 0; i < 8; ++i) {
        if ((i + j + mirror) % 2 == 0) {
          draw(place(i, j), place(i, j + 1), place(i + 1, j + 1));
          draw(place(i, j), place(i + 1, j + 1), place(i + 1, j));
        } else {
          draw(place(i, j), place(i, j + 1), place(i + 1, j));
          draw(place(i + 1, j), place(i, j + 1), place(i + 1, j + 1));
        }
      }
    }
    for (int y = 0; y < 80; ++y) {
      for (int x = 0; x < 80; ++x) {
        // Mirrored or not, the mesh's left and top sides hold their samples.
        const int expected = x >= 8 && x < 72 && y >= 8 && y < 72 ? 1 : 0;
        ASSERT_EQ(count[y * 80 + x], expected) << "mirror " << mirror << " pixel " << x << "," << y;
      }
    }
  }
}

TEST(Triangle, WindingAreaLimitAndBoundingBoxReject) {
  Canvas canvas(8, 8);
  canvas.rasterizer.SetShader<swr::Plain>();
  // Doubled area 16 covers the sample of pixel (2, 2) on its left edge; area 15 would cover it too.
  const RasterVertex a = Vertex(32, 30), b = Vertex(32, 38), c = Vertex(34, 30);
  ASSERT_EQ(DoubledArea(a, b, c), 16);
  canvas.rasterizer.DrawTriangle(a, b, c);
  EXPECT_EQ(canvas.Pixel(2, 2), 0xFFFF);

  canvas.Clear();
  canvas.rasterizer.DrawTriangle(c, b, a);  // the other winding
  EXPECT_EQ(canvas.Colors(), std::vector<uint16_t>(64, 0));

  const RasterVertex a15 = Vertex(32, 30), b15 = Vertex(32, 35), c15 = Vertex(35, 30);
  ASSERT_EQ(DoubledArea(a15, b15, c15), 15);
  ASSERT_TRUE(SampleCovered(a15, b15, c15, 2, 2));
  canvas.rasterizer.DrawTriangle(a15, b15, c15);
  EXPECT_EQ(canvas.Colors(), std::vector<uint16_t>(64, 0));

  // Entirely left of, right of, above and below the clip rectangle [2, 6) x [2, 6).
  canvas.rasterizer.SetClipRect(2, 2, 4, 4);
  const int32_t shapes[4][6] = {{0, 0, 0, 120, 31, 0},
                                {96, 0, 96, 120, 200, 0},
                                {0, 0, 0, 31, 120, 0},
                                {0, 96, 0, 200, 120, 96}};
  for (const auto& s : shapes) {
    RasterVertex p = Vertex(s[0], s[1]), q = Vertex(s[2], s[3]), r = Vertex(s[4], s[5]);
    if (DoubledArea(p, q, r) < 0) std::swap(p, r);
    canvas.rasterizer.DrawTriangle(p, q, r);
  }
  EXPECT_EQ(canvas.Colors(), std::vector<uint16_t>(64, 0));
}

// Draws `triangles` with variant `key` into a fresh canvas, clipped to `clip`.
struct Render {
  std::vector<uint16_t> color, depth;
};
Render DrawWith(int key, const std::vector<RasterVertex>& triangles,
                const std::vector<uint16_t>& texture, int clipX, int clipY, int clipW, int clipH,
                uint8_t perspective, int32_t rowSkipMask = 0, int32_t rowSkipOffset = 0) {
  Canvas canvas(40, 32, 0x1111, 0xC000);
  canvas.BindTexture(texture, 8, 8, 0xF810, 1);
  swr::InstallShader(canvas.rasterizer, key);
  canvas.rasterizer.SetClipRect(clipX, clipY, clipW, clipH);
  canvas.rasterizer.perspectiveCorrect = perspective;
  canvas.rasterizer.rowSkipMask = rowSkipMask;
  canvas.rasterizer.rowSkipOffset = rowSkipOffset;
  for (size_t i = 0; i + 2 < triangles.size(); i += 3) {
    canvas.rasterizer.DrawTriangle(ForVariant(triangles[i], key), ForVariant(triangles[i + 1], key),
                                   ForVariant(triangles[i + 2], key));
  }
  EXPECT_TRUE(canvas.GuardsIntact());
  return {canvas.Colors(), canvas.Depths()};
}

TEST(Triangle, ClippingKeepsEveryPixelAsUnclippedInEveryVariant) {
  // Exact on the affine path. The perspective spans start their 16-pixel blocks at the first
  // drawn pixel, so there clipping may move values by a rounding step: only the clip is checked.
  std::mt19937 rng(5);
  const std::vector<uint16_t> texture = RandomTexture(rng, 8, 8);
  for (int key = 0; key < 16; ++key) {
    for (uint8_t perspective = 0; perspective < 2; ++perspective) {
      std::vector<RasterVertex> triangles;
      for (int t = 0; t < 12; ++t) {
        RasterVertex v[3];
        RandomTriangle(rng, -20, 60, v);
        triangles.insert(triangles.end(), v, v + 3);
      }
      const Render full = DrawWith(key, triangles, texture, 0, 0, 40, 32, perspective);
      const int clips[][4] = {{7, 5, 13, 11},     {0, 0, 1, 32},      {39, 0, 1, 32},
                              {-30, -30, 45, 40}, {25, 20, 500, 500}, {10, 10, 0, 5}};
      for (const auto& r : clips) {
        const Render clipped =
            DrawWith(key, triangles, texture, r[0], r[1], r[2], r[3], perspective);
        int touchedInside = 0, touchedInFull = 0;
        for (int y = 0; y < 32; ++y) {
          for (int x = 0; x < 40; ++x) {
            const bool inside = x >= r[0] && x < r[0] + r[2] && y >= r[1] && y < r[1] + r[3];
            const size_t p = static_cast<size_t>(y) * 40 + x;
            SCOPED_TRACE(testing::Message() << "key " << key << " perspective " << int(perspective)
                                            << " clip " << r[0] << "," << r[1] << "," << r[2] << ","
                                            << r[3] << " pixel " << x << "," << y);
            if (!inside || !perspective) {
              ASSERT_EQ(clipped.color[p], inside ? full.color[p] : 0x1111);
              ASSERT_EQ(clipped.depth[p], inside ? full.depth[p] : 0xC000);
            }
            if (inside) {
              touchedInside += clipped.color[p] != 0x1111 || clipped.depth[p] != 0xC000;
              touchedInFull += full.color[p] != 0x1111 || full.depth[p] != 0xC000;
            }
          }
        }
        EXPECT_EQ(touchedInside > 0, touchedInFull > 0) << key << " " << int(perspective);
      }
    }
  }
}

TEST(Triangle, ClipWindowPastTheScreenWritesOnlyTheScreen) {
  // A clip window of 300,200,100,100 on a 320 x 240 screen: only [300, 320) x [200, 240) may
  // change, for triangles, lines and points of every variant.
  std::mt19937 rng(3);
  const std::vector<uint16_t> texture = RandomTexture(rng, 8, 8);
  for (int key = 0; key < 16; ++key) {
    Canvas canvas(320, 240, 0x1111, 0xC000);
    canvas.BindTexture(texture, 8, 8);
    swr::InstallShader(canvas.rasterizer, key);
    canvas.rasterizer.SetClipRect(300, 200, 100, 100);
    RasterVertex a = Vertex(280 * 16, 190 * 16, 0, kOne, {0, 0, kOne, kOne, kOne, kOne});
    RasterVertex b = Vertex(280 * 16, 400 * 16, 0, kOne, {0, kOne, kOne, 0, kOne, kOne});
    RasterVertex c = Vertex(410 * 16, 190 * 16, 0, kOne, {kOne, 0, 0, kOne, kOne, kOne});
    canvas.rasterizer.DrawTriangle(a, b, c);
    canvas.rasterizer.DrawLine(Vertex(290 * 16, 230 * 16), Vertex(400 * 16, 235 * 16));
    canvas.rasterizer.DrawLine(Vertex(310 * 16, 190 * 16), Vertex(315 * 16, 390 * 16));
    canvas.rasterizer.DrawPoint(Vertex(320 * 16, 210 * 16));
    canvas.rasterizer.DrawPoint(Vertex(310 * 16, 240 * 16));
    int changed = 0;
    for (int y = 0; y < 240; ++y) {
      for (int x = 0; x < 320; ++x) {
        const bool inside = x >= 300 && y >= 200;
        const bool touched = canvas.Pixel(x, y) != 0x1111 || canvas.DepthAt(x, y) != 0xC000;
        changed += touched;
        if (!inside) {
          ASSERT_FALSE(touched) << "key " << key << " pixel " << x << "," << y;
        }
      }
    }
    EXPECT_GT(changed, 0) << key;
    EXPECT_TRUE(canvas.GuardsIntact()) << key;
  }
}

TEST(Triangle, NoTargetDrawsNothing) {
  swr::RasterTarget target{nullptr, nullptr, 0, 0};
  TextureBinding texture{nullptr, 0, 0, 0, 0};
  swr::RasterizerSubdivAffine rasterizer(&target, &texture);
  rasterizer.SetClipRect(0, 0, 320, 240);
  for (int key = 0; key < 16; ++key) {
    swr::InstallShader(rasterizer, key);
    rasterizer.DrawTriangle(Vertex(0, 0), Vertex(0, 800), Vertex(800, 0));
    rasterizer.DrawLine(Vertex(0, 0), Vertex(800, 300));
    rasterizer.DrawPoint(Vertex(16, 16));
  }
  // A colour buffer without the depth buffer or texture a variant needs: nothing drawn either.
  std::vector<uint16_t> color(16 * 16, 0);
  target = {nullptr, color.data(), 16, 16};
  for (int key : {1, 8, 13}) {
    swr::InstallShader(rasterizer, key);
    rasterizer.DrawTriangle(Vertex(0, 0), Vertex(0, 800), Vertex(800, 0));
    rasterizer.DrawLine(Vertex(0, 0), Vertex(200, 100));
    rasterizer.DrawPoint(Vertex(16, 16));
  }
  EXPECT_EQ(color, std::vector<uint16_t>(16 * 16, 0));
}

TEST(Triangle, SkippedRowsStayUntouchedAndTheOthersUnchanged) {
  std::mt19937 rng(8);
  const std::vector<uint16_t> texture = RandomTexture(rng, 8, 8);
  for (int key : {0, 5, 12, 15}) {
    std::vector<RasterVertex> triangles;
    for (int t = 0; t < 10; ++t) {
      RasterVertex v[3];
      RandomTriangle(rng, -5, 45, v);
      triangles.insert(triangles.end(), v, v + 3);
    }
    for (uint8_t perspective = 0; perspective < 2; ++perspective) {
      const Render all = DrawWith(key, triangles, texture, 0, 0, 40, 32, perspective);
      for (int32_t offset = 0; offset < 2; ++offset) {
        const Render skipped =
            DrawWith(key, triangles, texture, 0, 0, 40, 32, perspective, 1, offset);
        for (int y = 0; y < 32; ++y) {
          const bool drawn = ((y + offset) & 1) == 0;
          for (int x = 0; x < 40; ++x) {
            const size_t p = static_cast<size_t>(y) * 40 + x;
            ASSERT_EQ(skipped.color[p], drawn ? all.color[p] : 0x1111) << key << " row " << y;
            ASSERT_EQ(skipped.depth[p], drawn ? all.depth[p] : 0xC000) << key << " row " << y;
          }
        }
      }
    }
  }
}

TEST(Triangle, LitTextureVariantsDrawTheTexelAlone) {
  std::mt19937 rng(21);
  const std::vector<uint16_t> texture = RandomTexture(rng, 8, 8);
  std::vector<RasterVertex> triangles;
  for (int t = 0; t < 30; ++t) {
    RasterVertex v[3];
    RandomTriangle(rng, -10, 50, v);
    triangles.insert(triangles.end(), v, v + 3);
  }
  for (uint8_t perspective = 0; perspective < 2; ++perspective) {
    const Render tex = DrawWith(8, triangles, texture, 0, 0, 40, 32, perspective);
    const Render texLit = DrawWith(10, triangles, texture, 0, 0, 40, 32, perspective);
    EXPECT_EQ(tex.color, texLit.color);
    EXPECT_EQ(tex.depth, texLit.depth);
    const Render texDepth = DrawWith(9, triangles, texture, 0, 0, 40, 32, perspective);
    const Render texLitDepth = DrawWith(11, triangles, texture, 0, 0, 40, 32, perspective);
    EXPECT_EQ(texDepth.color, texLitDepth.color);
    EXPECT_EQ(texDepth.depth, texLitDepth.depth);
    EXPECT_NE(tex.color, texDepth.color);  // the depth test did hide something
  }
}

// The exact value of a plane through three vertex values at a sample point.
double PlaneAt(const RasterVertex* v, const double* f, double x, double y) {
  const double x0 = v[0].x, y0 = v[0].y, x1 = v[1].x, y1 = v[1].y, x2 = v[2].x, y2 = v[2].y;
  const double det = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
  const double l1 = ((x - x0) * (y2 - y0) - (x2 - x0) * (y - y0)) / det;
  const double l2 = ((x1 - x0) * (y - y0) - (x - x0) * (y1 - y0)) / det;
  return f[0] + l1 * (f[1] - f[0]) + l2 * (f[2] - f[0]);
}

TEST(Triangle, InterpolatedColourAndDepthFollowThePlane) {
  // Channels of 0 and 1.0 at the vertices make the interpolation undershoot 0 near a 0 vertex;
  // such pixels must come out black in that channel, not wrap to garbage.
  std::mt19937 rng(77);
  Canvas canvas(64, 48);
  canvas.rasterizer.SetShader<swr::ColorDepth>();
  int checked = 0;
  for (int t = 0; t < 1500; ++t) {
    RasterVertex v[3];
    RandomTriangle(rng, -8, 72, v);
    // Depth from a plane whose per-pixel change fits the 32-bit gradients even on slivers.
    const int64_t slopeX = static_cast<int64_t>(rng() % (1 << 18)) - (1 << 17);
    const int64_t slopeY = static_cast<int64_t>(rng() % (1 << 18)) - (1 << 17);
    for (RasterVertex& p : v) {
      p.z = static_cast<int32_t>((1 << 29) + slopeX * p.x + slopeY * p.y);
      for (int k = 0; k < 3; ++k)
        p.varyings[k] = rng() % 2 ? 0 : (rng() % 2 ? kOne : static_cast<int32_t>(rng() % kOne));
    }
    canvas.Clear(0x0841, 0xFFFF);
    canvas.rasterizer.DrawTriangle(v[0], v[1], v[2]);
    double channel[3][3], z[3];
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 3; ++k) channel[k][i] = v[i].varyings[k];
      z[i] = static_cast<uint32_t>(v[i].z);
    }
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 64; ++x) {
        if (!SampleCovered(v[0], v[1], v[2], x, y)) continue;
        ++checked;
        const uint16_t pixel = canvas.Pixel(x, y);
        const int field[3] = {pixel >> 11, (pixel >> 5) & 63, pixel & 31};
        const double scale[3] = {255.0 / (1 << 19), 255.0 / (1 << 18), 255.0 / (1 << 19)};
        for (int k = 0; k < 3; ++k) {
          const double exact = std::max(0.0, PlaneAt(v, channel[k], 16.0 * x, 16.0 * y)) * scale[k];
          ASSERT_NEAR(field[k], exact, 1.25)
              << "triangle " << t << " pixel " << x << "," << y << " channel " << k;
        }
        const double exactDepth = PlaneAt(v, z, 16.0 * x, 16.0 * y) / 65536.0;
        ASSERT_NEAR(canvas.DepthAt(x, y), exactDepth, 4.0)
            << "triangle " << t << " pixel " << x << "," << y << ": (" << v[0].x << "," << v[0].y
            << "," << v[0].z << ") (" << v[1].x << "," << v[1].y << "," << v[1].z << ") (" << v[2].x
            << "," << v[2].y << "," << v[2].z << ")";
      }
    }
  }
  EXPECT_GT(checked, 100000);
}

TEST(Triangle, LargeTrianglesAndSteepDepthStayExact) {
  // Vertices far outside a 320 x 240 screen (where 32-bit edge sums and area overflow) and a depth
  // range crossed within a few pixels (where 32-bit pre-step products overflow).
  std::mt19937 rng(4);
  Canvas canvas(320, 240);
  canvas.rasterizer.SetShader<swr::Depth>();
  for (int t = 0; t < 40; ++t) {
    RasterVertex v[3];
    for (RasterVertex& p : v) {
      p = Vertex(static_cast<int32_t>(rng() % (3600 * 16)) - 1700 * 16,
                 static_cast<int32_t>(rng() % (3600 * 16)) - 1700 * 16,
                 static_cast<int32_t>(rng() % 0x3FFFFFFF));
    }
    if (t % 2) {  // a narrow triangle whose depth crosses the whole range in 6 pixels
      const int32_t x0 = static_cast<int32_t>(rng() % 300) * 16,
                    y0 = static_cast<int32_t>(rng() % 40) * 16;
      v[0] = Vertex(x0 + 3, y0 + 1, 0);
      v[1] = Vertex(x0 + 9, y0 + 150 * 16, t % 4 == 1 ? 0 : 0x10000000);
      v[2] = Vertex(x0 + 6 * 16 + 5, y0 + 70 * 16, 0x3FFFFFFE);
    }
    if (DoubledArea(v[0], v[1], v[2]) < 0) std::swap(v[0], v[2]);
    const int64_t area = DoubledArea(v[0], v[1], v[2]);
    if (area < 16 || area > INT32_MAX) continue;
    canvas.Clear(0, 0xFFFF);
    canvas.rasterizer.DrawTriangle(v[0], v[1], v[2]);
    const double z[3] = {double(uint32_t(v[0].z)), double(uint32_t(v[1].z)),
                         double(uint32_t(v[2].z))};
    for (int y = 0; y < 240; ++y) {
      for (int x = 0; x < 320; ++x) {
        const bool covered = SampleCovered(v[0], v[1], v[2], x, y);
        ASSERT_EQ(canvas.Pixel(x, y) == 0xFFFF, covered)
            << "triangle " << t << " pixel " << x << "," << y;
        // Depth is checked on the steep slivers only: on triangles this large the 32-bit area
        // reciprocal keeps just a few bits, and gradients are that coarse by design.
        if (covered && t % 2) {
          const double exact =
              std::clamp(PlaneAt(v, z, 16.0 * x, 16.0 * y), 0.0, 4294967295.0) / 65536.0;
          ASSERT_NEAR(canvas.DepthAt(x, y), exact, 2.0)
              << "triangle " << t << " pixel " << x << "," << y;
        }
      }
    }
  }
}

TEST(Triangle, TrianglesBeyondTheFixedPointRangeAreNotDrawn) {
  Canvas canvas(32, 32);
  canvas.rasterizer.SetShader<swr::Plain>();
  // Doubled area above 2^31 - 1 in 28.4 units squared.
  canvas.rasterizer.DrawTriangle(Vertex(-3000 * 16, -3000 * 16), Vertex(-3000 * 16, 3000 * 16),
                                 Vertex(3000 * 16, -3000 * 16));
  // A sliver whose far vertex lies beyond the 28.4 range the edge walker holds.
  canvas.rasterizer.DrawTriangle(Vertex(0, 0), Vertex(0, 16 * 20),
                                 Vertex(INT32_MAX - 100, 16 * 10));
  canvas.rasterizer.DrawTriangle(Vertex(0, INT32_MIN + 5), Vertex(0, 16 * 20), Vertex(16, 16 * 10));
  EXPECT_EQ(canvas.Colors(), std::vector<uint16_t>(32 * 32, 0));
  EXPECT_TRUE(canvas.GuardsIntact());
}

TEST(Triangle, PathChoiceFollowsTheSettings) {
  // With w = 1 everywhere the perspective spans give the affine values within one step; a
  // threshold above the area keeps the affine path exactly.
  std::mt19937 rng(12);
  const std::vector<uint16_t> texture = RandomTexture(rng, 8, 8);
  std::vector<RasterVertex> triangles;
  for (int t = 0; t < 20; ++t) {
    RasterVertex v[3];
    RandomTriangle(rng, -5, 45, v);
    for (RasterVertex& p : v) p.w = kOne;
    triangles.insert(triangles.end(), v, v + 3);
  }
  const Render affine = DrawWith(5, triangles, texture, 0, 0, 40, 32, 0);
  const Render spans = DrawWith(5, triangles, texture, 0, 0, 40, 32, 1);
  int differing = 0;
  for (size_t p = 0; p < affine.color.size(); ++p) {
    const int a = affine.color[p], s = spans.color[p];
    EXPECT_LE(std::abs((a >> 11) - (s >> 11)), 1);
    EXPECT_LE(std::abs(((a >> 5) & 63) - ((s >> 5) & 63)), 1);
    EXPECT_LE(std::abs((a & 31) - (s & 31)), 1);
    EXPECT_LE(std::abs(affine.depth[p] - spans.depth[p]), 1);
    differing += a != s;
  }
  EXPECT_GT(differing, 0);  // the spans really ran

  Canvas canvas(40, 32, 0x1111, 0xC000);
  canvas.rasterizer.SetShader<swr::ColorDepth>();
  canvas.rasterizer.perspectiveCorrect = 1;
  canvas.rasterizer.subdivAreaThreshold = INT32_MAX;
  for (size_t i = 0; i < triangles.size(); i += 3) {
    canvas.rasterizer.DrawTriangle(ForVariant(triangles[i], 5), ForVariant(triangles[i + 1], 5),
                                   ForVariant(triangles[i + 2], 5));
  }
  EXPECT_EQ(canvas.Colors(), affine.color);
  EXPECT_EQ(canvas.Depths(), affine.depth);
}

// No interpolated colour rises above the largest value its vertices hold, on either path: red is 0
// at every vertex, so a red pixel is a carry out of an overshooting green; green and blue stay
// within their vertex maxima. Colours above 1.0 at a vertex still carry (lit textures of green 2.0).
TEST(Triangle, InterpolatedColoursStayWithinTheirVertexValues) {
  std::mt19937 rng(91);
  const std::vector<uint16_t> texture(64, 0xFFFF);
  int drawn = 0;
  for (int key : {4, 5, 12}) {
    for (uint8_t perspective : {0, 1}) {
      Canvas canvas(64, 48);
      canvas.BindTexture(texture, 8, 8);
      swr::InstallShader(canvas.rasterizer, key);
      canvas.rasterizer.perspectiveCorrect = perspective;
      const int c = key & 8 ? 2 : 0;
      for (int t = 0; t < 1500; ++t) {
        RasterVertex v[3];
        RandomTriangle(rng, -8, 72, v);
        int32_t maxGreen = 0, maxBlue = 0;
        for (RasterVertex& p : v) {
          p.w = 0x4000 + static_cast<int32_t>(rng() % (16 * kOne));  // w from 1/4 to 16
          p.varyings[c] = 0;
          p.varyings[c + 1] = rng() % 2 ? kOne : kOne - static_cast<int32_t>(rng() % 0x800);
          p.varyings[c + 2] = kOne - static_cast<int32_t>(rng() % kOne);
          maxGreen = std::max(maxGreen, p.varyings[c + 1]);
          maxBlue = std::max(maxBlue, p.varyings[c + 2]);
        }
        canvas.Clear(0, 0xFFFF);
        canvas.rasterizer.DrawTriangle(v[0], v[1], v[2]);
        const int greenLimit = static_cast<int>((255u * static_cast<uint32_t>(maxGreen)) >> 18);
        const int blueLimit = static_cast<int>((255u * static_cast<uint32_t>(maxBlue)) >> 19);
        for (int y = 0; y < 48; ++y) {
          for (int x = 0; x < 64; ++x) {
            if (!SampleCovered(v[0], v[1], v[2], x, y)) continue;
            ++drawn;
            const uint16_t pixel = canvas.Pixel(x, y);
            ASSERT_EQ(pixel >> 11, 0) << "key " << key << " perspective " << int{perspective}
                                      << " triangle " << t << " pixel " << x << "," << y;
            ASSERT_LE((pixel >> 5) & 63, greenLimit) << key << " " << t << " " << x << "," << y;
            ASSERT_LE(pixel & 31, blueLimit) << key << " " << t << " " << x << "," << y;
          }
        }
      }
    }
  }
  EXPECT_GT(drawn, 100000);

  // Green 2.0 at every vertex on a white texel: the field carries into red, as the variant defines.
  Canvas canvas(16, 16);
  const std::vector<uint16_t> green(4, 0x07E0);
  canvas.BindTexture(green, 2, 2);
  canvas.rasterizer.SetShader<swr::TexColor>();
  canvas.rasterizer.perspectiveCorrect = 1;
  const std::initializer_list<int32_t> values = {0, 0, kOne, 2 * kOne, kOne};
  canvas.rasterizer.DrawTriangle(swr_test::PixelVertex(0, 0, values),
                                 swr_test::PixelVertex(0, 15, values),
                                 swr_test::PixelVertex(15, 0, values));
  EXPECT_EQ(canvas.Pixel(2, 2), 0x0FC0);
}

}  // namespace

}  // namespace triangle_test
