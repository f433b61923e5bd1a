// The per-pixel rules of the sixteen variants, run through every drawer kind: a point, the last
// pixel of a one-pixel line, a triangle covering one pixel with the same values at every vertex
// (affine and perspective path), so each kind applies exactly the listed rule.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "raster_fixture.h"
#include "swr/rasterizer.h"

namespace fragment_test {

namespace {

using swr_test::Canvas;
using swr_test::Vertex;

// Fixed-point 1.0 with 16 fraction bits, the scale of z and of every varying: 128 * kOne is an
// intensity of 128, and 0x8000 is a colour channel of one half.
constexpr int32_t kOne = 0x10000;
// The colour every canvas is cleared to, so a pixel still holding it shows that the variant wrote
// no colour.
constexpr uint16_t kUntouched = 0x0841;

// One row of the table: the variant number, the z given to every vertex, the depth buffer's
// starting value, the varyings copied to every vertex, and the colour and depth expected at the
// pixel under test.
struct FragmentCase {
  const char* what;
  int key;
  int32_t z;
  uint16_t storedDepth;
  // Laid out in the order the variant reads them: u and v first for textured variants, then red,
  // green and blue, then intensity for lit ones, so key 14 takes {u, v, r, g, b, intensity}.
  std::vector<int32_t> varyings;
  uint16_t texel;  // the only texel of a 1 x 1 texture (Tex variants)
  // Whether texels equal to the key colour 0xF810 are skipped.
  uint8_t keyEnabled;
  uint16_t pixel;  // expected colour; kUntouched when nothing is written
  uint16_t depth;  // expected depth
};

// By the case names, bit 1 of the key adds the depth test, bit 2 lighting, bit 4 colour and bit 8
// the texture. Depth passes when z >> 16 is at most the stored value, and then it is stored:
// 0x1233FFFF against 0x1234 stores 0x1233, while 0x12350000 fails and leaves both buffers alone. A
// keyed texel skips the colour but still writes depth (key 9), and texture with lighting alone
// ignores the intensity (key 10).
const std::vector<FragmentCase>& Cases() {
  // clang-format off
  static const std::vector<FragmentCase> cases = {
      {"plain is white", 0, 0, 0x1234, {}, 0, 0, 0xFFFF, 0x1234},
      {"depth equal passes", 1, 0x12340000, 0x1234, {}, 0, 0, 0xFFFF, 0x1234},
      {"depth just nearer", 1, 0x1233FFFF, 0x1234, {}, 0, 0, 0xFFFF, 0x1233},
      {"depth farther fails", 1, 0x12350000, 0x1234, {}, 0, 0, kUntouched, 0x1234},
      {"cleared depth passes all", 1, 0x3FFFFFFE, 0xFFFF, {}, 0, 0, 0xFFFF, 0x3FFF},
      {"lit 255", 2, 0, 0, {255 * kOne}, 0, 0, 0xFFFF, 0},
      {"lit 128", 2, 0, 0, {128 * kOne}, 0, 0, 0x7BEF, 0},
      {"lit 31", 2, 0, 0, {31 * kOne}, 0, 0, 0x18E3, 0},
      {"lit negative", 2, 0, 0, {-kOne}, 0, 0, 0x0000, 0},
      {"lit 256 clamps", 2, 0, 0, {256 * kOne}, 0, 0, 0xFFFF, 0},
      {"lit depth fails", 3, 0x20000, 0x0001, {128 * kOne}, 0, 0, kUntouched, 0x0001},
      {"lit depth passes", 3, 0x10000, 0x0001, {128 * kOne}, 0, 0, 0x7BEF, 0x0001},
      {"colour white", 4, 0, 0, {kOne, kOne, kOne}, 0, 0, 0xFFFF, 0},
      {"colour half", 4, 0, 0, {0x8000, 0x8000, 0x8000}, 0, 0, 0x7BEF, 0},
      {"colour red", 4, 0, 0, {kOne, 0, 0}, 0, 0, 0xF800, 0},
      {"colour green", 4, 0, 0, {0, kOne, 0}, 0, 0, 0x07E0, 0},
      {"colour blue", 4, 0, 0, {0, 0, kOne}, 0, 0, 0x001F, 0},
      {"colour black", 4, 0, 0, {0, 0, 0}, 0, 0, 0x0000, 0},
      {"red 1.5 carries out", 4, 0, 0, {0x18000, 0, 0}, 0, 0, 0x7800, 0},
      {"negative channel is 0", 4, 0, 0, {-1, kOne, -0x8000}, 0, 0, 0x07E0, 0},
      {"colour depth equal", 5, 0x01000000, 0x0100, {kOne, kOne, kOne}, 0, 0, 0xFFFF, 0x0100},
      {"colour depth nearer", 5, 0x00FFFFFF, 0x0100, {kOne, 0, 0}, 0, 0, 0xF800, 0x00FF},
      {"colour depth farther", 5, 0x01010000, 0x0100, {kOne, 0, 0}, 0, 0, kUntouched, 0x0100},
      {"colour lit 255", 6, 0, 0, {kOne, kOne, kOne, 255 * kOne}, 0, 0, 0xFFFF, 0},
      {"colour lit 1000", 6, 0, 0, {kOne, kOne, kOne, 1000 * kOne}, 0, 0, 0xFFFF, 0},
      {"colour lit 128", 6, 0, 0, {kOne, kOne, kOne, 128 * kOne}, 0, 0, 0x7BEF, 0},
      {"colour lit 31", 6, 0, 0, {kOne, kOne, kOne, 31 * kOne}, 0, 0, 0x18E3, 0},
      {"colour lit below 1", 6, 0, 0, {kOne, kOne, kOne, 0xFFFF}, 0, 0, 0x0000, 0},
      {"colour lit negative", 6, 0, 0, {kOne, kOne, kOne, -kOne}, 0, 0, 0x0000, 0},
      {"colour lit half colour", 6, 0, 0, {0x8000, 0x8000, 0x8000, 255 * kOne}, 0, 0, 0x7BEF, 0},
      {"colour lit depth fails", 7, 0x20000, 0, {kOne, kOne, kOne, 255 * kOne}, 0, 0, kUntouched, 0},
      {"texel", 8, 0, 0, {0, 0}, 0x1234, 0, 0x1234, 0},
      {"keyed texel", 8, 0, 0, {0, 0}, 0xF810, 1, kUntouched, 0},
      {"key disabled", 8, 0, 0, {0, 0}, 0xF810, 0, 0xF810, 0},
      {"keyed texel writes depth", 9, 0x00050000, 0x0100, {0, 0}, 0xF810, 1, kUntouched, 0x0005},
      {"tex depth", 9, 0x00050000, 0x0100, {0, 0}, 0x1234, 1, 0x1234, 0x0005},
      {"tex depth fails", 9, 0x01010000, 0x0100, {0, 0}, 0x1234, 1, kUntouched, 0x0100},
      {"tex lit ignores intensity", 10, 0, 0, {0, 0, -5 * kOne}, 0x4321, 0, 0x4321, 0},
      {"tex lit depth", 11, 0x00050000, 0x0100, {0, 0, 77 * kOne}, 0x4321, 0, 0x4321, 0x0005},
      {"tex colour white", 12, 0, 0, {0, 0, kOne, kOne, kOne}, 0xFFFF, 0, 0xFFFF, 0},
      {"tex colour half", 12, 0, 0, {0, 0, 0x8000, 0x8000, 0x8000}, 0xFFFF, 0, 0x7BEF, 0},
      {"tex colour red", 12, 0, 0, {0, 0, kOne, 0, 0}, 0xFFFF, 0, 0xF800, 0},
      {"tex colour 2.0", 12, 0, 0, {0, 0, 2 * kOne, 2 * kOne, 2 * kOne}, 0xFFFF, 0, 0xFFFE, 0},
      {"tex green 2.0 carries", 12, 0, 0, {0, 0, 0, 2 * kOne, 0}, 0x07E0, 0, 0x0FC0, 0},
      {"tex key disabled", 12, 0, 0, {0, 0, kOne, kOne, kOne}, 0xF810, 0, 0xF810, 0},
      {"tex colour 0", 12, 0, 0, {0, 0, 0, 0, 0}, 0xFFFF, 0, 0x0000, 0},
      {"tex negative channel", 12, 0, 0, {0, 0, -0x100, kOne, kOne}, 0xFFFF, 0, 0x07FF, 0},
      {"tex colour depth equal", 13, 0x00400000, 0x0040, {0, 0, kOne, kOne, kOne}, 0xFFFF, 0, 0xFFFF, 0x0040},
      {"tex colour depth one less", 13, 0x00400000, 0x003F, {0, 0, kOne, kOne, kOne}, 0xFFFF, 0, kUntouched, 0x003F},
      {"tex colour lit full", 14, 0, 0, {0, 0, kOne, kOne, kOne, 255 * kOne}, 0xFFFF, 0, 0xF7DE, 0},
      {"tex colour lit negative", 14, 0, 0, {0, 0, kOne, kOne, kOne, -3 * kOne}, 0xFFFF, 0, 0x0000, 0},
      {"tex colour lit depth", 15, 0x00070000, 0x0100, {0, 0, kOne, kOne, kOne, 999 * kOne}, 0xFFFF, 0, 0xF7DE, 0x0007},
      {"tex colour lit depth keyed", 15, 0x00070000, 0x0100, {0, 0, kOne, kOne, kOne, 255 * kOne}, 0xF810, 1, kUntouched, 0x0007},
  };
  // clang-format on
  return cases;
}

// Every vertex gets the same values, so any interpolation, affine or perspective, hands them
// unchanged to the pixel.
swr::RasterVertex CaseVertex(const FragmentCase& c, int32_t x, int32_t y) {
  swr::RasterVertex v = Vertex(x, y, c.z);
  for (size_t i = 0; i < c.varyings.size(); ++i) v.varyings[i] = c.varyings[i];
  return v;
}

enum class Kind { kPoint, kLine, kTriangleAffine, kTrianglePerspective };

void Draw(Canvas& canvas, const FragmentCase& c, Kind kind) {
  // The pixel under test is (2, 3); its sample point is (32, 48) in 28.4.
  switch (kind) {
    // (37, 57) in 28.4 shifts down by 4 to pixel (2, 3).
    case Kind::kPoint: canvas.rasterizer.DrawPoint(CaseVertex(c, 2 * 16 + 5, 3 * 16 + 9)); break;
    // The line runs from (16, 48) to (32, 48); its start pixel is not drawn, so only the end pixel
    // (2, 3) is.
    case Kind::kLine:
      canvas.rasterizer.DrawLine(CaseVertex(c, 1 * 16, 3 * 16), CaseVertex(c, 2 * 16, 3 * 16));
      break;
    // The triangle is right-angled at (28, 44) with legs of 12. The sample point (32, 48) lies 4 +
    // 4 = 8 inside it, while the nearest other sample points (16, 48), (48, 48), (32, 32) and (32,
    // 64) fall outside, so exactly one pixel is covered.
    case Kind::kTriangleAffine:
    case Kind::kTrianglePerspective:
      canvas.rasterizer.perspectiveCorrect = kind == Kind::kTrianglePerspective ? 1 : 0;
      canvas.rasterizer.DrawTriangle(CaseVertex(c, 32 - 4, 48 - 4), CaseVertex(c, 32 - 4, 48 + 8),
                                     CaseVertex(c, 32 + 8, 48 - 4));
      break;
  }
}

TEST(Fragment, EveryVariantThroughEveryDrawerKind) {
  const char* kindName[] = {"point", "line", "affine triangle", "perspective triangle"};
  for (const FragmentCase& c : Cases()) {
    for (int k = 0; k < 4; ++k) {
      // Each run gets a fresh 6 x 6 canvas with colour kUntouched and depth storedDepth
      // everywhere, so no run sees another's writes.
      Canvas canvas(6, 6, kUntouched, c.storedDepth);
      const std::vector<uint16_t> texel = {c.texel};
      // The key colour 0xF810 is fixed; only whether keying applies varies by case.
      canvas.BindTexture(texel, 1, 1, 0xF810, c.keyEnabled);
      swr::InstallShader(canvas.rasterizer, c.key);
      Draw(canvas, c, static_cast<Kind>(k));
      SCOPED_TRACE(std::string(c.what) + " by " + kindName[k]);
      EXPECT_EQ(canvas.Pixel(2, 3), c.pixel);
      EXPECT_EQ(canvas.DepthAt(2, 3), c.depth);
      // Nothing else is touched.
      for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 6; ++x) {
          if (x == 2 && y == 3) continue;
          ASSERT_EQ(canvas.Pixel(x, y), kUntouched) << x << "," << y;
          ASSERT_EQ(canvas.DepthAt(x, y), c.storedDepth) << x << "," << y;
        }
      }
    }
  }
}

