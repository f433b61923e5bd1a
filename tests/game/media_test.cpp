// The game's media as the build leaves them beside the program: names, sizes, formats, the
// key-colour rules the loaders depend on, reproducibility, and the container that serves
// "media/smile.bmp".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/media_container.h"
#include "tests/storage/storage_test_util.h"
#include "tests/test_support/program_launch.h"

namespace media_test {

namespace {

using storage_test::ReadFile;
using storage_test::TempDir;

// MEDIA_ROOT is the folder the media are read from; the pictures sit under its Media folder, and
// one font copy sits at its root.
const std::string kBuild = MEDIA_ROOT;

// Little-endian reads, as BMP and WAV headers store their fields; BigU32 below reads PNG's
// big-endian fields.
uint32_t U32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
         uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}
uint32_t U16(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8;
}
uint32_t BigU32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
         uint32_t(uint8_t(b[at + 2])) << 8 | uint32_t(uint8_t(b[at + 3]));
}

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
// Sprites treat this colour as transparent; fonts use black instead, as the Key rules below say.
constexpr Rgb kKey{255, 0, 128};
constexpr Rgb kBlack{0, 0, 0};

// A 24-bit BMP with the 40-byte header, read field by field; rows from the top.
struct Bmp {
  int w = 0, h = 0;
  std::vector<Rgb> px;
  Rgb At(int x, int y) const { return px[size_t(y * w + x)]; }
};

// Accepts only 24-bit pictures with the 40-byte info header and pixels at offset 54. Any other
// layout fails with a message naming the field rather than being read wrongly.
testing::AssertionResult ReadBmp(const std::string& path, Bmp* out) {
  const std::string b = ReadFile(path);
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M')
    return testing::AssertionFailure() << path << ": no BMP";
  if (U32(b, 14) != 40)
    return testing::AssertionFailure() << path << ": info header " << U32(b, 14);
  if (U16(b, 28) != 24) return testing::AssertionFailure() << path << ": bits " << U16(b, 28);
  if (U32(b, 10) != 54) return testing::AssertionFailure() << path << ": pixels at " << U32(b, 10);
  out->w = int(U32(b, 18));
  out->h = int(U32(b, 22));
  // Rows are padded to a multiple of four bytes: a 21-pixel row has 63 bytes and a stride of 64.
  const size_t stride = (3 * size_t(out->w) + 3) & ~size_t(3);
  if (b.size() < 54 + stride * size_t(out->h))
    return testing::AssertionFailure() << path << ": short";
  out->px.clear();
  for (int y = 0; y < out->h; ++y) {
    // BMP stores rows bottom-up, so picture row y is file row h-1-y.
    const size_t row = 54 + stride * size_t(out->h - 1 - y);
    for (int x = 0; x < out->w; ++x) {
      const size_t p = row + 3 * size_t(x);
      // Each pixel is stored blue, green, red.
      out->px.push_back({uint8_t(b[p + 2]), uint8_t(b[p + 1]), uint8_t(b[p])});
    }
  }
  return testing::AssertionSuccess();
}

