// The front end's state calls: what Reset sets and keeps, buffer hand-over at a flip, the texture
// and key, the depth flag. The state is one global record, so each test sets what it reads.
#include "fixgl/front_end_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fixgl/front_end.h"
#include "swr/shader_variant.h"

namespace front_end_state_test {

namespace {

// Builds a raster vertex at the centre of pixel (px, py): positions are in 28.4, so px * 16 + 8
// adds half a pixel, and depth16 goes in the top half of z, which the depth buffer stores (5 reads
// back as 5). w is 1.0 in 16.16.
swr::RasterVertex PointAt(int32_t px, int32_t py, int32_t depth16) {
  swr::RasterVertex v{};
  v.x = px * 16 + 8;
  v.y = py * 16 + 8;
  v.z = depth16 << 16;
  v.w = 0x10000;
  return v;
}

// Every value checked after Reset is first set to something else, so each assertion shows Reset
// acting rather than a leftover default.
TEST(FrontEndState, ResetSetsKeyTargetAndAffinePathAndKeepsTheTexture) {
  fixgl::FrontEndState& s = fixgl::State();
  const std::vector<uint16_t> texels(4, 0x1234);
  fixgl::BindTexture(texels.data(), 2, 2);
  fixgl::SetColorKey(0x0001, 0);
  fixgl::SetDepthTest(1);
  s.currentList = 3;
  s.rasterizer.SetClipRect(1, 2, 3, 4);

  std::vector<uint16_t> color(16 * 8), depth(16 * 8);
  // Reset replaces the key (0x0001, off), the depth flag (on) and the current list (3) with fixed
  // values, whatever came before.
  fixgl::Reset(color.data(), depth.data(), 16, 8);
  EXPECT_EQ(s.target.colorBuffer, color.data());
  EXPECT_EQ(s.target.depthBuffer, depth.data());
  EXPECT_EQ(s.target.pitch, 16);
  EXPECT_EQ(s.target.height, 8);
  EXPECT_EQ(s.texture.colorKey, 0xF810);
  EXPECT_EQ(s.texture.keyEnabled, 1);
  EXPECT_EQ(s.depthTestEnabled, 0);
  EXPECT_EQ(s.currentList, -1);
  EXPECT_EQ(s.rasterizer.perspectiveCorrect, 0);
  // Kept: the bound texture and the clip rectangle.
  EXPECT_EQ(s.texture.pixels, texels.data());
  EXPECT_EQ(s.texture.width, 2);
  EXPECT_EQ(s.texture.height, 2);
  EXPECT_EQ(s.rasterizer.clipMinX, 1);
  // clipMaxY is 6 because SetClipRect takes an origin and a size: 2 + 4.
  EXPECT_EQ(s.rasterizer.clipMaxY, 6);
  // The state is global and texels dies with this test, so the texture is unbound before
  // returning.
  fixgl::BindTexture(nullptr, 0, 0);
  EXPECT_EQ(s.texture.pixels, nullptr);
  EXPECT_EQ(s.texture.colorKey, 0xF810);  // unbinding leaves the key alone
}

// Draws through the state's rasterizer, swaps in new colour and depth buffers, then draws again.
TEST(FrontEndState, FlipHandsOverBuffersAndKeepsPitch) {
  fixgl::FrontEndState& s = fixgl::State();
  std::vector<uint16_t> front(8 * 8, 0), back(8 * 8, 0), depth(8 * 8, 0xFFFF);
  fixgl::Reset(front.data(), depth.data(), 8, 8);
  const std::vector<uint16_t> texel = {0x1234};
  fixgl::BindTexture(texel.data(), 1, 1);
  s.rasterizer.SetClipRect(0, 0, 8, 8);
  s.rasterizer.SetShader<swr::TexDepth>();
  s.rasterizer.DrawPoint(PointAt(1, 1, 5));
  // Pixel (1, 1) at pitch 8 is index 9; the depth written is z's top half.
  EXPECT_EQ(front[9], 0x1234);
  EXPECT_EQ(depth[9], 5);

  std::vector<uint16_t> depth2(8 * 8, 0xFFFF);
  // Only the buffers change here; pitch and height stay as Reset set them.
  fixgl::SetDrawBuffers(back.data(), depth2.data());
  EXPECT_EQ(s.target.pitch, 8);
  EXPECT_EQ(s.target.height, 8);
  const std::vector<uint16_t> other = {0x4321};
  // The rebind reaches the very next draw, because the rasterizer reads the shared texture record.
  fixgl::BindTexture(other.data(), 1, 1);
  s.rasterizer.DrawPoint(PointAt(2, 1, 7));
  EXPECT_EQ(back[10], 0x4321);
  // The old front buffer is untouched, so the second point went only to the new buffers.
  EXPECT_EQ(front[10], 0);
  EXPECT_EQ(depth2[10], 7);
  fixgl::BindTexture(nullptr, 0, 0);
}

TEST(FrontEndState, FlagsAndKey) {
  fixgl::FrontEndState& s = fixgl::State();
  // Any nonzero value is stored as 1.
  fixgl::SetDepthTest(7);
  EXPECT_EQ(s.depthTestEnabled, 1);
  fixgl::SetDepthTest(0);
  EXPECT_EQ(s.depthTestEnabled, 0);
  fixgl::SetColorKey(0xABCD, 1);
  EXPECT_EQ(s.texture.colorKey, 0xABCD);
  EXPECT_EQ(s.texture.keyEnabled, 1);
}

TEST(FrontEndState, ViewportSetsTheStageAndAClipRectangleInsideTheTarget) {
  fixgl::FrontEndState& s = fixgl::State();
  std::vector<uint16_t> color(320 * 240), depth(320 * 240);
  fixgl::Reset(color.data(), depth.data(), 320, 240);
  const struct {
    int32_t x, y, w, h;
    int32_t clip[4];
  } cases[] = {
      {-10, -5, 20, 10, {0, 0, 10, 5}},
      {0, 0, 320, 240, {0, 0, 320, 240}},
      {300, 200, 100, 100, {300, 200, 320, 240}},
      {0, 0, 65536, 65536, {0, 0, 320, 240}},
      {400, 300, 10, 10, {320, 240, 320, 240}},
      {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, {320, 240, 320, 240}},
      {-100, -100, 50, 50, {0, 0, 0, 0}},
  };
  // The clip rectangle is the viewport cut to the 320 x 240 target; a viewport wholly outside
  // gives an empty rectangle at the nearest edge, and INT32_MAX origins and sizes still clamp to
  // the target edge.
  for (const auto& c : cases) {
    fixgl::Viewport(c.x, c.y, c.w, c.h);
    const int32_t got[4] = {s.rasterizer.clipMinX, s.rasterizer.clipMinY, s.rasterizer.clipMaxX,
                            s.rasterizer.clipMaxY};
    EXPECT_EQ(std::vector<int32_t>(got, got + 4), std::vector<int32_t>(c.clip, c.clip + 4)) << c.x;
  }
  // Centre is x + w / 2: -10 + 10 = 0.
  fixgl::Viewport(-10, -5, 20, 10);
  EXPECT_EQ(s.geometry.viewportCentreX, 0);
  EXPECT_EQ(s.geometry.viewportHalfWidth, 10);
  EXPECT_EQ(s.geometry.viewportHalfHeight, 5);
}

TEST(FrontEndState, CullFaceMapsTheGlNumbers) {
  fixgl::FrontEndState& s = fixgl::State();
  // GL front (0x404) gives mode 2, back (0x405) mode 1; front-and-back and an unknown value both
  // give 0.
  const struct { int32_t face, mode; } cases[] = {{0x404, 2}, {0x405, 1}, {0x408, 0}, {0, 0}};
  for (const auto& c : cases) {
    fixgl::CullFace(c.face);
    EXPECT_EQ(s.geometry.cullMode, c.mode) << c.face;
  }
}

TEST(FrontEndState, GeometryStageFeedsTheStateRasterizer) {
  fixgl::FrontEndState& s = fixgl::State();
  // The geometry stage holds the state's own rasterizer, matrix and light direction, so changing
  // these in the state reaches the stage.
  EXPECT_EQ(s.geometry.rasterizer, &s.rasterizer);
  EXPECT_EQ(s.geometry.combined, s.combined);
  EXPECT_EQ(s.geometry.lightDirection, s.lightDirection);
}

}  // namespace

}  // namespace front_end_state_test
