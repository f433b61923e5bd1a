/*
 * Checks the 16-bit surface type against the fixture's 320 x 240 back buffer: colour conversion to
 * and from RGB565, building surfaces from RGBA pictures, clipped, keyed, blended and stretched
 * drawing, collision tests, turned copies, grabs from the screen, transposing, copies, BMP writing
 * and loading pictures into scarce upper memory. Most tests run in the Surfaces fixture, whose
 * SetUp fills the back buffer with kBackground and clears the emulator's logs, so Painted() and
 * BlitKinds() report only what the test itself drew. Tests that set a blend mode or pixel routine
 * put the blend mode back to 0 before they end.
 */
#include "graphics2d/surface16.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/graphics2d/picture_fixtures.h"
#include "tests/graphics2d/screen_fixture.h"
#include "tests/test_support/captured_output.h"

namespace surface16_test {

using namespace screen_test;

namespace {

using Surfaces = ScreenFixture;

// Row-major lookup with `width` pixels per row; there is no bounds check, so callers keep x and y
// inside the surface.
uint16_t Px(const Surface16& s, int x, int y) { return s.pixels[y * s.width + x]; }

TEST(Colour565, ConversionsBothWays) {
  struct Case {
    uint32_t colour;
    uint16_t rgb565;
    uint32_t back;
  };
  // The 24-bit colour keeps red in its low byte: 0x8000FF has red 0xFF and blue 0x80, giving 31 <<
  // 11 = 0xF800 plus 0x80 >> 3 = 0x10, so 0xF810. Going back loses the dropped low bits, so white
  // returns as 0xF8FCF8, green keeping one more bit than red and blue.
  const Case cases[] = {
      {0xFF00FF, 0xF81F, 0xF800F8}, {0x8000FF, 0xF810, 0x8000F8}, {0xFFFFFF, 0xFFFF, 0xF8FCF8},
      {0x0000FF, 0xF800, 0x0000F8}, {0x00FF00, 0x07E0, 0x00FC00}, {0x000000, 0x0000, 0x000000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.rgb565, ColourToRgb565(c.colour)) << std::hex << c.colour;
    EXPECT_EQ(c.back, Rgb565ToColour(c.rgb565)) << std::hex << c.colour;
  }
  // The three-argument form takes red, green and blue separately, so (255, 0, 255) matches
  // 0xFF00FF from the table.
  EXPECT_EQ(0xF81Fu, RgbToRgb565(255, 0, 255));
}

// Covers three things: an alpha-0 pixel becomes the key and flags its row, a picture with no such
// pixel is unkeyed whatever key is asked for, and a rectangle is cut to the picture.
TEST_F(Surfaces, FromRgbaKeysAlphaZeroAndFlagsRows) {
  RgbaImage image;
  MakeImage(image, 2, 2, [](int x, int y) -> std::vector<uint8_t> {
    if (x == 1 && y == 0) return {0, 0, 0, 0};
    return {255, 255, 255, 255};
  });
  Surface16 s;
  ASSERT_TRUE(s.FromRgba(image, kDefaultKeyColour, nullptr));
  EXPECT_EQ(1, s.hasKey);
  // Key value 0xF810 stands in for the transparent pixel at (1, 0), and only row 0, which holds
  // it, is flagged.
  EXPECT_EQ(0xF810, s.keyColour);
  EXPECT_EQ(0xF810, Px(s, 1, 0));
  EXPECT_EQ(0xFFFF, Px(s, 0, 0));
  EXPECT_EQ(1, s.rowFlags[0]);
  EXPECT_EQ(0, s.rowFlags[1]);

  MakeImage(image, 2, 2, [](int, int) -> std::vector<uint8_t> { return {10, 20, 30, 255}; });
  ASSERT_TRUE(s.FromRgba(image, 0xFF00FF, nullptr));
  EXPECT_EQ(0, s.hasKey);
  // Without transparent pixels the key is reported as 0xFFFF and hasKey is 0, even though 0xFF00FF
  // was passed.
  EXPECT_EQ(0xFFFF, s.keyColour);

  // A rectangle reaching past the picture is cut, in the caller's rectangle too.
  PictureRect rect{1, 5, 0, 9};
  // The rectangle reads as left, right, top, bottom with inclusive edges: on a 2 x 2 picture,
  // right 5 and bottom 9 are cut to 1, leaving 1 x 2.
  ASSERT_TRUE(s.FromRgba(image, 0, &rect));
  EXPECT_EQ(1, s.width);
  EXPECT_EQ(2, s.height);
  EXPECT_EQ(1, rect.right);
  EXPECT_EQ(1, rect.bottom);

  // An empty rectangle gives an empty surface without a word (no upper-memory request of 0 bytes).
  PictureRect empty{3, 2, 0, 0};
  // Right 2 is left of left 3, so the rectangle holds nothing; the call fails, prints nothing and
  // leaves no pixel buffer.
  EXPECT_EQ("", test_support::StdoutOf([&] { EXPECT_FALSE(s.FromRgba(image, 0, &empty)); }));
  EXPECT_EQ(nullptr, s.pixels);
  EXPECT_EQ(0, s.width);
}

// Blit's arguments read as destination x and y, then the source rectangle's start and end corners,
// with the end excluded, so (0, 0, 10, 4) is the whole 10 x 4 surface.
TEST_F(Surfaces, BlitClipsToTheWindowAndNeverReadsBeforeThePicture) {
  Surface16 s;
  MakeNumbered(s, 10, 4);
  struct Case {
    const char* what;
    int clipX, clipY, clipW, clipH;
    int dx, dy, sx, sy, ex, ey;
    std::vector<std::string> painted;
    int probeX, probeY, srcX, srcY;  // a screen pixel and the source pixel it must show
  };
  // Destinations are relative to the clip window's origin. In the windowed case, dx -3 lands at
  // 97, which is cut to 100 and so shows source column 3, and the last column lands at 106; dy 18
  // lands at 68, and the window's bottom row is 69. A negative source start moves the drawn
  // picture the same way: sx -3 places column 0 at 23.
  const std::vector<Case> cases = {
      {"plain", 0, 0, 320, 240, 5, 6, 0, 0, 10, 4, Rect(5, 6, 14, 9), 5, 6, 0, 0},
      {"dx -5 starts at source column 5", 0, 0, 320, 240, -5, 0, 0, 0, 10, 4, Rect(0, 0, 4, 3), 0,
       0, 5, 0},
      {"window with an origin", 100, 50, 20, 20, -3, 18, 0, 0, 10, 4, Rect(100, 68, 106, 69), 100,
       68, 3, 0},
      {"right and bottom edges", 0, 0, 320, 240, 315, 238, 0, 0, 10, 4, Rect(315, 238, 319, 239),
       319, 239, 4, 1},
      {"negative source start", 0, 0, 320, 240, 20, 20, -3, -2, 10, 4, Rect(23, 22, 32, 25), 23, 22,
       0, 0},
      {"wholly outside", 0, 0, 320, 240, 400, 0, 0, 0, 10, 4, {}, -1, -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fill(kBackground);
    ConsoleScreen::clipX = c.clipX;
    ConsoleScreen::clipY = c.clipY;
    ConsoleScreen::clipWidth = c.clipW;
    ConsoleScreen::clipHeight = c.clipH;
    s.Blit(c.dx, c.dy, c.sx, c.sy, c.ex, c.ey);
    EXPECT_EQ(c.painted, Painted());
    // A probe of -1 marks a case where nothing may be drawn, so there is no pixel to compare.
    if (c.probeX >= 0) {
      EXPECT_EQ(Px(s, c.srcX, c.srcY), Back(c.probeX, c.probeY));
    }
  }
}

TEST_F(Surfaces, KeyedBlitThroughBlitterAndPixelRoutineAgree) {
  Surface16 s;
  MakeNumbered(s, 32, 8, [](int x, int y) { return (x + y) % 3 == 0; });
  ASSERT_EQ(1, s.hasKey);
  s.Blit(10, 10, 0, 0, 32, 8);
  // A keyed surface is drawn with exactly one keyed-copy blitter operation.
  EXPECT_EQ(std::vector<emu::BlitKind>{emu::BlitKind::kKeyedCopy}, BlitKinds());
  const std::vector<uint16_t> viaBlitter(ConsoleScreen::backBuffer,
                                         ConsoleScreen::backBuffer + 320 * 240);

  // The same picture stored pixel by pixel (the plain routine behind a non-zero alpha is not
  // reachable through the blend modes, so the routine is swapped in directly).
  Fill(kBackground);
  emu::ClearLogs();
  // Alpha 1 with the plain routine sends the draw through the per-pixel path, so no blitter
  // operation is logged; the result must still equal the keyed copy.
  ConsoleScreen::alpha = 1;
  ConsoleScreen::pixelRoutine = WritePixelPlain;
  s.Blit(10, 10, 0, 0, 32, 8);
  ConsoleScreen::SetBlendMode(0);
  EXPECT_TRUE(BlitKinds().empty());
  EXPECT_EQ(viaBlitter, std::vector<uint16_t>(ConsoleScreen::backBuffer,
                                              ConsoleScreen::backBuffer + 320 * 240));

  // And the 1:1 stretch of a power-of-two width lands on the same pixels.
  Fill(kBackground);
  // StretchBlit takes destination corners with the end excluded: 42 - 10 = 32 and 18 - 10 = 8
  // match the source size, so the scale is exactly 1.
  s.StretchBlit(10, 10, 42, 18);
  EXPECT_EQ(viaBlitter, std::vector<uint16_t>(ConsoleScreen::backBuffer,
                                              ConsoleScreen::backBuffer + 320 * 240));
}

// Blending at 255 still skips the keyed surface's transparent pixel, so (0, 0) stays 0 while (1,
// 0) changes.
TEST_F(Surfaces, BlendedBlitSkipsKeysOnlyInKeyedSurfaces) {
  RgbaImage image;
  MakeImage(image, 2, 1, [](int x, int) -> std::vector<uint8_t> {
    return x == 0 ? std::vector<uint8_t>{0, 0, 0, 0} : std::vector<uint8_t>{255, 255, 255, 255};
  });
  Surface16 keyed;
  keyed.FromRgba(image, kDefaultKeyColour, nullptr);
  Fill(0);
  ConsoleScreen::SetBlendMode(255);
  keyed.Blit(0, 0, 0, 0, 2, 1);
  EXPECT_EQ(0, Back(0, 0));
  EXPECT_NE(0, Back(1, 0));
  // Opaque white in a surface without transparent pixels (key 0xFFFF) is drawn, blended or
  // stretched.
  MakeImage(image, 2, 1, [](int, int) -> std::vector<uint8_t> { return {255, 255, 255, 255}; });
  Surface16 white;
  white.FromRgba(image, kDefaultKeyColour, nullptr);
  ASSERT_EQ(0xFFFF, white.keyColour);
  Fill(0);
  // The blend mode is still 255 here; each white pixel becomes 2 x 2, filling (0, 0) to (3, 3)
  // exclusive, because an unkeyed surface's 0xFFFF is never skipped.
  white.StretchBlit(0, 0, 4, 2);
  EXPECT_EQ((Rect(0, 0, 3, 1)), Painted(0));
  ConsoleScreen::SetBlendMode(0);
}

TEST_F(Surfaces, StretchBlitCornersAndMapping) {
  Surface16 s;
  MakeNumbered(s, 4, 4);
  // A 4 x 4 surface into an 8 x 8 area gives each source pixel a 2 x 2 block, so source (1, 2)
  // appears at (10 + 2, 10 + 4).
  s.StretchBlit(10, 10, 18, 18);
  const std::vector<uint16_t> forward(ConsoleScreen::backBuffer,
                                      ConsoleScreen::backBuffer + 320 * 240);
  EXPECT_EQ(Rect(10, 10, 17, 17), Painted());
  EXPECT_EQ(Px(s, 0, 0), Back(10, 10));
  EXPECT_EQ(Px(s, 0, 0), Back(11, 11));
  EXPECT_EQ(Px(s, 3, 3), Back(17, 17));
  EXPECT_EQ(Px(s, 1, 2), Back(12, 14));
  Fill(kBackground);
  // Swapped corners must give exactly the same picture, not a mirrored one.
  s.StretchBlit(18, 18, 10, 10);
  EXPECT_EQ(forward, std::vector<uint16_t>(ConsoleScreen::backBuffer,
                                           ConsoleScreen::backBuffer + 320 * 240));
  Fill(kBackground);
  s.StretchBlit(10, 10, 10, 20);  // x0 = x1
  s.StretchBlit(10, 10, 20, 10);  // y0 = y1
  EXPECT_TRUE(Painted().empty());
  // The 8 x 8 destination starts 4 pixels before the window, so only its last 4 x 4 shows,
  // beginning with source pixel (2, 2).
  s.StretchBlit(-4, -4, 4, 4);  // cut at the window's corner
  EXPECT_EQ(Rect(0, 0, 3, 3), Painted());
  EXPECT_EQ(Px(s, 2, 2), Back(0, 0));
}

TEST_F(Surfaces, CollisionTable) {
  Surface16 opaque, ring, empty;
  MakeNumbered(opaque, 10, 10);
  // Opaque only in its middle 4 x 4.
  MakeNumbered(ring, 10, 10, [](int x, int y) { return x < 3 || x > 6 || y < 3 || y > 6; });
  struct Case {
    const char* what;
    const Surface16* a;
    int ax, ay;
    const Surface16* b;
    int bx, by;
    bool hit;
  };
  // Opaque surfaces collide when their rectangles merely share an edge (at x 10), but not one
  // pixel apart. The ring's opaque middle spans 3..6 of its own area, so placed at (-4, -4) it
  // covers -1..2 and meets the opaque surface, while at (-7, -7) it only reaches -1 and misses.
  const std::vector<Case> cases = {
      {"opaque overlap", &opaque, 0, 0, &opaque, 5, 5, true},
      {"opaque touching edges", &opaque, 0, 0, &opaque, 10, 0, true},
      {"opaque apart", &opaque, 0, 0, &opaque, 11, 0, false},
      {"keyed touching", &ring, 0, 0, &opaque, 10, 0, false},
      {"overlap only in transparent parts", &ring, 0, 0, &ring, 6, 0, false},
      {"opaque parts meet", &ring, 0, 0, &ring, 3, 3, true},
      {"keyed second", &opaque, 0, 0, &ring, -4, -4, true},
      {"keyed second, transparent part only", &opaque, 0, 0, &ring, -7, -7, false},
      {"empty inside opaque", &empty, 5, 5, &opaque, 0, 0, false},
      {"opaque around empty", &opaque, 0, 0, &empty, 5, 5, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.hit, c.a->Collides(c.ax, c.ay, *c.b, c.bx, c.by)) << c.what;
  }
  // Regions: the ring's opaque middle as a tile; a region past the surface is cut, not read.
  EXPECT_TRUE(ring.RegionsCollide(0, 0, 3, 3, 4, 4, opaque, 3, 3, 0, 0, 1, 1));
  EXPECT_FALSE(ring.RegionsCollide(0, 0, 0, 0, 3, 3, opaque, 0, 0, 0, 0, 3, 3));
  // The source start (0, 20) lies below the 10-row ring, so the region is cut to nothing; the next
  // call's region has height 0.
  EXPECT_FALSE(ring.RegionsCollide(0, 0, 0, 20, 10, 10, opaque, 0, 0, 0, 0, 10, 10));
  EXPECT_FALSE(opaque.RegionsCollide(0, 0, 0, 0, 10, 0, opaque, 0, 0, 0, 0, 10, 10));
}

TEST(TurnSine, ApproximatesTheSineAndEndsForAnyAngle) {
  const float angles[] = {0.0f, 30.0f, 90.0f, 180.0f, 270.0f, 360.0f, -90.0f, 720.0f, 45.5f};
  for (float a : angles) {
    // TurnSine returns the sine in 16.16 fixed point, hence the division by 65536.
    EXPECT_NEAR(std::sin(a * 3.14159265 / 180.0), TurnSine(a) / 65536.0, 0.002) << a;
  }
  // The tolerance of 1.0 only asks for a value near the sine's range; the point is that a huge
  // angle returns at all.
  EXPECT_NEAR(0.5, TurnSine(30.0f + 360.0f * 1e6f) / 65536.0, 1.0);  // terminates
  EXPECT_EQ(TurnSine(0.0f), TurnSine(std::nanf("")));
  EXPECT_EQ(TurnSine(0.0f), TurnSine(INFINITY));
}

TEST_F(Surfaces, TurnedCopySizesAndDirection) {
  Surface16 s;
  // A 100 x 50 picture, its top-left 10 x 10 marked red.
  RgbaImage image;
  MakeImage(image, 100, 50, [](int x, int y) -> std::vector<uint8_t> {
    if (x < 10 && y < 10) return {255, 0, 0, 255};
    return {0, 255, 0, 255};
  });
  s.FromRgba(image, kDefaultKeyColour, nullptr);
  Surface16 t;
  // Returns x, y, width and height of the smallest box holding every non-key pixel, or only those
  // equal to `v` when `v` is non-zero; if none match, the width and height come out negative.
  auto box = [&t](uint16_t v) {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    for (int y = 0; y < t.height; ++y)
      for (int x = 0; x < t.width; ++x)
        if (t.pixels[y * t.width + x] != t.keyColour &&
            (v == 0 || t.pixels[y * t.width + x] == v)) {
          x0 = std::min(x0, x);
          y0 = std::min(y0, y);
          x1 = std::max(x1, x);
          y1 = std::max(y1, y);
        }
    return std::vector<int>{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
  };
  s.MakeTurnedCopy(0.0f, t);
  ASSERT_EQ(142, t.width);
  ASSERT_EQ(142, t.height);
  EXPECT_EQ(1, t.hasKey);
  EXPECT_EQ(Px(t, 0, 0), t.keyColour);
  // At angle 0 the picture sits centred in the 142 x 142 copy: (142 - 100) / 2 = 21 and (142 - 50)
  // / 2 = 46, with key pixels around it.
  EXPECT_EQ((std::vector<int>{21, 46, 100, 50}), box(0));
  s.MakeTurnedCopy(90.0f, t);
  const std::vector<int> upright = box(0);
  // At 90 degrees the box is 50 x 100, within one pixel of rounding.
  EXPECT_NEAR(50, upright[2], 1);
  EXPECT_NEAR(100, upright[3], 1);
  // Anticlockwise: the top-left corner goes to the bottom-left.
  const std::vector<int> red = box(0xF800);
  // The 12- and 14-pixel margins leave room for the 10 x 10 red corner plus rounding.
  EXPECT_LT(red[0], upright[0] + 12);
  EXPECT_GT(red[1], upright[1] + upright[3] - 14);
  // The picture holds no transparent pixel: none of its own colours becomes the corners' key.
  EXPECT_NE(0xF800, t.keyColour);
  EXPECT_NE(0x07E0, t.keyColour);
}

TEST_F(Surfaces, TurnedCopyOfWhitePictureKeepsItsWhite) {
  RgbaImage image;
  MakeImage(image, 8, 8, [](int, int) -> std::vector<uint8_t> { return {255, 255, 255, 255}; });
  Surface16 s, t;
  s.FromRgba(image, kDefaultKeyColour, nullptr);
  s.MakeTurnedCopy(0.0f, t);
  // The copy must pick a key other than white, or the picture's own pixel at (5, 5) would turn
  // transparent.
  ASSERT_NE(0xFFFF, t.keyColour);
  EXPECT_EQ(0xFFFF, Px(t, 5, 5));
}

TEST_F(Surfaces, TurnedCopyOfPictureUsingEveryColourEnds) {
  // 256 x 256 pixels, one of each RGB565 value: no colour is left over for the corners.
  RgbaImage image;
  // Each pixel's RGB565 value is its index v: the top 5 bits go to red, the middle 6 to green and
  // the low 5 to blue, each shifted back to 8 bits.
  MakeImage(image, 256, 256, [](int x, int y) -> std::vector<uint8_t> {
    const int v = y * 256 + x;
    return {static_cast<uint8_t>((v >> 11) << 3), static_cast<uint8_t>(((v >> 5) & 0x3F) << 2),
            static_cast<uint8_t>((v & 0x1F) << 3), 255};
  });
  Surface16 s, t;
  ASSERT_TRUE(s.FromRgba(image, kDefaultKeyColour, nullptr));
  ASSERT_EQ(0, s.hasKey);
  s.MakeTurnedCopy(30.0f, t);
  ASSERT_EQ(363, t.width);
  // With no colour free, the copy falls back to the source's own key, which the corners then use.
  EXPECT_EQ(s.keyColour, t.keyColour);
  EXPECT_EQ(t.keyColour, Px(t, 0, 0));
}

TEST_F(Surfaces, GrabRectPartialOutsideAndKeys) {
  // x + 7y gives each cell of a row a different value, so a grabbed pixel shows where it came
  // from.
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) Back(x, y) = static_cast<uint16_t>(x + y * 7);
  Back(3, 1) = kDefaultKey565;
  Surface16 s;
  // Corners (2, 0) and (6, 2) with the end excluded give 4 x 2; the key pixel at (3, 1) flags row
  // 1 only.
  s.GrabRect(2, 0, 6, 2, kDefaultKeyColour);  // 4 x 2, holds the key pixel
  ASSERT_EQ(4, s.width);
  EXPECT_EQ(1, s.hasKey);
  EXPECT_EQ(0, s.rowFlags[0]);
  EXPECT_EQ(1, s.rowFlags[1]);
  EXPECT_EQ(Back(2, 0), Px(s, 0, 0));

  s.GrabRect(-2, 0, 2, 1, kDefaultKeyColour);  // half outside
  ASSERT_EQ(4, s.width);
  EXPECT_EQ(1, s.hasKey);
  // Columns -2 and -1 lie outside the screen and come back as the key, which makes the surface
  // keyed.
  EXPECT_EQ(kDefaultKey565, Px(s, 0, 0));
  EXPECT_EQ(kDefaultKey565, Px(s, 1, 0));
  EXPECT_EQ(Back(0, 0), Px(s, 2, 0));

  s.GrabRect(10, 10, 14, 12, kDefaultKeyColour);  // no key pixel inside
  EXPECT_EQ(0, s.hasKey);
  EXPECT_EQ(0xFFFF, s.keyColour);

  // Wholly outside the window, or of no size: empty, sizes 0 with no buffers.
  ConsoleScreen::clipWidth = 50;
  // With a 50-pixel-wide window, the first rectangle lies right of it, the second left of the
  // screen, and the third has no width.
  for (auto r : {std::vector<int>{60, 0, 70, 10}, std::vector<int>{-20, 0, -10, 10},
                 std::vector<int>{5, 5, 5, 9}}) {
    EXPECT_EQ(
        "", test_support::StdoutOf([&] { s.GrabRect(r[0], r[1], r[2], r[3], kDefaultKeyColour); }));
    EXPECT_EQ(nullptr, s.pixels);
    EXPECT_EQ(0, s.width);
    EXPECT_EQ(0, s.height);
  }
}

TEST_F(Surfaces, TransposeMovesPixelsAndRowFlags) {
  Surface16 s;
  MakeNumbered(s, 5, 2, [](int x, int y) { return x == 4 && y == 0; });
  const uint16_t a = Px(s, 1, 0);
  const uint16_t b = Px(s, 3, 1);
  s.Transpose();
  ASSERT_EQ(2, s.width);
  ASSERT_EQ(5, s.height);
  // Transpose swaps coordinates: (1, 0) goes to (0, 1), and the transparent pixel at (4, 0) moves
  // to row 4, so only that row stays flagged.
  EXPECT_EQ(a, Px(s, 0, 1));
  EXPECT_EQ(b, Px(s, 1, 3));
  for (int r = 0; r < 5; ++r) EXPECT_EQ(r == 4 ? 1 : 0, s.rowFlags[r]) << r;
}

TEST_F(Surfaces, CopyPlaceholderAndWholeScreenCopy) {
  Surface16 p, c;
  p.MakePlaceholder();
  ASSERT_EQ(14, p.width);
  EXPECT_EQ(0x001F, Px(p, 0, 0));
  EXPECT_EQ(0xFFFF, Px(p, 4, 4));
  EXPECT_EQ(0xFFFF, Px(p, 10, 4));
  EXPECT_EQ(0x001F, Px(p, 4, 3));
  c.CopyFrom(p);
  ASSERT_EQ(14, c.width);
  // CopyFrom allocates its own buffer and copies all 14 x 14 pixels of 2 bytes each.
  EXPECT_NE(p.pixels, c.pixels);
  EXPECT_EQ(0, std::memcmp(p.pixels, c.pixels, 14 * 14 * 2));

  Surface16 big;
  MakeNumbered(big, 400, 10);
  ConsoleScreen::clipX = 30;  // the whole-screen copy ignores the window
  // The 400-pixel surface is cut to the screen's 320 columns with one plain copy operation.
  big.CopyToBackBuffer();
  EXPECT_EQ(Rect(0, 0, 319, 9), Painted());
  EXPECT_EQ(Px(big, 319, 9), Back(319, 9));
  EXPECT_EQ(std::vector<emu::BlitKind>{emu::BlitKind::kCopy}, BlitKinds());
}

TEST_F(Surfaces, WriteBmpFileReadsBack) {
  picture_test::TempDir dir;
  Surface16 s;
  MakeNumbered(s, 3, 2);
  const std::string path = dir / "s.bmp";
  ASSERT_EQ(1, s.WriteBmpFile(path.c_str()));
  RgbaImage image;
  ASSERT_EQ(1, image.ReadBmp(path.c_str(), kNoKey));
  Surface16 back;
  back.FromRgba(image, kDefaultKeyColour, nullptr);
  // Writing then reading back must reproduce every RGB565 value exactly, 3 x 2 pixels of 2 bytes
  // each.
  EXPECT_EQ(0, std::memcmp(s.pixels, back.pixels, 3 * 2 * 2));
  EXPECT_EQ(0, s.WriteBmpFile(nullptr));
  const std::string out =
      test_support::StdoutOf([&] { EXPECT_EQ(0, s.WriteBmpFile((dir / "no/x.bmp").c_str())); });
  // A path in a folder that does not exist gives 0 and the message naming the path.
  EXPECT_NE(std::string::npos, out.find("can't open out file " + dir / "no/x.bmp" + "\n")) << out;
}

// A picture file's surface needs room only for the part of the picture it takes, and a load
// without that room is refused before the picture is decoded, with the messages of any surface
// that finds no room. In a hole of 2 blocks, 1 for pixels and 1 for row flags, of a 64 x 64
// picture (8 kB of pixels).
TEST_F(Surfaces, LoadPictureFileNeedsRoomForWhatItTakes) {
  picture_test::TempDir dir;
  picture_test::BmpLayout bmp;
  bmp.width = bmp.height = 64;
  bmp.pixels = std::vector<uint8_t>(64 * 64 * 3, 200);
  const std::string path = dir / "p.bmp";
  picture_test::WriteFile(path, picture_test::MakeBmp(bmp));
  // Blocks are 1024 bytes each: 16 x 16 x 2 = 512 and 8 x 64 x 2 = 1024 fit one block, while 64 x
  // 17 x 2 = 2176 and the whole 8192 do not.
  LeaveOnlyAHoleOf(2);
  const struct {
    const char* what;
    bool whole;
    PictureRect rect;
    int width;  // 0: refused
  } cases[] = {
      {"16 x 16 inside", false, {8, 23, 0, 15}, 16},
      {"8 x 64 once cut to the picture", false, {56, 100, 0, 200}, 8},
      {"64 x 17", false, {0, 63, 0, 16}, 0},
      {"the whole picture", true, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Surface16 s;
    PictureRect rect = c.rect;
    bool loaded = false;
    const std::string out = test_support::StdoutOf(
        [&] { loaded = s.LoadPictureFile(path.c_str(), kNoKey, c.whole ? nullptr : &rect); });
    EXPECT_EQ(c.width != 0, loaded);
    EXPECT_EQ(c.width, s.width);
    // A refusal prints the allocator's out-of-memory messages; a success prints nothing.
    EXPECT_EQ(c.width != 0 ? "" : "UpperMalloc out of mem!Out of memory\n", out);
  }
}

}  // namespace

namespace {

// Blended drawing gives exactly what the screen's pixel routine gives, pixel by pixel, for every
// weight class: the inlined stores must never drift from the routines.
TEST_F(Surfaces, BlendedBlitEqualsThePixelRoutine) {
  Surface16 s;
  MakeNumbered(s, 32, 16, [](int x, int y) { return (x * y) % 7 == 1; });
  std::vector<uint16_t> background(320 * 240);
  // A varied background makes every blend give a different result at each pixel.
  for (int i = 0; i < 320 * 240; ++i) background[i] = static_cast<uint16_t>(i * 2654435761u >> 16);
  // Negative alphas are included, as are the extremes 255 and -255 and the small weights 1 and -1.
  for (int alpha : {-255, -200, -128, -1, 1, 77, 128, 255}) {
    std::copy(background.begin(), background.end(), ConsoleScreen::backBuffer);
    ConsoleScreen::SetBlendMode(alpha);
    s.Blit(3, 5, 0, 0, 32, 16);
    std::vector<uint16_t> expected = background;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 32; ++x) {
        const uint16_t v = s.pixels[y * 32 + x];
        // The expected picture skips key pixels only when the surface is keyed, as Blit must.
        if (s.hasKey && v == s.keyColour) continue;
        // The routine chosen by SetBlendMode is applied to a copy of the background, so any
        // difference from Blit's inlined stores shows up as a mismatch.
        ConsoleScreen::pixelRoutine(&expected[(5 + y) * 320 + 3 + x], v);
      }
    ConsoleScreen::SetBlendMode(0);
    EXPECT_EQ(expected, std::vector<uint16_t>(ConsoleScreen::backBuffer,
                                              ConsoleScreen::backBuffer + 320 * 240))
        << alpha;
  }
}

}  // namespace

}  // namespace surface16_test