// Texels that name their own column and row.
std::vector<uint16_t> IndexTexture(int w, int h) {
  // Each texel holds r * 256 + c + 1. After subtracting one, the high byte is the row and the low
  // byte the column; the added one keeps every texel nonzero.
  std::vector<uint16_t> t(static_cast<size_t>(w) * h);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) t[r * w + c] = static_cast<uint16_t>(r * 256 + c + 1);
  }
  return t;
}

struct TexelCase {
  int w, h;
  int32_t u, v;
  int column, row;
};

TEST(Fragment, TexelAddressing) {
  // The expected cells follow column = floor(frac(u) × (w − 1)) and row = h − 1 − floor(frac(v) ×
  // (h − 1)). For example, u = 0x8000 on 64 columns gives floor(31.5) = 31, and v = 0x8000 on 32
  // rows gives 31 − 15 = 16. Inputs of u = 0x10000 and −0x4000 keep only their fractions, 0 and
  // 0xC000.
  const TexelCase cases[] = {
      {64, 32, 0, 0, 0, 31},
      {64, 32, 0x8000, 0x8000, 31, 16},
      {64, 32, 0xFFFF, 0xFFFF, 62, 1},
      {64, 32, 0x10000, 0x10000, 0, 31},
      {64, 32, -0x4000, 0x0C000, 47, 8},
      {64, 32, 0x0C000, 0, 47, 31},
      {64, 64, 0x18000, 0x18000, 31, 32},
      {64, 64, static_cast<int32_t>(0xFFFFFFFF), static_cast<int32_t>(0xFFFFFFFF), 62, 1},
      {64, 64, 0xFFFF, 0, 62, 63},
      {1, 1, 0x7777, 0x3333, 0, 0},
      {1, 5, 0xFFFF, 0, 0, 4},
  };
  for (const TexelCase& c : cases) {
    Canvas canvas(4, 4);
    const std::vector<uint16_t> texture = IndexTexture(c.w, c.h);
    canvas.BindTexture(texture, c.w, c.h);
    canvas.rasterizer.SetShader<swr::Tex>();
    canvas.rasterizer.DrawPoint(Vertex(16, 16, 0, 0x10000, {c.u, c.v}));
    EXPECT_EQ(canvas.Pixel(1, 1), c.row * 256 + c.column + 1)
        << c.w << "x" << c.h << " u=" << c.u << " v=" << c.v;
  }
}

// By the rule above, a fraction below 1 scales to below w − 1 = 7, so column 7 is never reached,
// and the flip keeps the row at h − 1 − 6 = 1 or more, so row 0 is never reached either.
TEST(Fragment, LastColumnAndFirstRowAreNeverSampled) {
  Canvas canvas(1, 1);
  const std::vector<uint16_t> texture = IndexTexture(8, 8);
  canvas.BindTexture(texture, 8, 8);
  canvas.rasterizer.SetShader<swr::Tex>();
  // A 256 x 256 grid of u and v in steps of 0x101 across the whole fraction range.
  for (int32_t u = 0; u < 0x10000; u += 0x101) {
    for (int32_t v = 0; v < 0x10000; v += 0x101) {
      canvas.rasterizer.DrawPoint(Vertex(0, 0, 0, 0x10000, {u, v}));
      // Subtracting one recovers the row * 256 + column index that IndexTexture stored.
      const int texel = canvas.Pixel(0, 0) - 1;
      ASSERT_NE(texel % 256, 7);
      ASSERT_NE(texel / 256, 0);
    }
  }
}

}  // namespace

}  // namespace fragment_test
