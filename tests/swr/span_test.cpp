#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <random>
#include <utility>
#include <vector>

#include "raster_fixture.h"
#include "swr/raster_math.h"
#include "swr/rasterizer.h"

namespace span_test {

namespace {

using swr_test::Canvas;

constexpr int32_t kOne = 0x10000;

// A left edge at column x of row 1 carrying 1/w, z and varyings times 1/w, with x-gradients.
struct SpanSetup {
  swr::TriangleGradients gradients{};
  swr::TriangleEdge left{};
  swr::TriangleEdge right{};

  SpanSetup(int32_t leftX, int32_t rightX) {
    left.x = leftX;
    left.y = 1;
    left.gradients = &gradients;
    right.x = rightX;
    right.y = 1;
  }
  void Slot(int slot, int32_t value, int32_t dx) {
    left.values[slot] = value;
    gradients.dx[slot] = dx;
  }
};

template <class V>
void Span(Canvas& canvas, const SpanSetup& s, int32_t clipMinX, int32_t clipMaxX) {
  swr::RasterizeSpan<V>(s.left, s.right, clipMinX, clipMaxX, canvas.target, canvas.texture);
}

int Grey(uint16_t pixel) { return pixel & 31; }  // the blue field of a Lit grey: (255 Q) >> 11

TEST(Span, RowLengthsAndLimits) {
  // w = 1 throughout: blocks of 16 and the tail give the plain linear values.
  for (int length : {1, 15, 16, 17, 33, 40}) {
    for (int32_t clipMinX : {0, 3}) {
      Canvas canvas(48, 3, 0x1111);
      SpanSetup s(2, 2 + length);
      s.Slot(0, kOne, 0);
      s.Slot(2, 0, 0x600);  // red rises by 3/128 per pixel
      s.Slot(3, kOne, 0);
      s.Slot(4, 0, 0);
      Span<swr::Color>(canvas, s, clipMinX, 40);
      for (int x = 0; x < 48; ++x) {
        const bool drawn = x >= std::max(2, clipMinX) && x < std::min(2 + length, 40);
        if (!drawn) {
          ASSERT_EQ(canvas.Pixel(x, 1), 0x1111) << length << " " << x;
          continue;
        }
        const uint32_t red = static_cast<uint32_t>(x - 2) * 0x600;
        const int expected = static_cast<int>((255u * red) >> 19);
        ASSERT_NEAR(canvas.Pixel(x, 1) >> 11, expected, 1) << length << " " << x;
        ASSERT_EQ((canvas.Pixel(x, 1) >> 5) & 63, 63) << length << " " << x;
      }
      EXPECT_EQ(canvas.Pixel(0, 0), 0x1111);
      EXPECT_EQ(canvas.Pixel(0, 2), 0x1111);
    }
  }
  // Nothing when the left edge is at or right of the right edge, or the clip leaves nothing.
  Canvas canvas(48, 3, 0x1111);
  SpanSetup same(10, 10);
  Span<swr::Plain>(canvas, same, 0, 48);
  SpanSetup clippedAway(10, 20);
  Span<swr::Plain>(canvas, clippedAway, 20, 48);
  Span<swr::Plain>(canvas, clippedAway, 0, 10);
  EXPECT_EQ(canvas.Colors(), std::vector<uint16_t>(48 * 3, 0x1111));
}

TEST(Span, EveryBlockStartsFromTheExactPerspectiveValue) {
  // Intensity 200.0 / w with 1/w falling steeply: at the start of each block the grey is that of
  // the intensity recovered with that column's own w, not the previous block's steps continued.
  Canvas canvas(64, 3);
  canvas.rasterizer.SetShader<swr::Lit>();
  SpanSetup s(0, 40);
  const int32_t invW0 = 0x40000, dInvW = -0x1800;  // w from 0.25 to about 2.5
  const int32_t intensity0 = 200 * kOne, dIntensity = -3 * kOne;
  const int32_t p0 = static_cast<int32_t>((static_cast<int64_t>(intensity0) * invW0) >> 16);
  s.Slot(0, invW0, dInvW);
  s.Slot(2, p0, static_cast<int32_t>((static_cast<int64_t>(dIntensity) * invW0) >> 16) - 0x10000);
  Span<swr::Lit>(canvas, s, 0, 64);
  for (int blockStart : {0, 16, 32}) {
    const uint32_t q = static_cast<uint32_t>(invW0) +
                       static_cast<uint32_t>(blockStart) * static_cast<uint32_t>(dInvW);
    const uint32_t p = static_cast<uint32_t>(p0) +
                       static_cast<uint32_t>(blockStart) * static_cast<uint32_t>(s.gradients.dx[2]);
    const int32_t w = swr::Reciprocal16(static_cast<int32_t>(q));
    const int32_t value =
        static_cast<int32_t>((static_cast<int64_t>(static_cast<int32_t>(p)) * w) >> 16);
    const int level = std::clamp(value >> 16, 0, 255);
    EXPECT_EQ(Grey(canvas.Pixel(blockStart, 1)), (255 * level) >> 11) << blockStart;
  }
  // Plain linear interpolation of the intensity would differ markedly in the middle of the row.
  int differing = 0;
  for (int x = 0; x < 40; ++x) {
    const int linear = std::clamp((intensity0 + x * dIntensity) >> 16, 0, 255);
    differing += Grey(canvas.Pixel(x, 1)) != (255 * linear) >> 11;
  }
  EXPECT_GT(differing, 5);
}

TEST(Span, ClippedStartTakesTheAdvancedValues) {
  // A span clipped at column 9 draws what a span starting there with advanced values draws.
  Canvas clipped(48, 3), direct(48, 3);
  SpanSetup a(4, 45), b(9, 45);
  const int32_t slots[][2] = {
      {0x30000, -0x1000}, {0x12340000, 0x100000}, {0x8000, 0x300}, {0x30000, -0x900}, {0, 0x1200}};
  for (int i = 0; i < 5; ++i) {
    a.Slot(i, slots[i][0], slots[i][1]);
    b.Slot(i, slots[i][0] + 5 * slots[i][1], slots[i][1]);
  }
  for (Canvas* c : {&clipped, &direct}) c->Clear(0, 0xFFFF);
  Span<swr::ColorDepth>(clipped, a, 9, 48);
  Span<swr::ColorDepth>(direct, b, 0, 48);
  EXPECT_EQ(clipped.Colors(), direct.Colors());
  EXPECT_EQ(clipped.Depths(), direct.Depths());
  EXPECT_EQ(clipped.Pixel(8, 1), 0);
  EXPECT_NE(clipped.Pixel(9, 1), 0);
  EXPECT_EQ(clipped.DepthAt(9, 1), 0x1284);
}

TEST(Span, PlainAndDepthIgnoreOneOverWAndVaryings) {
  Canvas canvas(48, 3, 0x1111, 0xFFFF);
  SpanSetup s(3, 37);
  s.Slot(0, 1, -0x7FFFFFFF);  // garbage 1/w
  for (int i = 2; i < 10; ++i) s.Slot(i, 0x7FFFFFFF, -12345);
  s.Slot(1, 0x10000000, 0x10000);
  Span<swr::Depth>(canvas, s, 0, 48);
  for (int x = 3; x < 37; ++x) {
    EXPECT_EQ(canvas.Pixel(x, 1), 0xFFFF) << x;
    EXPECT_NEAR(canvas.DepthAt(x, 1), 0x1000 + (x - 3) / 65536.0 * 0x10000, 1) << x;
  }
  canvas.Clear(0x1111);
  Span<swr::Plain>(canvas, s, 5, 30);
  for (int x = 0; x < 48; ++x)
    EXPECT_EQ(canvas.Pixel(x, 1), x >= 5 && x < 30 ? 0xFFFF : 0x1111) << x;
}

TEST(Span, DistantGeometryKeepsItsSign) {
  // 1/w falling to a few units (w beyond 8192.0), where the reciprocal would flip sign: the
  // intensity must stay positive rather than turn into black.
  Canvas canvas(48, 3);
  SpanSetup s(0, 20);
  s.Slot(0, 40, -3);
  s.Slot(2, 4000, 0);  // 100.0 / w at the first pixel
  Span<swr::Lit>(canvas, s, 0, 48);
  for (int x = 0; x < 20; ++x) EXPECT_GT(Grey(canvas.Pixel(x, 1)), 0) << x;
}

// Steep perspective triangles (w from 0.1 to 30 over a few dozen pixels) with an index texture:
// every drawn pixel must show a texel that the exact perspective mapping, worked out here in
// double precision from the vertices, gives within 16 columns of it on its row (the reach of a
// block between two exact divisions), or on the way to the column after the row, which the last
// run may aim at while 1/w there is above 0. Three texels of slack cover the fixed-point 1/w of
// distant vertices (about 11 bits at w = 30).
TEST(Span, SteepPerspectiveTrianglesShowTheirExactTexels) {
  constexpr int kW = 160, kH = 120, kTex = 64;
  std::vector<uint16_t> texels(kTex * kTex);
  for (int r = 0; r < kTex; ++r)
    for (int c = 0; c < kTex; ++c) texels[r * kTex + c] = static_cast<uint16_t>(r << 6 | c);
  Canvas canvas(kW, kH, 0xFFFF);
  canvas.BindTexture(texels, kTex, kTex);
  canvas.rasterizer.SetShader<swr::Tex>();
  canvas.rasterizer.perspectiveCorrect = 1;

  std::mt19937 rng(18);
  long checked = 0, rowsPastHorizon = 0, failures = 0;
  for (int t = 0; t < 400; ++t) {
    swr::RasterVertex v[3];
    for (int i = 0; i < 3; ++i) {
      // One vertex near, one far, one anywhere between (evenly in log w).
      const double w = i == 0   ? 0.1 + (rng() % 1000) / 5000.0
                       : i == 1 ? 20.0 + (rng() % 1000) / 100.0
                                : 0.1 * std::pow(300.0, (rng() % 1001) / 1000.0);
      v[i] = swr_test::Vertex(
          static_cast<int32_t>(rng() % (kW * 16)), static_cast<int32_t>(rng() % (kH * 16)), 0,
          static_cast<int32_t>(w * kOne),
          {static_cast<int32_t>(rng() % kOne), static_cast<int32_t>(rng() % kOne)});
    }
    if (swr_test::DoubledArea(v[0], v[1], v[2]) < 0) std::swap(v[0], v[2]);
    if (swr_test::DoubledArea(v[0], v[1], v[2]) < 16) continue;
    canvas.Clear(0xFFFF);
    canvas.rasterizer.DrawTriangle(v[0], v[1], v[2]);

    // The exact 1/w and texel coordinates (in texel widths, 0 to 63) at a point of the screen.
    double px[3], py[3], q[3];
    for (int i = 0; i < 3; ++i) {
      px[i] = v[i].x / 16.0;
      py[i] = v[i].y / 16.0;
      q[i] = 1.0 / (v[i].w / 65536.0);
    }
    const double area = (py[1] - py[2]) * (px[0] - px[2]) + (px[2] - px[1]) * (py[0] - py[2]);
    struct Exact {
      double invW, s, t;
    };
    auto exact = [&](double x, double y) {
      const double b0 = ((py[1] - py[2]) * (x - px[2]) + (px[2] - px[1]) * (y - py[2])) / area;
      const double b1 = ((py[2] - py[0]) * (x - px[2]) + (px[0] - px[2]) * (y - py[2])) / area;
      const double b[3] = {b0, b1, 1 - b0 - b1};
      Exact e{0, 0, 0};
      for (int i = 0; i < 3; ++i) {
        e.invW += b[i] * q[i];
        e.s += b[i] * q[i] * v[i].varyings[0] / 65536.0;
        e.t += b[i] * q[i] * v[i].varyings[1] / 65536.0;
      }
      e.s *= (kTex - 1) / e.invW;
      e.t *= (kTex - 1) / e.invW;
      return e;
    };
    // How far a texel index lies outside the range [a, b] of texel coordinates, on a texture that
    // repeats every 63 texel widths.
    auto outside = [](int index, double a, double b) {
      const double lo = std::min(a, b), hi = std::max(a, b);
      double best = 1e9;
      for (int k = -2; k <= 2; ++k) {
        const double c0 = index + 63.0 * k, c1 = c0 + 1;
        best = std::min(best, c1 < lo ? lo - c1 : c0 > hi ? c0 - hi : 0.0);
      }
      return best;
    };

    for (int y = 0; y < kH; ++y) {
      int first = -1, last = -1;
      for (int x = 0; x < kW; ++x) {
        if (canvas.Pixel(x, y) == 0xFFFF) continue;
        if (first < 0) first = x;
        last = x;
      }
      if (first < 0) continue;
      // The row's exact crossings with the triangle's edges.
      double left = 1e9, right = -1e9;
      for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        if ((py[i] <= y) == (py[j] <= y)) continue;
        const double cross = px[i] + (px[j] - px[i]) * (y - py[i]) / (py[j] - py[i]);
        left = std::min(left, cross);
        right = std::max(right, cross);
      }
      const bool endBeyondHorizon = exact(last + 1, y).invW <= 0;
      rowsPastHorizon += endBeyondHorizon;
      const double reach = endBeyondHorizon ? right : last + 1;
      for (int x = first; x <= last; ++x) {
        const Exact a = exact(std::max(left, x - 16.0), y);
        const Exact b = exact(std::min(reach, x + 16.0), y);
        const uint16_t texel = canvas.Pixel(x, y);
        const int column = texel & 63, row = texel >> 6;  // v grows up from the last row
        const double off = std::max(outside(column, a.s, b.s), outside(kTex - 1 - row, a.t, b.t));
        ++checked;
        if (off > 3.0 && ++failures <= 5) {
          const Exact e = exact(x, y);
          ADD_FAILURE() << std::setprecision(3) << "triangle " << t << " pixel " << x << "," << y
                        << " (row from " << first << " to " << last << "): texel (" << column << ","
                        << row << "), exact (" << e.s << "," << (kTex - 1) - e.t << "), " << off
                        << " texels beyond its reach";
        }
      }
    }
  }
  EXPECT_EQ(failures, 0);
  EXPECT_GT(checked, 400000);
  EXPECT_GT(rowsPastHorizon, 1000);  // rows whose end column lies beyond the horizon
}

// A row of a receding triangle: 1/w = q0 + x dq and u / w = p0 + x dp at pixel x. The column after
// the row lies outside the triangle. When 1/w there is below the triangle's least 1/w (up to or
// past the horizon), the row's last run must not reach for it: the last pixel carries its own exact
// texel. When that column is still within the triangle's depth, the last pixel lies, as ever, part
// way towards the exact value there.
TEST(Span, LastRunEndsInsideTheTriangle) {
  struct Case {
    int length;
    int32_t dq;       // 1/w starts at 2.0 (w = 0.5)
    int32_t invWMin;  // the triangle's least 1/w; 0 for the last pixel's
  };
  const Case cases[] = {
      {21, -6452, 0},      // a block and a tail of 5; 1/w at the end column below 0
      {16, -8600, 0},      // one block ending on the row's end
      {37, -3490, 0},      // two blocks and a tail; 1/w at the end column above 0, below the last
      {18, -7600, 0},      // a tail of 2
      {21, -3000, 0x800},  // the end column within the triangle's depth (w up to 32 elsewhere)
  };
  constexpr int32_t q0 = 0x20000, u0 = 0x4000, uLast = 0xC000;
  // A 257 x 1 texture whose texel is its own column: the column is the top 8 bits of u.
  std::vector<uint16_t> texels(257);
  for (int c = 0; c < 257; ++c) texels[c] = static_cast<uint16_t>(c);
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "length " << k.length << ", 1/w step " << k.dq);
    const int last = k.length - 1;
    const int32_t qLast = q0 + last * k.dq;
    const int32_t qEnd = qLast + k.dq;
    const int32_t invWMin = k.invWMin != 0 ? k.invWMin : qLast;
    const int32_t p0 = static_cast<int32_t>(static_cast<int64_t>(u0) * q0 >> 16);
    const int32_t pLast = static_cast<int32_t>(static_cast<int64_t>(uLast) * qLast >> 16);
    const int32_t dp = (pLast - p0) / last;
    auto exactU = [&](int x) {
      return (p0 + static_cast<double>(x) * dp) / (q0 + static_cast<double>(x) * k.dq);
    };
    auto exactColumn = [&](int x) { return static_cast<int>(std::floor(256.0 * exactU(x))); };
    ASSERT_LT(exactColumn(last), 256);

