/*
 * Tests the rasterizer object itself rather than the detail of its pixels: the zeroed state of a
 * new instance, how SetClipRect clamps and saturates its rectangle, which drawer pointers the
 * base, derived and by-key installers store for each shader variant along with its varying count,
 * and that drawing through the IRasterizer interface reaches the installed drawers.
 */
#include "swr/rasterizer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "raster_fixture.h"

namespace rasterizer_test {

namespace {

using swr_test::Canvas;
using swr_test::PixelVertex;
using swr_test::Vertex;

TEST(Rasterizer, FreshObjectDrawsNothing) {
  Canvas canvas(16, 16);
  swr::RasterizerSubdivAffine fresh(&canvas.target, &canvas.texture);
  EXPECT_EQ(fresh.clipMinX, 0);
  EXPECT_EQ(fresh.clipMaxY, 0);
  EXPECT_EQ(fresh.rowSkipOffset, 0);
  EXPECT_EQ(fresh.rowSkipMask, 0);
  EXPECT_EQ(fresh.GetVaryingCount(), 0);
  EXPECT_EQ(fresh.triangleDrawer, nullptr);
  EXPECT_EQ(fresh.lineDrawer, nullptr);
  EXPECT_EQ(fresh.pointDrawer, nullptr);
  EXPECT_EQ(fresh.perspectiveCorrect, 1);
  EXPECT_EQ(fresh.subdivAreaThreshold, 0);

  // With no drawers installed and the clip rectangle at zero, these calls must leave the canvas
  // untouched; the canvas constructor's SetClipRect call applies only to its own member
  // rasterizer.
  const swr::RasterVertex a = PixelVertex(0, 0), b = PixelVertex(0, 15), c = PixelVertex(15, 0);
  fresh.DrawTriangle(a, b, c);
  fresh.DrawLine(a, c);
  fresh.DrawPoint(b);
  // A variant installed, but the clip rectangle still empty as before the first viewport.
  fresh.SetShader<swr::Plain>();
  fresh.DrawTriangle(a, b, c);
  fresh.DrawLine(a, c);
  fresh.DrawPoint(PixelVertex(0, 0));
  EXPECT_EQ(canvas.Colors(), std::vector<uint16_t>(256, 0));
}

struct ClipCase {
  int32_t x, y, w, h;
  int32_t minX, minY, maxX, maxY;
};

TEST(Rasterizer, SetClipRect) {
  // Each row gives x, y, w, h and the expected bounds: -10, -5, 20, 10 clamps the low corner to 0
  // and keeps the far corner at 10, 5; a far corner below 0 clamps to 0; INT32_MAX plus 10
  // saturates at INT32_MAX instead of wrapping.
  const ClipCase cases[] = {
      {-5, 10, 20, -30, 0, 10, 15, 0},
      {-10, -5, 20, 10, 0, 0, 10, 5},
      {-30, 0, 20, 10, 0, 0, 0, 10},
      {300, 200, 100, 100, 300, 200, 400, 300},
      {INT32_MAX, INT32_MAX - 1, 10, 10, INT32_MAX, INT32_MAX - 1, INT32_MAX, INT32_MAX},
      {INT32_MIN, 0, -10, 5, 0, 0, 0, 5},
  };
  Canvas canvas(4, 4);
  for (const ClipCase& c : cases) {
    canvas.rasterizer.SetClipRect(c.x, c.y, c.w, c.h);
    EXPECT_EQ(canvas.rasterizer.clipMinX, c.minX) << c.x << "," << c.y << "," << c.w << "," << c.h;
    EXPECT_EQ(canvas.rasterizer.clipMinY, c.minY) << c.x << "," << c.y << "," << c.w << "," << c.h;
    EXPECT_EQ(canvas.rasterizer.clipMaxX, c.maxX) << c.x << "," << c.y << "," << c.w << "," << c.h;
    EXPECT_EQ(canvas.rasterizer.clipMaxY, c.maxY) << c.x << "," << c.y << "," << c.w << "," << c.h;
  }
}

// Installs V on one rasterizer in two stages and on a second one by V::key, checking that the
// drawer pointers and the varying count agree at each step; both rasterizers share the canvas's
// target and texture.
template <class V>
void ExpectInstalledBothWays(int32_t count) {
  Canvas canvas(4, 4);
  swr::RasterizerSubdivAffine& r = canvas.rasterizer;
  r.SetShader<swr::Plain>();
  const auto plainTriangle = r.triangleDrawer;
  // The base form leaves the triangle drawer alone; the derived form replaces it.
  r.swr::RasterizerTemplateShaderBase::SetShader<V>();
  EXPECT_EQ(r.triangleDrawer, plainTriangle);
  EXPECT_EQ(r.lineDrawer, &swr::RasterizerTemplateShaderBase::RasterizeLine<V>);
  EXPECT_EQ(r.pointDrawer, &swr::RasterizerTemplateShaderBase::RasterizePoint<V>);
  EXPECT_EQ(r.GetVaryingCount(), count);
  r.SetShader<V>();
  EXPECT_EQ(r.triangleDrawer, &swr::RasterizerSubdivAffine::RasterizeTriangle<V>);
  // Installing by key makes the same stores.
  swr::RasterizerSubdivAffine byKey(&canvas.target, &canvas.texture);
  swr::InstallShader(byKey, V::key);
  EXPECT_EQ(byKey.triangleDrawer, r.triangleDrawer);
  EXPECT_EQ(byKey.lineDrawer, r.lineDrawer);
  EXPECT_EQ(byKey.pointDrawer, r.pointDrawer);
  EXPECT_EQ(byKey.GetVaryingCount(), count);
}

TEST(Rasterizer, ShaderInstallersAndVaryingCounts) {
  // The counts add up per feature: Lit adds 1, Tex 2, Color 3 and Depth none, so TexColorLit has 2
  // + 3 + 1 = 6.
  ExpectInstalledBothWays<swr::Plain>(0);
  ExpectInstalledBothWays<swr::Depth>(0);
  ExpectInstalledBothWays<swr::Lit>(1);
  ExpectInstalledBothWays<swr::LitDepth>(1);
  ExpectInstalledBothWays<swr::Color>(3);
  ExpectInstalledBothWays<swr::ColorDepth>(3);
  ExpectInstalledBothWays<swr::ColorLit>(4);
  ExpectInstalledBothWays<swr::ColorLitDepth>(4);
  ExpectInstalledBothWays<swr::Tex>(2);
  ExpectInstalledBothWays<swr::TexDepth>(2);
  ExpectInstalledBothWays<swr::TexLit>(3);
  ExpectInstalledBothWays<swr::TexLitDepth>(3);
  ExpectInstalledBothWays<swr::TexColor>(5);
  ExpectInstalledBothWays<swr::TexColorDepth>(5);
  ExpectInstalledBothWays<swr::TexColorLit>(6);
  ExpectInstalledBothWays<swr::TexColorLitDepth>(6);
}

TEST(Rasterizer, DrawsThroughTheInterface) {
  Canvas canvas(8, 8);
  swr::IRasterizer& r = canvas.rasterizer;
  canvas.rasterizer.SetShader<swr::Plain>();
  r.SetClipRect(0, 0, 8, 8);
  r.DrawPoint(PixelVertex(1, 1));
  r.DrawLine(PixelVertex(2, 5), PixelVertex(5, 5));
  // Pixel (6, 0) has its sample on the top-left vertex itself, which the fill rule draws; Plain
  // writes 0xFFFF.
  r.DrawTriangle(PixelVertex(6, 0), PixelVertex(6, 2), PixelVertex(8, 0));
  EXPECT_EQ(canvas.Pixel(1, 1), 0xFFFF);
  EXPECT_EQ(canvas.Pixel(3, 5), 0xFFFF);
  EXPECT_EQ(canvas.Pixel(6, 0), 0xFFFF);
  EXPECT_EQ(canvas.Pixel(0, 0), 0);
}

}  // namespace

}  // namespace rasterizer_test
