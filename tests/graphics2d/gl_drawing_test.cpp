// The 2D device's drawing through the GL front end and the rasterizer: polygons and turned or
// stretched tiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixgl/front_end.h"
#include "fixgl/front_end_state.h"
#include "graphics2d/graphics_device.h"
#include "tests/graphics2d/device_fixture.h"

namespace gl_drawing_test {

using namespace screen_test;

namespace {

using GlDrawing = DeviceFixture;

// True when every painted cell shows one of the sprite's texels (the rasterizer scales texture
// coordinates by the last column and row, so exact texel positions are its own business).
bool PaintedFromSprite(const Surface16& s, uint16_t background) {
  std::vector<bool> texel(65536, false);
  for (int i = 0; i < s.width * s.height; ++i) texel[s.pixels[i]] = true;
  for (int i = 0; i < 320 * 240; ++i) {
    const uint16_t v = ConsoleScreen::backBuffer[i];
    if (v != background && !texel[v]) return false;
  }
  return true;
}

// The painted cells' bounding box: x0, y0, x1, y1 (inclusive); all -1 when none.
std::vector<int> Box(uint16_t background) {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x)
      if (ConsoleScreen::backBuffer[y * 320 + x] != background) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
      }
  if (x1 < 0) return {-1, -1, -1, -1};
  return {x0, y0, x1, y1};
}

void Square(OpenGLRainbows* d, bool counterClockwise, uint32_t colour) {
  const int xs[4] = {10, 10, 50, 50};
  const int ys[4] = {10, 50, 50, 10};  // down, right, up: anticlockwise on the screen
  for (int i = 0; i < 4; ++i) {
    const int k = counterClockwise ? i : 3 - i;
    d->AddPolygonVertex(xs[k], ys[k], 0, 0, colour);
  }
}

TEST_F(GlDrawing, PolygonWindingDecidesWhatIsDrawn) {
  device->BeginPolygon(-1);
  Square(device, false, 0xFFFFFF);
  device->FinishPolygon();
  EXPECT_TRUE(Painted().empty());
  device->BeginPolygon(-1);
  Square(device, true, 0x0000FF);
  device->FinishPolygon();
  EXPECT_EQ((std::vector<int>{10, 10, 49, 49}), Box(kBackground));
  EXPECT_EQ(0xF800, Back(20, 20));
}

TEST_F(GlDrawing, FinishDrawsTheBufferAgainAndLaterVerticesExtendIt) {
  device->BeginPolygon(-1);
  device->AddPolygonVertex(10, 10, 0, 0, 0xFFFFFF);
  device->AddPolygonVertex(10, 50, 0, 0, 0xFFFFFF);
  device->AddPolygonVertex(50, 50, 0, 0, 0xFFFFFF);
  device->FinishPolygon();
  const std::vector<std::string> once = Painted();
  ASSERT_FALSE(once.empty());
  device->FinishPolygon();
  EXPECT_EQ(once, Painted());
  device->AddPolygonVertex(50, 10, 0, 0, 0xFFFFFF);
  device->FinishPolygon();
  EXPECT_EQ((std::vector<int>{10, 10, 49, 49}), Box(kBackground));
  EXPECT_EQ(512, PolygonBuffer.capacity);
}

TEST_F(GlDrawing, FinishHandsEveryBufferToAnOpenListEvenTooShortToDraw) {
  const int32_t list = fixgl::GenLists(1);
  fixgl::BeginList(list);
  device->BeginPolygon(-1);
  Square(device, true, 0xFFFFFF);
  device->FinishPolygon();
  EXPECT_EQ(4, fixgl::State().lists[list].vertices.count);
  // Two vertices make no triangle, yet they are what the list now holds.
  device->BeginPolygon(-1);
  device->AddPolygonVertex(1, 1, 0, 0, 0xFFFFFF);
  device->AddPolygonVertex(2, 2, 0, 0, 0xFFFFFF);
  device->FinishPolygon();
  EXPECT_EQ(2, fixgl::State().lists[list].vertices.count);
  EXPECT_EQ(0, fixgl::State().lists[list].indices.count);
  fixgl::EndList();
  EXPECT_EQ((std::vector<int>{-1, -1, -1, -1}), Box(kBackground));
}