    Canvas canvas(48, 3, 0xFFFF);
    canvas.BindTexture(texels, 257, 1);
    SpanSetup s(0, k.length);
    s.Slot(0, q0, k.dq);
    s.Slot(2, p0, dp);
    s.Slot(3, 0, 0);
    s.gradients.invWMin = invWMin;
    Span<swr::Tex>(canvas, s, 0, 48);

    // Every pixel between the exact texels 16 columns either side, the block rule's reach, up to
    // the end column while 1/w there is above 0.
    const int reach = qEnd > 0 ? k.length : last;
    for (int x = 0; x <= last; ++x) {
      const int a = exactColumn(std::max(0, x - 16)), b = exactColumn(std::min(reach, x + 16));
      EXPECT_GE(canvas.Pixel(x, 1), std::min(a, b) - 1) << "pixel " << x;
      EXPECT_LE(canvas.Pixel(x, 1), std::max(a, b) + 1) << "pixel " << x;
    }
    if (qEnd < invWMin) {
      EXPECT_NEAR(canvas.Pixel(last, 1), exactColumn(last), 1);
    } else {
      const double uEnd = exactU(k.length);
      const double expected = exactU(16) + (uEnd - exactU(16)) * (last - 16) / (k.length - 16);
      EXPECT_NEAR(canvas.Pixel(last, 1), 256.0 * expected, 1.5);
    }
    EXPECT_EQ(canvas.Pixel(k.length, 1), 0xFFFF);
  }
}

}  // namespace

}  // namespace span_test