// What the 16-bit screen keeps of a colour.
int Rgb565(Rgb c) { return ((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3); }

// kNone pictures must not hold the key colour, kSprite ones use kKey as transparent, and kFont
// ones use black.
enum class Key { kNone, kSprite, kFont };
struct PictureFile {
  const char* name;
  int w, h;
  Key key;
};

const PictureFile kPictures[] = {
    {"smalfont.bmp", 160, 128, Key::kFont},   {"smalfont1.bmp", 144, 96, Key::kFont},
    {"Buttons2.bmp", 72, 110, Key::kSprite},  {"check.bmp", 68, 42, Key::kSprite},
    {"check1.bmp", 68, 42, Key::kSprite},     {"Frame.bmp", 21, 21, Key::kNone},
    {"Wrong.bmp", 16, 16, Key::kSprite},      {"Right.bmp", 16, 16, Key::kSprite},
    {"InfoBox1.bmp", 164, 128, Key::kSprite}, {"ModeRect.bmp", 160, 20, Key::kSprite},
    {"smile.bmp", 16, 16, Key::kSprite},      {"Square1.bmp", 21, 21, Key::kSprite},
    {"Rect.bmp", 160, 20, Key::kSprite},      {"back.bmp", 320, 240, Key::kNone},
};

TEST(GameMedia, PicturesHaveTheirSizesAndKeyRules) {
  for (const PictureFile& file : kPictures) {
    SCOPED_TRACE(file.name);
    Bmp bmp;
    ASSERT_TRUE(ReadBmp(kBuild + "/Media/" + file.name, &bmp));
    EXPECT_EQ(bmp.w, file.w);
    EXPECT_EQ(bmp.h, file.h);
    // invisibleInk counts font pixels that are not black yet pack to 565 value 0, as (7, 3, 7)
    // does.
    int keyed = 0, invisibleInk = 0;
    for (const Rgb& p : bmp.px) {
      if (p == (file.key == Key::kFont ? kBlack : kKey)) {
        ++keyed;
      } else if (file.key == Key::kFont && Rgb565(p) == 0) {
        ++invisibleInk;  // would turn transparent on the screen
      }
    }
    EXPECT_EQ(invisibleInk, 0);
    if (file.key == Key::kNone) {
      EXPECT_EQ(keyed, 0) << "an opaque picture holds the key colour";
    } else {
      EXPECT_GT(keyed, 0);
      // A keyed picture must be partly, not wholly, transparent.
      EXPECT_LT(keyed, bmp.w * bmp.h);
    }
  }
}

TEST(GameMedia, OutlinesAreHollowAndCornersTransparent) {
  Bmp cursor, rect;
  ASSERT_TRUE(ReadBmp(kBuild + "/Media/Square1.bmp", &cursor));
  ASSERT_TRUE(ReadBmp(kBuild + "/Media/Rect.bmp", &rect));
  // The middle of the 21 by 21 cursor is transparent while its top edge is drawn.
  EXPECT_EQ(cursor.At(10, 10), kKey);  // the digit under the cursor shows
  EXPECT_NE(cursor.At(10, 0), kKey);
  EXPECT_EQ(rect.At(80, 10), kKey);
  Bmp buttons;
  ASSERT_TRUE(ReadBmp(kBuild + "/Media/Buttons2.bmp", &buttons));
  EXPECT_EQ(buttons.At(0, 0), kKey);  // the green of the lit button shows round the faces
  EXPECT_EQ(buttons.At(0, 40), kKey);
  EXPECT_NE(buttons.At(35, 17), kKey);  // new game
  EXPECT_NE(buttons.At(35, 57), kKey);  // options
  EXPECT_NE(buttons.At(35, 95), kKey);  // exit
}

// The glyph box of character c: the rows and columns that hold any ink.
struct InkBox {
  // The start values lie outside any cell, so a glyph with no ink keeps right at -1.
  int left = 99, top = 99, right = -1, bottom = -1;
};
InkBox GlyphInk(const Bmp& font, int gw, int gh, int c) {
  InkBox box;
  for (int y = 0; y < gh; ++y)
    for (int x = 0; x < gw; ++x)
      if (!(font.At((c % 16) * gw + x, (c / 16) * gh + y) == kBlack)) {
        box.left = std::min(box.left, x);
        box.right = std::max(box.right, x);
        box.top = std::min(box.top, y);
        box.bottom = std::max(box.bottom, y);
      }
  return box;
}

TEST(GameMedia, FontGlyphsFitWhereTheGameDrawsThem) {
  Bmp font1, font2;
  ASSERT_TRUE(ReadBmp(kBuild + "/Media/smalfont.bmp", &font1));
  ASSERT_TRUE(ReadBmp(kBuild + "/Media/smalfont1.bmp", &font2));
  // The font copy at the build root must match the one under Media byte for byte.
  EXPECT_EQ(ReadFile(kBuild + "/smalfont.bmp"), ReadFile(kBuild + "/Media/smalfont.bmp"));
  EXPECT_EQ(GlyphInk(font1, 10, 16, ' ').right, -1);
  EXPECT_EQ(GlyphInk(font2, 9, 12, ' ').right, -1);
  // Every printable character after space must hold ink in both fonts.
  for (int c = 33; c < 127; ++c) {
    EXPECT_GE(GlyphInk(font1, 10, 16, c).right, 0) << char(c);
    EXPECT_GE(GlyphInk(font2, 9, 12, c).right, 0) << char(c);
  }
  // Digits drawn at y 10 stay on the code cover (rows 10..25); at x 154 and 164 two digits do not
  // touch, and the colon at 145 keeps clear of the seconds at 154.
  for (int c = '0'; c <= '9'; ++c) {
    const InkBox box = GlyphInk(font1, 10, 16, c);
    EXPECT_GE(box.top, 0);
    EXPECT_LE(box.bottom, 15);
    EXPECT_LE(box.right - box.left, 13);
  }
  // With the colon drawn at x 145 and a zero at 154, the colon's last ink column must fall left of
  // the zero's first.
  EXPECT_LT(145 + GlyphInk(font1, 10, 16, ':').right, 154 + GlyphInk(font1, 10, 16, '0').left);
}

TEST(GameMedia, SplashIsAnOpaqueRgbPng) {
  const std::string png = ReadFile(kBuild + "/Media/gp2x-f200-zembril-compo.png");
  // The IHDR fields read below end at byte 25; 33 bytes cover the signature, chunk length, chunk
  // type, 13 data bytes and CRC.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // Width and height are big-endian at offsets 16 and 20, right after the chunk type.
  EXPECT_EQ(BigU32(png, 16), 320u);
  EXPECT_EQ(BigU32(png, 20), 240u);
  EXPECT_EQ(uint8_t(png[24]), 8);  // bit depth
  EXPECT_EQ(uint8_t(png[25]), 2);  // RGB, no alpha
}

TEST(GameMedia, SoundsArePcmWavesOfAboutASecond) {
  for (const char* name : {"win.wav", "Loose.wav"}) {
    SCOPED_TRACE(name);
    const std::string w = ReadFile(kBuild + "/Media/" + name);
    ASSERT_GT(w.size(), 44u);
    EXPECT_EQ(w.substr(0, 4), "RIFF");
    EXPECT_EQ(w.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(U16(w, 20), 1u);   // PCM
    EXPECT_EQ(U16(w, 34), 16u);  // bits
    // Data size at 40 over byte rate at 28, which assumes the data chunk follows a 16-byte fmt
    // chunk: 44100 bytes at 44100 bytes per second is 1.0 s.
    const double seconds = double(U32(w, 40)) / U32(w, 28);
    EXPECT_GT(seconds, 0.5);
    EXPECT_LT(seconds, 1.2);
  }
}

TEST(GameMedia, TheToolMakesTheSameFilesAgain) {
  TempDir dir;
  std::filesystem::create_directory(dir / "Media");
  // The media tool writes into the temporary folder; every file it makes must equal the built one,
  // and there must be 17 of them.
  ASSERT_EQ(std::system(test_support::ShellCommand(MAKE_MEDIA_PATH, {dir.path()}).c_str()), 0);
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "Media")) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(ReadFile(entry.path().string()), ReadFile(kBuild + "/Media/" + name)) << name;
    ++count;
  }
  EXPECT_EQ(count, 17u);
  EXPECT_EQ(ReadFile(dir / "smalfont.bmp"), ReadFile(kBuild + "/smalfont.bmp"));
}