TEST_F(GlDrawing, KeyColouredVertexStillTakesItsColour) {
  device->BeginPolygon(-1);
  Square(device, true, 0x8000FF);
  device->FinishPolygon();
  // Red full, green none, blue half (its interpolation may round one step down).
  const uint16_t p = Back(30, 30);
  EXPECT_EQ(0x1F, p >> 11);
  EXPECT_EQ(0, (p >> 5) & 0x3F);
  EXPECT_NEAR(16, p & 0x1F, 1);
  EXPECT_EQ(0.0f, PolygonBuffer.items[0].alpha);
}

TEST_F(GlDrawing, TexturedPolygonShowsTheSprite) {
  PutSprite(1, 16, 16);
  device->BeginPolygon(1);
  device->AddPolygonVertex(0, 0, 0, 0, 0xFFFFFF);
  device->AddPolygonVertex(0, 16, 0, 16, 0xFFFFFF);
  device->AddPolygonVertex(16, 16, 16, 16, 0xFFFFFF);
  device->AddPolygonVertex(16, 0, 16, 0, 0xFFFFFF);
  device->FinishPolygon();
  // White times the texel is the texel: the sprite's own colours, its corners at the corners.
  EXPECT_EQ((std::vector<int>{0, 0, 15, 15}), Box(kBackground));
  EXPECT_TRUE(PaintedFromSprite(device->sprites[1], kBackground));
  // Upright: red grows to the right and green downward, as in the sprite.
  EXPECT_LT(Back(2, 8) >> 11, Back(13, 8) >> 11);
  EXPECT_LT((Back(8, 2) >> 5) & 0x3F, (Back(8, 13) >> 5) & 0x3F);
  // An empty sprite binds no texture and draws untextured rather than dividing by its size.
  Fill(kBackground);
  device->BeginPolygon(2);
  Square(device, true, 0x00FF00);
  device->FinishPolygon();
  EXPECT_EQ(0x07E0, Back(30, 30));
}

TEST_F(GlDrawing, BindingSetsTextureAndKeyOfTheSprite) {
  const TextureBinding& t = fixgl::State().texture;
  PutSprite(1, 16, 16);
  device->sprites[1].keyColour = 0x1234;
  device->sprites[1].hasKey = 1;
  device->BindSpriteTexture(1, 7, 3);
  EXPECT_EQ(1, PolygonTextureSprite);
  EXPECT_EQ(device->sprites[1].pixels, t.pixels);
  EXPECT_EQ(0x1234, t.colorKey);
  EXPECT_EQ(1, t.keyEnabled);
  // An empty sprite: no pixels, size 0 x 0, its own key (unkeyed) in force.
  device->BindSpriteTexture(2);
  EXPECT_EQ(nullptr, t.pixels);
  EXPECT_EQ(0, t.width);
  EXPECT_EQ(0xF810, t.colorKey);
  EXPECT_EQ(0, t.keyEnabled);
  // No texture: the key stays as it was.
  device->BindSpriteTexture(1);
  device->BindSpriteTexture(-1);
  EXPECT_EQ(-1, PolygonTextureSprite);
  EXPECT_EQ(nullptr, t.pixels);
  EXPECT_EQ(0x1234, t.colorKey);
}

TEST_F(GlDrawing, StretchedTilesAndTheirMirrors) {
  PutSprite(1, 8, 8);
  device->SetTileSize(1, 4, 4);
  device->PlaceStretchedTile(1, 3, 100, 100, 8, 8);  // column 1 of row 1, twice its size
  std::vector<int> box = Box(kBackground);
  EXPECT_EQ(100, box[0]);
  EXPECT_EQ(100, box[1]);
  EXPECT_NEAR(107, box[2], 1);  // the far edges reach a tenth past the last pixel
  EXPECT_NEAR(107, box[3], 1);
  EXPECT_TRUE(PaintedFromSprite(device->sprites[1], kBackground));
  EXPECT_LT(Back(101, 103) >> 11, Back(106, 103) >> 11);
  EXPECT_LT((Back(103, 101) >> 5) & 0x3F, (Back(103, 106) >> 5) & 0x3F);
  Fill(kBackground);
  device->PlaceStretchedTile(1, 3, 100, 100, -8, 8);  // mirrored: culled
  EXPECT_TRUE(Painted().empty());
  device->PlaceStretchedTile(1, 3, 100, 100, -8, -8);  // both: a half turn
  ASSERT_FALSE(Painted().empty());
  EXPECT_TRUE(PaintedFromSprite(device->sprites[1], kBackground));
  box = Box(kBackground);
  const int mx = (box[0] + box[2]) / 2, my = (box[1] + box[3]) / 2;
  EXPECT_GT(Back(box[0] + 1, my) >> 11, Back(box[2] - 1, my) >> 11);  // upside down
  EXPECT_GT((Back(mx, box[1] + 1) >> 5) & 0x3F, (Back(mx, box[3] - 1) >> 5) & 0x3F);
}

