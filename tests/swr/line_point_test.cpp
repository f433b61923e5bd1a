#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "raster_fixture.h"
#include "swr/rasterizer.h"

namespace line_point_test {

namespace {

using swr_test::Canvas;
using swr_test::Vertex;

constexpr int32_t kOne = 0x10000;
using Pixels = std::vector<std::pair<int, int>>;

// The pixels a Plain line writes, in a canvas whose pixel (0, 0) sits at (8, 8).
Pixels LinePixels(int x0, int y0, int x1, int y1, int32_t subX0 = 0, int32_t subY1 = 0) {
  Canvas canvas(24, 24);
  canvas.rasterizer.SetShader<swr::Plain>();
  canvas.rasterizer.DrawLine(Vertex((x0 + 8) * 16 + subX0, (y0 + 8) * 16),
                             Vertex((x1 + 8) * 16, (y1 + 8) * 16 + subY1));
  Pixels drawn;
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 24; ++x) {
      if (canvas.Pixel(x, y) == 0xFFFF) drawn.push_back({x - 8, y - 8});
    }
  }
  return drawn;
}

struct LineCase {
  int x0, y0, x1, y1;
  Pixels pixels;  // in row order
};

TEST(Line, PixelsDrawn) {
  const LineCase cases[] = {
      {2, 0, 5, 0, {{3, 0}, {4, 0}, {5, 0}}},
      {0, 0, 3, 1, {{1, 0}, {2, 0}, {3, 1}}},
      {0, 0, 3, -1, {{1, -1}, {2, -1}, {3, -1}}},
      {0, 0, -3, 1, {{-2, 0}, {-1, 0}, {-3, 1}}},
      {0, 0, 2, 2, {{1, 1}, {2, 2}}},
      {0, 0, 1, -3, {{1, -3}, {0, -2}, {0, -1}}},
      {5, 5, 5, 9, {{5, 6}, {5, 7}, {5, 8}, {5, 9}}},
      {0, 0, 4, 4, {{1, 1}, {2, 2}, {3, 3}, {4, 4}}},
      {3, 3, 3, 3, {}},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(LinePixels(c.x0, c.y0, c.x1, c.y1), c.pixels)
        << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
  }
  // End points that differ only below a pixel draw nothing.
  EXPECT_EQ(LinePixels(3, 3, 3, 3, 5, 15), Pixels{});
}

TEST(Line, SharedEndPointIsDrawnOnce) {
  // The two segments store different depths; the shared end point keeps the first one's.
  Canvas canvas(16, 16);
  canvas.rasterizer.SetShader<swr::Depth>();
  canvas.Clear(0, 0x100);
  canvas.rasterizer.DrawLine(Vertex(16, 16, 0x00FF0000), Vertex(80, 48, 0x00FF0000));
  canvas.rasterizer.DrawLine(Vertex(80, 48, 0x00FE0000), Vertex(160, 48, 0x00FE0000));
  EXPECT_EQ(canvas.DepthAt(5, 3), 0xFF);  // the first segment's end, not drawn by the second
  EXPECT_EQ(canvas.DepthAt(6, 3), 0xFE);
}

TEST(Line, ValuesFollowTheFloorOfTheExactPosition) {
  // A steep line from (0, 0) to (1, 100) with red from 0 to 1.0: red steps by 655, carrying one on
  // 36 of its 100 steps, and x moves on the last step only.
  Canvas canvas(4, 128);
  canvas.rasterizer.SetShader<swr::Color>();
  canvas.rasterizer.DrawLine(Vertex(0, 0, 0, kOne, {0, 0, 0}),
                             Vertex(16, 1600, 0, kOne, {kOne, 0, 0}));
  for (int k = 1; k <= 100; ++k) {
    const int x = k == 100 ? 1 : 0;
    const uint32_t red = static_cast<uint32_t>(k) * kOne / 100;  // floor(k * 1.0 / 100)
    EXPECT_EQ(canvas.Pixel(x, k), ((255u * red) >> 19) << 11) << "step " << k;
    EXPECT_EQ(canvas.Pixel(1 - x, k), 0) << "step " << k;
  }

  // TexColorDepth from (10, 10) to (13, 11) with z 16.0 to 32.0 stores depths 21, 26, 32.
  Canvas depthCanvas(16, 16);
  const std::vector<uint16_t> texel = {0xFFFF};
  depthCanvas.BindTexture(texel, 1, 1);
  depthCanvas.rasterizer.SetShader<swr::TexColorDepth>();
  depthCanvas.rasterizer.DrawLine(
      Vertex(160, 160, 16 * kOne, kOne, {0, 0, kOne, kOne, kOne}),
      Vertex(13 * 16, 11 * 16, 32 * kOne, kOne, {0, 0, kOne, kOne, kOne}));
  EXPECT_EQ(depthCanvas.DepthAt(11, 10), 21);
  EXPECT_EQ(depthCanvas.DepthAt(12, 10), 26);
  EXPECT_EQ(depthCanvas.DepthAt(13, 11), 32);
  depthCanvas.rasterizer.SetShader<swr::TexColor>();
  depthCanvas.Clear();
  depthCanvas.rasterizer.DrawLine(
      Vertex(160, 160, 16 * kOne, kOne, {0, 0, kOne, kOne, kOne}),
      Vertex(13 * 16, 11 * 16, 32 * kOne, kOne, {0, 0, kOne, kOne, kOne}));
  EXPECT_EQ(depthCanvas.Pixel(12, 10), 0xFFFF);
  EXPECT_EQ(depthCanvas.DepthAt(12, 10), 0xFFFF);
}

