#include "graphics2d/bitmap_font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "console/console_screen.h"
#include "console/upper_memory.h"
#include "platform/emulator.h"
#include "tests/graphics2d/picture_fixtures.h"
#include "tests/graphics2d/screen_fixture.h"
#include "tests/runtime/child_process.h"
#include "tests/test_support/captured_output.h"
#include "tests/test_support/memory_peaks.h"

namespace bitmap_font_test {

using namespace screen_test;

namespace {

using test_support::StdoutOf;

using Fonts = ScreenFixture;

std::array<uint8_t, 4> Rgba(const RgbaImage& img, int x, int y) {
  const uint8_t* p = img.data + (y * img.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST_F(Fonts, CutSizes) {
  struct Case {
    int w, h;
    int count, gw, gh;
  };
  const Case cases[] = {
      {256, 128, 128, 16, 16}, {128, 256, 256, 8, 16}, {100, 50, 128, 6, 6}, {128, 64, 128, 8, 8}};
  for (const Case& c : cases) {
    RgbaImage image;
    MakeImage(image, c.w, c.h, [](int x, int y) -> std::vector<uint8_t> {
      return {static_cast<uint8_t>(x), static_cast<uint8_t>(y), 0, 255};
    });
    BitmapFont font;
    ASSERT_EQ(1, font.BuildFromPicture(image)) << c.w << "x" << c.h;
    EXPECT_EQ(c.count, font.glyphCount);
    EXPECT_EQ(c.gw, font.glyphWidth);
    EXPECT_EQ(c.gh, font.glyphHeight);
    // Glyph 17 sits in column 1 of row 1.
    const Surface16& g = font.glyphs[17];
    ASSERT_EQ(c.gw, g.width);
    EXPECT_EQ(RgbToRgb565(static_cast<uint8_t>(c.gw), static_cast<uint8_t>(c.gh), 0), g.pixels[0]);
  }
}

TEST_F(Fonts, TooSmallPictureFailsWithoutMessages) {
  RgbaImage image;
  MakeImage(image, 15, 40, [](int, int) -> std::vector<uint8_t> { return {1, 1, 1, 255}; });
  BitmapFont font;
  EXPECT_EQ("", StdoutOf([&] { EXPECT_EQ(0, font.BuildFromPicture(image)); }));
  EXPECT_EQ(0, font.glyphWidth);
  EXPECT_EQ(nullptr, font.glyphs[0].pixels);
}

TEST_F(Fonts, BuiltinPicture) {
  RgbaImage image;
  BuiltinFontPicture(image);
  ASSERT_EQ(128, image.width);
  ASSERT_EQ(64, image.height);
  // Codes 0-31 (the top two cell rows) are empty.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 128; ++x) ASSERT_EQ(0, Rgba(image, x, y)[3]) << x << "," << y;
  // "A" (65): cell column 1, cell row 4; its shape fills columns 2..4 of rows 1..5 of the cell.
  const int cx = 8, cy = 32;
  auto at = [&](int k, int j) { return Rgba(image, cx + k, cy + j); };
  EXPECT_EQ((std::array<uint8_t, 4>{255, 255, 255, 255}), at(2, 1));
  EXPECT_EQ((std::array<uint8_t, 4>{255, 255, 255, 255}), at(4, 5));
  EXPECT_EQ((std::array<uint8_t, 4>{8, 8, 8, 255}), at(1, 1));  // outline left of the shape
  EXPECT_EQ((std::array<uint8_t, 4>{0, 0, 0, 0}), at(0, 0));
  int minK = 9, maxK = -1, minJ = 9, maxJ = -1;
  for (int j = 0; j < 8; ++j)
    for (int k = 0; k < 8; ++k)
      if (at(k, j)[0] == 255) {
        minK = std::min(minK, k);
        maxK = std::max(maxK, k);
        minJ = std::min(minJ, j);
        maxJ = std::max(maxJ, j);
      }
  EXPECT_EQ(2, minK);
  EXPECT_EQ(4, maxK);
  EXPECT_EQ(1, minJ);
  EXPECT_EQ(5, maxJ);
  // Column 7 of every cell stays transparent, even beside a full-width shape.
  for (int y = 16; y < 64; ++y)
    for (int cell = 0; cell < 16; ++cell) ASSERT_EQ(0, Rgba(image, cell * 8 + 7, y)[3]);
  // Cut by the font builder: 128 glyphs of 8 x 8, the outline kept apart from the key black.
  BitmapFont font;
  ASSERT_EQ(1, font.BuildFromPicture(image));
  EXPECT_EQ(8, font.glyphWidth);
  EXPECT_EQ(8, font.glyphHeight);
  EXPECT_EQ(1, font.glyphs[65].hasKey);
  EXPECT_EQ(0, font.glyphs[65].keyColour);
  EXPECT_EQ(RgbToRgb565(8, 8, 8), font.glyphs[65].pixels[1 * 8 + 1]);
  EXPECT_NE(0, RgbToRgb565(8, 8, 8));
}

TEST_F(Fonts, DrawStringAdvancesAndWrapsCodes) {
  // Glyph i is a solid block of a colour numbering it.
  RgbaImage image;
  MakeImage(image, 128, 64, [](int x, int y) -> std::vector<uint8_t> {
    const int glyph = (y / 8) * 16 + x / 8;
    return {static_cast<uint8_t>(glyph * 2), 8, 8, 255};
  });
  BitmapFont font;
  ASSERT_EQ(1, font.BuildFromPicture(image));
  auto glyphColour = [](int g) { return RgbToRgb565(static_cast<uint8_t>(g * 2), 8, 8); };
  font.DrawString("AB", 10, 20);
  EXPECT_EQ(glyphColour(65), Back(10, 20));
  EXPECT_EQ(glyphColour(65), Back(17, 27));
  EXPECT_EQ(glyphColour(66), Back(18, 20));
  EXPECT_EQ(Rect(10, 20, 25, 27), Painted());
  Fill(kBackground);
  const char high[] = {static_cast<char>(193), 0};
  font.DrawString(high, 0, 0);
  EXPECT_EQ(glyphColour(65), Back(0, 0));
  Fill(kBackground);
  font.DrawString("", 0, 0);
  BitmapFont empty;
  empty.DrawString("ABC", 0, 0);
  EXPECT_TRUE(Painted().empty());
}

// A font of 5 x 7 glyphs (rows of an odd number of pixels) of every kind a line can meet: keyed
// with 0, opaque (glyph 3 mod 7), opaque with black pixels that equal the others' key (glyph 'J'),
// keyed with another colour ('G'), empty ('E') and of another size ('F').
void MixedFont(BitmapFont& font) {
  RgbaImage image;
  MakeImage(image, 80, 56, [](int x, int y) -> std::vector<uint8_t> {
    const int g = (y / 7) * 16 + x / 5, gx = x % 5, gy = y % 7;
    if (g == 'J' && (gx + gy) % 2 == 0) return {0, 0, 0, 255};
    if (g % 7 != 3 && g != 'J' && (gx + gy + g) % 3 == 0) return {0, 0, 0, 0};
    return {static_cast<uint8_t>(8 + g), static_cast<uint8_t>(4 * gx + 40),
            static_cast<uint8_t>(8 * gy + 8), 255};
  });
  ASSERT_EQ(1, font.BuildFromPicture(image));
  PictureRect rect{'G' % 16 * 5, 'G' % 16 * 5 + 4, 'G' / 16 * 7, 'G' / 16 * 7 + 6};
  font.glyphs['G'].FromRgba(image, 0x00FF00, &rect);
  font.glyphs['E'].Release();
  MakeNumbered(font.glyphs['F'], 7, 3, [](int x, int y) { return x == y; });
  font.glyphs['F'].keyColour = 0;
}

// The glyphs one copy each, as a line was always drawn.
void DrawGlyphByGlyph(const BitmapFont& font, const char* text, int32_t x, int32_t y) {
  int64_t at = x;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text);
       *c != 0 && at <= INT32_MAX; ++c) {
    const Surface16& glyph = font.glyphs[*c % font.glyphCount];
    glyph.Blit(static_cast<int32_t>(at), y, 0, 0, glyph.width, glyph.height);
    at += font.glyphWidth;
  }
}

// Glyphs side by side that share a key go to the blitter as one strip; whatever the glyphs, the
// position, the clip window or the blend mode, the same pixels land as from a copy per glyph.
TEST_F(Fonts, DrawStringLandsAsGlyphByGlyph) {
  BitmapFont font;
  MixedFont(font);
  const std::string text =
      "The quick brown fox, 0123 JUMPS over E F G! 45678 ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnop";
  std::vector<uint16_t> background(320 * 240);
  for (size_t i = 0; i < background.size(); ++i) background[i] = static_cast<uint16_t>(i * 40503u);
  struct Case {
    int32_t x, y, clipX, clipY, clipW, clipH, alpha;
  } cases[] = {{3, 5, 0, 0, 320, 240, 0},     {-13, 100, 0, 0, 320, 240, 0},
               {300, 233, 0, 0, 320, 240, 0}, {7, -3, 0, 0, 320, 240, 0},
               {-40, 1, 20, 30, 50, 4, 0},    {INT32_MAX - 30, 9, 0, 0, 320, 240, 0},
               {2, 60, 0, 0, 320, 240, -100}, {2, 80, 10, 10, 100, 100, 77}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " alpha " +
                 std::to_string(c.alpha));
    ConsoleScreen::clipX = c.clipX, ConsoleScreen::clipY = c.clipY;
    ConsoleScreen::clipWidth = c.clipW, ConsoleScreen::clipHeight = c.clipH;
    ConsoleScreen::SetBlendMode(c.alpha);
    std::copy(background.begin(), background.end(), ConsoleScreen::backBuffer);
    DrawGlyphByGlyph(font, text.c_str(), c.x, c.y);
    const std::vector<uint16_t> expected(ConsoleScreen::backBuffer,
                                         ConsoleScreen::backBuffer + 320 * 240);
    std::copy(background.begin(), background.end(), ConsoleScreen::backBuffer);
    font.DrawString(text.c_str(), c.x, c.y);
    EXPECT_EQ(expected, std::vector<uint16_t>(ConsoleScreen::backBuffer,
                                              ConsoleScreen::backBuffer + 320 * 240));
  }
  ConsoleScreen::SetBlendMode(0);
}

// The strip is one keyed copy; its scratch is upper memory's only for the call, and when upper
// memory has no room the glyphs go one by one, without a word.
TEST_F(Fonts, DrawStringStripsBorrowUpperMemory) {
  BitmapFont font;
  MixedFont(font);
  void* const next = UpperMalloc(8 * 1024);
  UpperFree(next);
  Fill(kBackground);
  emu::ClearLogs();
  font.DrawString("abcdfghi", 10, 10);
  EXPECT_EQ(std::vector<emu::BlitKind>{emu::BlitKind::kKeyedCopy}, BlitKinds());
  const std::vector<uint16_t> stripped(ConsoleScreen::backBuffer,
                                       ConsoleScreen::backBuffer + 320 * 240);
  void* const after = UpperMalloc(8 * 1024);
  EXPECT_EQ(next, after);
  UpperFree(after);

  std::vector<void*> held;
  for (uint32_t size = 16 * 1024 * 1024; size >= 1024; size /= 2) {
    while (void* p = UpperTryMalloc(size)) held.push_back(p);
  }
  Fill(kBackground);
  emu::ClearLogs();
  EXPECT_EQ("", StdoutOf([&] { font.DrawString("abcdfghi", 10, 10); }));
  EXPECT_EQ(8u, BlitKinds().size());
  EXPECT_EQ(stripped, std::vector<uint16_t>(ConsoleScreen::backBuffer,
                                            ConsoleScreen::backBuffer + 320 * 240));
  for (void* p : held) UpperFree(p);
}

TEST_F(Fonts, LoadFileReadsWithTheKeyAndFailsEmpty) {
  picture_test::TempDir dir;
  picture_test::BmpLayout bmp;
  bmp.width = 32;
  bmp.height = 16;
  for (int i = 0; i < 32 * 16; ++i) {
    const bool black = i % 2 == 0;
    bmp.pixels.push_back(black ? 0 : 200);
    bmp.pixels.push_back(black ? 0 : 200);
    bmp.pixels.push_back(black ? 0 : 200);
  }
  picture_test::WriteFile(dir / "f.bmp", picture_test::MakeBmp(bmp));
  BitmapFont font;
  ASSERT_EQ(1, font.LoadFile((dir / "f.bmp").c_str(), 0));
  EXPECT_EQ(2, font.glyphWidth);
  EXPECT_EQ(2, font.glyphHeight);
  EXPECT_EQ(1, font.glyphs[0].hasKey);
  EXPECT_EQ(0, font.glyphs[0].keyColour);
  EXPECT_EQ(0, font.LoadFile((dir / "missing.bmp").c_str(), 0));
  EXPECT_EQ(0, font.glyphWidth);
  EXPECT_EQ(nullptr, font.glyphs[0].pixels);
}

// A glyph as it came out: sizes, key and every pixel and row flag.
struct GlyphCopy {
  int32_t width = 0, height = 0;
  uint16_t keyColour = 0;
  uint8_t hasKey = 0;
  std::vector<uint16_t> pixels;
  std::vector<uint8_t> rowFlags;
  bool operator==(const GlyphCopy&) const = default;
};

GlyphCopy CopyOf(const Surface16& s) {
  GlyphCopy c{s.width, s.height, s.keyColour, s.hasKey, {}, {}};
  if (s.pixels != nullptr) {
    c.pixels.assign(s.pixels, s.pixels + static_cast<size_t>(s.width) * s.height);
    c.rowFlags.assign(s.rowFlags, s.rowFlags + s.height);
  }
  return c;
}

// What loading a font printed and gave.
struct FontLoad {
  std::string out;
  int32_t result = -1;
  std::vector<GlyphCopy> glyphs;
  bool operator==(const FontLoad&) const = default;
};

// The font built as the whole decoded picture cut glyph by glyph: each glyph's rectangle taken
// with FromRgba, in order, from upper memory as it stands; everything given back after.
FontLoad CutFromTheWholePicture(const std::string& path, int32_t key) {
  FontLoad load;
  std::vector<Surface16> glyphs(256);
  load.out = StdoutOf([&] {
    RgbaImage image;
    load.result = image.ReadBmpElsePng(path.c_str(), key);
    if (load.result == 0) return;
    const int32_t w = image.width / 16;
    const bool tall = image.width < image.height;
    const int32_t h = tall ? image.height / 16 : image.height / 8;
    if (w <= 0 || h <= 0) {
      load.result = 0;
      return;
    }
    for (int32_t i = 0; i < (tall ? 256 : 128); ++i) {
      PictureRect rect{i % 16 * w, i % 16 * w + w - 1, i / 16 * h, i / 16 * h + h - 1};
      glyphs[i].FromRgba(image, 0, &rect);
      load.glyphs.push_back(CopyOf(glyphs[i]));
    }
  });
  return load;
}

FontLoad LoadFont(const std::string& path, int32_t key) {
  FontLoad load;
  BitmapFont font;
  load.out = StdoutOf([&] { load.result = font.LoadFile(path.c_str(), key); });
  if (load.result == 1) {
    for (int32_t i = 0; i < font.glyphCount; ++i) load.glyphs.push_back(CopyOf(font.glyphs[i]));
  } else {
    EXPECT_EQ(0, font.glyphWidth);
    for (const Surface16& g : font.glyphs) EXPECT_EQ(nullptr, g.pixels);
  }
  return load;
}

// A font file is cut as it is decoded, never whole; the glyphs, what the load prints and what it
// leaves of upper memory are those of the whole picture cut glyph by glyph, for every kind of file,
// with room for every glyph or for a few, and for files that fail.
TEST_F(Fonts, LoadFileCutsAsTheWholePictureWouldBeCut) {
  picture_test::TempDir dir;
  const auto pixel = [](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
    const bool black = (x + 2 * y) % 5 == 0;
    return {black ? uint8_t{0} : static_cast<uint8_t>(x * 5 + 1),
            black ? uint8_t{0} : static_cast<uint8_t>(y * 3 + 2), black ? uint8_t{0} : uint8_t{90},
            static_cast<uint8_t>(x % 7 == 3 ? 0 : 255)};
  };
  const auto png = [&](const char* name, uint32_t w, uint32_t h, int colorType, bool interlaced) {
    picture_test::PngLayout layout;
    layout.width = w;
    layout.height = h;
    layout.colorType = colorType;
    layout.interlaced = interlaced;
    const int channels = colorType == PNG_COLOR_TYPE_RGB_ALPHA    ? 4
                         : colorType == PNG_COLOR_TYPE_RGB        ? 3
                         : colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                  : 1;
    for (uint32_t y = 0; y < h; ++y) {
      std::vector<uint8_t> row;
      for (uint32_t x = 0; x < w; ++x) {
        const std::array<uint8_t, 4> p = pixel(x, y);
        if (channels >= 3) row.insert(row.end(), p.begin(), p.begin() + 3);
        if (channels <= 2) row.push_back(p[0]);
        if (channels % 2 == 0) row.push_back(p[3]);
      }
      layout.rows.push_back(row);
    }
    EXPECT_TRUE(picture_test::WritePng(dir / name, layout));
    return std::string(dir / name);
  };
  const auto bmp = [&](const char* name, int32_t w, int32_t h) {
    picture_test::BmpLayout layout;
    layout.width = w;
    layout.height = h;
    for (int32_t r = 0; r < std::abs(h); ++r) {
      for (int32_t x = 0; x < w; ++x) {
        const std::array<uint8_t, 4> p = pixel(static_cast<uint32_t>(x), static_cast<uint32_t>(r));
        layout.pixels.insert(layout.pixels.end(), {p[2], p[1], p[0]});
      }
    }
    picture_test::WriteFile(dir / name, picture_test::MakeBmp(layout));
    return std::string(dir / name);
  };
  const std::string rgb = png("rgb.png", 53, 43, PNG_COLOR_TYPE_RGB, false);
  std::vector<uint8_t> damagedBytes = picture_test::ReadFile(rgb);
  damagedBytes.back() ^= 1;  // the end chunk's CRC
  picture_test::WriteFile(dir / "damaged.png", damagedBytes);
  const struct {
    const char* what;
    std::string path;
    int32_t key;
  } cases[] = {
      {"RGB keyed", rgb, 0x5A0201},
      {"RGBA", png("rgba.png", 48, 24, PNG_COLOR_TYPE_RGB_ALPHA, false), 0},
      {"grey and alpha, interlaced, taller than wide",
       png("ga.png", 35, 70, PNG_COLOR_TYPE_GRAY_ALPHA, true), 0},
      {"RGB interlaced, one glyph row", png("one.png", 17, 9, PNG_COLOR_TYPE_RGB, true), 0x5A0201},
      {"BMP from the bottom", bmp("up.bmp", 33, 17), 0x5A0601},
      {"BMP from the top", bmp("down.bmp", 32, -40), 0},
      {"damaged after its rows", dir / "damaged.png", 0},
      {"too small for a glyph", png("small.png", 15, 40, PNG_COLOR_TYPE_RGB, false), 0},
  };
  for (const bool crowded : {false, true}) {
    // Crowded: room for the first 10 glyphs of 2 blocks each (pixels and row flags), then none.
    if (crowded) LeaveOnlyAHoleOf(21);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (crowded ? ", crowded" : ""));
      const FontLoad whole = CutFromTheWholePicture(c.path, c.key);
      const FontLoad streamed = LoadFont(c.path, c.key);
      EXPECT_EQ(whole, streamed);
      EXPECT_EQ(whole.out, streamed.out);
      if (!crowded) continue;
      if (whole.result == 1) {
        EXPECT_NE(std::string::npos, whole.out.find("UpperMalloc out of mem!Out of memory\n"));
        EXPECT_EQ(10, std::count_if(streamed.glyphs.begin(), streamed.glyphs.end(),
                                    [](const GlyphCopy& g) { return !g.pixels.empty(); }));
      }
      // Both gave back all they took: the hole is whole again.
      void* const hole = UpperTryMalloc(21 * 1024);
      EXPECT_NE(nullptr, hole);
      UpperFree(hole);
    }
  }
}