TEST(GameMedia, ContainerServesTheLowerCaseName) {
  TempDir dir;
  // The card's folder goes back to the default also when an assertion ends the test.
  struct ExtractInto {
    // The folder is passed with a trailing slash, and the destructor restores
    // kDefaultExtractDirectory even on an early return.
    explicit ExtractInto(const std::string& folder) { SetExtractDirectory(folder.c_str()); }
    ~ExtractInto() { SetExtractDirectory(kDefaultExtractDirectory); }
  } extract(dir.path() + "/");
  PackSlot slot;
  slot.containerPath.AssignText((kBuild + "/Media.tkb").c_str());
  EngineString path;
  path.AssignText("media/smile.bmp");
  // The same string is passed as request and result; on 1 it names a file whose bytes equal
  // Media/smile.bmp, though the name was asked in lower case.
  ASSERT_EQ(ResolveMediaPath(&slot, path, path), 1);
  EXPECT_EQ(ReadFile(path.Text()), ReadFile(kBuild + "/Media/smile.bmp"));
  EngineString again;
  again.AssignText("Media/Loose.wav");
  {
    storage_test::ScopedChdir here(dir.path());  // no plain files here: the container must answer
    ASSERT_EQ(ResolveMediaPath(&slot, again, again), 1);
    EXPECT_EQ(ReadFile(again.Text()), ReadFile(kBuild + "/Media/Loose.wav"));
  }
  // With the container path emptied, the result of this call is not checked.
  slot.containerPath.AssignText("");
  EngineString none;
  ResolveMediaPath(&slot, none, none);  // deletes the last temporary file
}

}  // namespace

}  // namespace media_test