TEST(Line, ClipAndRowSkipKeepTheUnclippedValues) {
  // Every line through the clip rectangle draws inside it exactly what it draws unclipped.
  auto draw = [](int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool clip, int32_t mask) {
    Canvas canvas(32, 32);
    canvas.rasterizer.SetShader<swr::ColorDepth>();
    if (clip) canvas.rasterizer.SetClipRect(5, 7, 20, 13);
    canvas.rasterizer.rowSkipMask = mask;
    canvas.rasterizer.DrawLine(Vertex(x0, y0, 0x100000, kOne, {0, kOne, 0x4000}),
                               Vertex(x1, y1, 0x3F000000, kOne, {kOne, 0, 0xC000}));
    EXPECT_TRUE(canvas.GuardsIntact());
    return std::make_pair(canvas.Colors(), canvas.Depths());
  };
  const int32_t lines[][4] = {
      {-40, -30, 600, 500}, {500, 10, 10, 400}, {0, 300, 511, 140}, {250, -50, 260, 600}};
  for (const auto& l : lines) {
    const auto full = draw(l[0], l[1], l[2], l[3], false, 0);
    const auto clipped = draw(l[0], l[1], l[2], l[3], true, 0);
    const auto skipped = draw(l[0], l[1], l[2], l[3], false, 1);
    int drawn = 0;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        const size_t p = static_cast<size_t>(y) * 32 + x;
        const bool inside = x >= 5 && x < 25 && y >= 7 && y < 20;
        drawn += inside && full.first[p] != 0;
        EXPECT_EQ(clipped.first[p], inside ? full.first[p] : 0) << x << "," << y;
        EXPECT_EQ(clipped.second[p], inside ? full.second[p] : 0xFFFF) << x << "," << y;
        EXPECT_EQ(skipped.first[p], y % 2 == 0 ? full.first[p] : 0) << x << "," << y;
      }
    }
    EXPECT_GT(drawn, 0);
  }
}

struct PointCase {
  int32_t x, y;
  bool drawn;
};

TEST(Point, PixelAndClip) {
  // Clip rectangle [2, 6) x [3, 7).
  const PointCase cases[] = {
      {0x18 + 32, 3 * 16, true},     // 1.5 pixels right of column 2 lands in column 3
      {2 * 16, 3 * 16, true},        // (clipMinX, clipMinY)
      {2 * 16 - 1, 3 * 16, false},   // just left of column 2
      {3 * 16, 2 * 16 + 15, false},  // row clipMinY - 1
      {3 * 16, 7 * 16, false},       // row clipMaxY
      {6 * 16, 4 * 16, false},       // column clipMaxX
      {5 * 16 + 15, 6 * 16 + 15, true}, {-1, 4 * 16, false},
  };
  for (const PointCase& c : cases) {
    Canvas canvas(8, 8);
    canvas.rasterizer.SetShader<swr::Plain>();
    canvas.rasterizer.SetClipRect(2, 3, 4, 4);
    canvas.rasterizer.DrawPoint(Vertex(c.x, c.y));
    int count = 0;
    for (uint16_t p : canvas.Colors()) count += p == 0xFFFF;
    EXPECT_EQ(count, c.drawn ? 1 : 0) << c.x << "," << c.y;
    if (c.drawn) {
      EXPECT_EQ(canvas.Pixel(c.x >> 4, c.y >> 4), 0xFFFF) << c.x << "," << c.y;
    }
  }
  // Row skip with offset 1 drops even rows.
  Canvas canvas(8, 8);
  canvas.rasterizer.SetShader<swr::Plain>();
  canvas.rasterizer.rowSkipMask = 1;
  canvas.rasterizer.rowSkipOffset = 1;
  canvas.rasterizer.DrawPoint(Vertex(16, 32));
  canvas.rasterizer.DrawPoint(Vertex(16, 48));
  EXPECT_EQ(canvas.Pixel(1, 2), 0);
  EXPECT_EQ(canvas.Pixel(1, 3), 0xFFFF);
}

}  // namespace

}  // namespace line_point_test