// A 4096 x 4096 picture of 49 kB as a font is 64 MB of pixels decoded: it is cut a row at a time,
// and the load's own memory stays within a few rows of it (the glyphs lie in upper memory, which
// is touched before the measure). Glyphs without room give the allocator's message, as before.
TEST_F(Fonts, LargeFontPictureIsNeverHeldWhole) {
  picture_test::TempDir dir;
  picture_test::PngLayout png;
  png.width = png.height = 4096;
  png.colorType = PNG_COLOR_TYPE_RGB;
  png.rows.assign(4096, std::vector<uint8_t>(4096 * 3, 60));
  png.beforeImage = [](png_structp writer, png_infop) {
    png_set_filter(writer, 0, PNG_FILTER_NONE);
    png_set_compression_level(writer, 9);
  };
  const std::string path = dir / "huge.png";
  ASSERT_TRUE(picture_test::WritePng(path, png));
  ASSERT_LT(picture_test::ReadFile(path).size(), 64u << 10);
  const ChildResult child = RunInChild([&] {
    std::vector<void*> held;
    for (uint32_t size = 16u << 20; size >= 1024; size /= 2) {
      while (void* p = UpperTryMalloc(size)) {
        std::memset(p, 0, size);
        held.push_back(p);
      }
    }
    for (void* p : held) UpperFree(p);
    static BitmapFont font;
    const test_support::MemoryPeaks before = test_support::Peaks();
    const int32_t result = font.LoadFile(path.c_str(), 0);
    const test_support::MemoryPeaks after = test_support::Peaks();
    int withPixels = 0;
    for (int32_t i = 0; i < font.glyphCount; ++i) {
      if (font.glyphs[i].pixels == nullptr) continue;
      ++withPixels;
      const Surface16& g = font.glyphs[i];
      if (g.width != 256 || g.height != 512 || g.pixels[256 * 512 - 1] != RgbToRgb565(60, 60, 60))
        withPixels = -1000;
    }
    std::printf("|%d %d %d %ld %ld", result, font.glyphCount, withPixels,
                after.residentKb - before.residentKb, after.mappedKb - before.mappedKb);
  });
  ASSERT_EQ(0, child.exitCode) << child.out;
  const size_t bar = child.out.find('|');
  ASSERT_NE(std::string::npos, bar) << child.out;
  int result = -1, count = -1, withPixels = -1;
  long residentKb = -1, mappedKb = -1;
  std::istringstream(child.out.substr(bar + 1)) >> result >> count >> withPixels >> residentKb >>
      mappedKb;
  EXPECT_EQ(1, result);
  EXPECT_EQ(128, count);
  EXPECT_GT(withPixels, 100);  // each glyph takes 257 of the pool's 32768 blocks
  std::string messages;
  for (int i = withPixels; i < count; ++i) messages += "UpperMalloc out of mem!Out of memory\n";
  EXPECT_EQ(messages, child.out.substr(0, bar));
  EXPECT_LT(residentKb, 8 * 1024);
  EXPECT_LT(mappedKb, 8 * 1024);
}

}  // namespace

}  // namespace bitmap_font_test