TEST_F(GlDrawing, TurnedTileAtNoTurnCoversTheTile) {
  PutSprite(1, 8, 8);
  device->SetTileSize(1, 4, 4);
  device->PlaceTurnedScaledTile(1, 2, 60, 60, 0.0f, 1.0f);
  EXPECT_EQ((std::vector<int>{60, 60, 63, 63}), Box(kBackground));
  EXPECT_EQ(device->sprites[1].pixels[4 * 8 + 0], Back(60, 60));
  Fill(kBackground);
  device->PlaceTurnedScaledTile(1, 2, 60, 60, 90.0f, 2.0f);
  const std::vector<int> box = Box(kBackground);
  EXPECT_NEAR(8, box[2] - box[0] + 1, 1);
  EXPECT_NEAR(8, box[3] - box[1] + 1, 1);
  // No tile size, or tiles wider than the picture: nothing.
  Fill(kBackground);
  device->SetTileSize(1, 16, 4);
  device->PlaceTurnedScaledTile(1, 0, 60, 60, 0.0f, 1.0f);
  device->PlaceStretchedTile(1, 0, 60, 60, 5, 5);
  EXPECT_TRUE(Painted().empty());
}

TEST_F(GlDrawing, NegativeTileSizesMirrorTheTexture) {
  PutSprite(1, 8, 8);
  // A negative tile width runs the texture right to left over an upright quad: drawn, mirrored.
  device->SetTileSize(1, -4, 4);
  device->PlaceStretchedTile(1, 0, 100, 100, 8, 8);
  ASSERT_FALSE(Painted().empty());
  EXPECT_TRUE(PaintedFromSprite(device->sprites[1], kBackground));
  EXPECT_GT(Back(103, 103) >> 11, Back(106, 103) >> 11);
  // Both negative: the turned tile's corners swap round, a half turn.
  Fill(kBackground);
  device->SetTileSize(1, -4, -4);
  device->PlaceTurnedScaledTile(1, 0, 60, 60, 0.0f, 1.0f);
  ASSERT_FALSE(Painted().empty());
  EXPECT_TRUE(PaintedFromSprite(device->sprites[1], kBackground));
  // The software tile of a negative size still draws nothing.
  Fill(kBackground);
  device->PlaceAnimTile(1, 0, 20, 20);
  EXPECT_TRUE(Painted().empty());
}

TEST_F(GlDrawing, NegativeWindowOriginSeparatesSoftwareAndGl) {
  PutSprite(1, 8, 8);
  device->SetTileSize(1, 8, 8);
  device->SetClipWindow(-10, -10, 50, 50);
  device->PlaceSprite(1, 0, 0);
  EXPECT_EQ((std::vector<int>{0, 0, 7, 7}), Box(kBackground));
  Fill(kBackground);
  device->PlaceStretchedTile(1, 0, 12, 12, 8, 8);
  const std::vector<int> box = Box(kBackground);
  EXPECT_EQ(2, box[0]);  // ten pixels up and left of where the software window puts (12, 12)
  EXPECT_EQ(2, box[1]);
}

TEST_F(GlDrawing, WindowPastTheScreenKeepsGlDrawingInsideTheBuffer) {
  device->SetClipWindow(300, 200, 100, 100);
  device->BeginPolygon(-1);
  device->AddPolygonVertex(0, 0, 0, 0, 0xFFFFFF);
  device->AddPolygonVertex(0, 100, 0, 0, 0xFFFFFF);
  device->AddPolygonVertex(100, 100, 0, 0, 0xFFFFFF);
  device->AddPolygonVertex(100, 0, 0, 0, 0xFFFFFF);
  device->FinishPolygon();
  EXPECT_EQ((std::vector<int>{300, 200, 319, 239}), Box(kBackground));
}

}  // namespace

}  // namespace gl_drawing_test
