#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "raster_fixture.h"
#include "swr/raster_math.h"
#include "swr/rasterizer.h"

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

}  // namespace
