/*
 * Tests reading and writing picture files: RgbaImage's ReadBmp and ReadPng, the lower-level
 * PngOpen, PngReadRows, PngBytesRead and PngClose sequence, WriteTriplesPicture, WritePngFile and
 * NameAsksForPng. Each test builds a file in the fixture's temporary directory, either from a
 * layout through the fixture helpers or by editing bytes by hand. It then reads or writes the file
 * and checks the pixels, the 1 or 0 result, and that a failed read leaves the image empty.
 * Memory-bound reads run in a child process and compare peak resident and mapped memory before and
 * after, so only the read's own growth counts. Save failures run under a file size limit and check
 * that the old file survives.
 */
#include "graphics2d/picture_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/graphics2d/picture_fixtures.h"
#include "tests/runtime/child_process.h"
#include "tests/test_support/captured_output.h"
#include "tests/test_support/file_size_limit.h"
#include "tests/test_support/memory_peaks.h"
#include "tests/test_support/replacing_writer.h"

namespace picture_files_test {

using namespace picture_test;
using test_support::MemoryPeaks;
using test_support::Peaks;

namespace {

// Returns the four bytes of pixel (x, y), taking rows as packed tightly at width * 4 bytes. For
// example, in a 3-wide image pixel (1, 1) starts at (1 * 3 + 1) * 4 = 16. Casting y to size_t
// keeps the offset product out of int arithmetic for large pictures.
std::array<uint8_t, 4> Px(const RgbaImage& img, int x, int y) {
  const uint8_t* p = img.data + (static_cast<size_t>(y) * img.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}
using Rgba = std::array<uint8_t, 4>;

// Each test gets a fresh TempDir. Bmp and Png serialise a layout into it and return the path.
// Calls that use the same default name overwrite the earlier file.
class PictureFiles : public testing::Test {
 protected:
  std::string Bmp(const BmpLayout& layout, const std::string& name = "p.bmp") {
    const std::string path = dir / name;
    WriteFile(path, MakeBmp(layout));
    return path;
  }
  std::string Png(const PngLayout& layout, const std::string& name = "p.png") {
    const std::string path = dir / name;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void. The path is returned even when writing failed, and the read that follows
    // then fails visibly.
    EXPECT_TRUE(WritePng(path, layout));
    return path;
  }
  TempDir dir;
};

TEST_F(PictureFiles, Bmp24BottomRowFirstAndKeyTurnsRedTransparent) {
  BmpLayout s;
  s.width = 3;
  s.height = 2;
  // File rows bottom first, pixels blue, green, red; stride 12 (9 bytes padded).
  s.pixels = {0, 0,   255, 10,  20, 30, 1, 2, 3,  // bottom row: red, (30,20,10), (3,2,1)
              0, 255, 0,   255, 0,  0,  0, 0, 255};
  RgbaImage img;
  // With key 0x0000FF the pure red triple (blue 0, green 0, red 255) is keyed. A keyed pixel comes
  // back with all four bytes zero, not just alpha zero.
  ASSERT_EQ(1, img.ReadBmp(Bmp(s).c_str(), 0x0000FF));
  ASSERT_EQ(3, img.width);
  ASSERT_EQ(2, img.height);
  // Image row 0 is the top, which is the second row stored in the file. So (0, 0) is that row's
  // green pixel and (1, 0) its blue one.
  EXPECT_EQ((Rgba{0, 255, 0, 255}), Px(img, 0, 0));
  EXPECT_EQ((Rgba{0, 0, 255, 255}), Px(img, 1, 0));
  EXPECT_EQ((Rgba{0, 0, 0, 0}), Px(img, 2, 0));  // pure red is the key
  EXPECT_EQ((Rgba{0, 0, 0, 0}), Px(img, 0, 1));
  EXPECT_EQ((Rgba{30, 20, 10, 255}), Px(img, 1, 1));
  EXPECT_EQ((Rgba{3, 2, 1, 255}), Px(img, 2, 1));
}

TEST_F(PictureFiles, BmpVariantsThatRead) {
  struct Case {
    const char* what;
    BmpLayout layout;
    Rgba topLeft;
    Rgba bottomRight;
  };
  BmpLayout b32;
  b32.width = 3;
  b32.height = 2;
  b32.bits = 32;
  // Four bytes per pixel, with the fourth byte stored as 0 yet read back as alpha 255, so it is
  // not taken as alpha. Top-left comes from the last stored row's first pixel (10, 11, 12 as blue,
  // green, red). Bottom-right comes from the first stored row's last pixel (7, 8, 9).
  b32.pixels = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0, 13, 14, 15, 0, 16, 17, 18, 0};
  BmpLayout fields = b32;
  fields.compression = 3;
  // Three little-endian masks: red 0x00FF0000, green 0x0000FF00, blue 0x000000FF. These are the
  // same positions as plain 32-bit, so the expected pixels match b32 exactly.
  fields.extra = {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0};
  BmpLayout pal40;
  pal40.width = 2;
  pal40.height = 2;
  pal40.bits = 8;
  pal40.paletteBgr = {0x000000, 0x112233, 0x445566};
  // Rows are stored bottom first. The top row holds indices 2 and 200 and the bottom row 1 and 2,
  // so both checked corners are palette entry 2.
  pal40.pixels = {1, 2, 2, 200};  // index 200 lies beyond the 3 entries: black
  BmpLayout pal12 = pal40;
  pal12.infoSize = 12;
  // The second stored row is the top one: index 2 at the top-left, index 0 (black) at the
  // top-right.
  pal12.pixels = {1, 2, 2, 0};
  BmpLayout topDown;
  topDown.width = 1;
  topDown.height = -2;
  // Width 1: the top pixel is stored as 1, 2, 3 (blue, green, red) and so reads as 3, 2, 1.
  topDown.pixels = {1, 2, 3, 4, 5, 6};  // first stored row is the top one
  BmpLayout core24 = topDown;
  core24.infoSize = 12;
  core24.height = 2;
  // A 14-byte file header plus the 12-byte core header ends at 26. Rows starting at 60 mean 34
  // bytes must be skipped. The height is positive, so the first stored row (1, 2, 3) becomes the
  // bottom one.
  core24.pixelOffsetOverride = 60;  // pixels after a gap: sought, not read from the gap
  const std::vector<Case> cases = {
      {"32-bit, rows of 12 bytes", b32, {12, 11, 10, 255}, {9, 8, 7, 255}},
      {"32-bit plain bit fields", fields, {12, 11, 10, 255}, {9, 8, 7, 255}},
      {"8-bit, 40-byte header, short palette",
       pal40,
       {0x44, 0x55, 0x66, 255},
       {0x44, 0x55, 0x66, 255}},
      {"8-bit, 12-byte header", pal12, {0x44, 0x55, 0x66, 255}, {0x44, 0x55, 0x66, 255}},
      {"negative height reads top row first", topDown, {3, 2, 1, 255}, {6, 5, 4, 255}},
      {"12-byte header 24-bit with a gap", core24, {6, 5, 4, 255}, {3, 2, 1, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RgbaImage img;
    // kNoKey turns off colour keying, so every pixel in these cases keeps alpha 255.
    ASSERT_EQ(1, img.ReadBmp(Bmp(c.layout).c_str(), kNoKey));
    EXPECT_EQ(c.topLeft, Px(img, 0, 0));
    // Checking the bottom-right corner as well as the top-left catches a row order that has been
    // flipped.
    EXPECT_EQ(c.bottomRight, Px(img, img.width - 1, img.height - 1));
  }
  // The palette index beyond the entries reads black, not memory beyond the palette.
  RgbaImage img;
  ASSERT_EQ(1, img.ReadBmp(Bmp(pal40).c_str(), kNoKey));
  // Bottom-left is the bottom row's index 1. Top-right is the out-of-range index 200, which must
  // read as opaque black.
  EXPECT_EQ((Rgba{0x11, 0x22, 0x33, 255}), Px(img, 0, 1));
  EXPECT_EQ((Rgba{0, 0, 0, 255}), Px(img, 1, 0));
}

TEST_F(PictureFiles, BmpVariantsThatFailLeaveTheImageEmpty) {
  BmpLayout ok;
  ok.width = 2;
  ok.height = 2;
  ok.pixels = std::vector<uint8_t>(12, 7);
  std::vector<std::pair<const char*, std::vector<uint8_t>>> files;
  // Copies the valid layout, applies one change and serialises it, so each case differs from a
  // readable file in one field only.
  auto layout = [&](auto change) {
    BmpLayout s = ok;
    change(s);
    return MakeBmp(s);
  };
  files.push_back({"info header 108", layout([](BmpLayout& s) { s.infoSize = 108; })});
  files.push_back({"16 bits", layout([](BmpLayout& s) {
                     s.bits = 16;
                     s.pixels = std::vector<uint8_t>(8, 1);
                   })});
  files.push_back({"run-length 8", layout([](BmpLayout& s) {
                     s.bits = 8;
                     s.compression = 1;
                     s.paletteBgr = {0, 0xFFFFFF};
                     s.pixels = {2, 1, 0, 1};
                   })});
  files.push_back({"bit fields 5-6-5 on 32 bits", layout([](BmpLayout& s) {
                     s.bits = 32;
                     s.compression = 3;
                     s.extra = {0, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0};
                     s.pixels = std::vector<uint8_t>(16, 1);
                   })});
  files.push_back({"width 0", layout([](BmpLayout& s) { s.width = 0; })});
  files.push_back({"negative width", layout([](BmpLayout& s) { s.width = -2; })});
  files.push_back({"height 0", layout([](BmpLayout& s) { s.height = 0; })});
  files.push_back({"huge sides", layout([](BmpLayout& s) {
                     // 65536 x 65536 is 2^32 pixels, which no 32-bit pixel count can hold.
                     s.width = 65536;
                     s.height = 65536;
                   })});
  files.push_back({"32768 x 32768 (wraps 32 bits)", layout([](BmpLayout& s) {
                     s.bits = 32;
                     s.width = 32768;
                     s.height = 32768;
                   })});
  std::vector<uint8_t> truncated = MakeBmp(ok);
  // Removing the last 3 bytes cuts into the final pixel row.
  truncated.resize(truncated.size() - 3);
  files.push_back({"truncated pixels", truncated});
  std::vector<uint8_t> badMagic = MakeBmp(ok);
  badMagic[0] = 'P';
  files.push_back({"bad magic", badMagic});
  const std::vector<uint8_t> whole = MakeBmp(ok);
  // Twenty bytes: the 14-byte file header and only 6 bytes of the info header.
  files.push_back({"header only", std::vector<uint8_t>(whole.begin(), whole.begin() + 20)});
  files.push_back({"empty file", {}});
  for (const auto& [what, bytes] : files) {
    SCOPED_TRACE(what);
    const std::string path = dir / "bad.bmp";
    WriteFile(path, bytes);
    RgbaImage img;
    // The image is given a buffer first. Each failure must then also drop that existing buffer and
    // reset the sides, not merely leave them untouched.
    ASSERT_TRUE(img.SetUp(4, 4));
    EXPECT_EQ(0, img.ReadBmp(path.c_str(), kNoKey));
    EXPECT_EQ(0, img.width);
    EXPECT_EQ(0, img.height);
    EXPECT_EQ(nullptr, img.data);
  }
  RgbaImage missing;
  // A file that does not exist is also refused with 0.
  EXPECT_EQ(0, missing.ReadBmp((dir / "none.bmp").c_str(), kNoKey));
}

TEST_F(PictureFiles, ReadReusesABufferLargeEnough) {
  BmpLayout s;
  s.width = 1;
  s.height = 1;
  s.pixels = {1, 2, 3};
  RgbaImage img;
  // 8 x 8 at 4 bytes a pixel gives 256 bytes. The 1 x 1 read needs only 4, so the same buffer is
  // kept and the capacity stays 256.
  ASSERT_TRUE(img.SetUp(8, 8));
  uint8_t* before = img.data;
  ASSERT_EQ(1, img.ReadBmp(Bmp(s).c_str(), kNoKey));
  EXPECT_EQ(before, img.data);
  EXPECT_EQ(256, img.capacity);
}

// Builds a grey layout. Rows are packed at the given depth, so at depth 1 the byte 0x80 holds a
// white pixel followed by a black one.
PngLayout GreyPng(uint32_t w, uint32_t h, int depth, std::vector<std::vector<uint8_t>> rows) {
  PngLayout s;
  s.width = w;
  s.height = h;
  s.colorType = PNG_COLOR_TYPE_GRAY;
  s.bitDepth = depth;
  s.rows = std::move(rows);
  return s;
}

TEST_F(PictureFiles, PngColourTypesRead) {
  struct Case {
    const char* what;
    PngLayout layout;
    int32_t key;
    Rgba first;
    Rgba last;
  };
  PngLayout rgb;
  rgb.width = 2;
  rgb.height = 1;
  rgb.rows = {{255, 0, 0, 1, 2, 3}};
  PngLayout rgba = rgb;
  rgba.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
  // Pure red with alpha 0 comes back as 255, 0, 0, 0: the file's alpha is kept, and the colour is
  // not zeroed as the key would zero it.
  rgba.rows = {{255, 0, 0, 0, 1, 2, 3, 200}};
  PngLayout pal;
  pal.width = 2;
  pal.height = 1;
  pal.colorType = PNG_COLOR_TYPE_PALETTE;
  pal.palette = {{255, 0, 0}, {9, 8, 7}};
  pal.rows = {{0, 1}};
  PngLayout palTrns = pal;
  // Entry 0 gets alpha 0 and entry 1 alpha 128. The case below passes the red key, yet only the
  // tRNS alpha applies.
  palTrns.trnsAlpha = {0, 128};
  PngLayout pal2 = pal;
  pal2.bitDepth = 2;
  pal2.rows = {{0x40}};  // indices 1, 0
  PngLayout greyAlpha;
  greyAlpha.width = 2;
  greyAlpha.height = 1;
  greyAlpha.colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
  greyAlpha.rows = {{10, 0, 20, 255}};
  PngLayout greyTrns = GreyPng(2, 1, 8, {{5, 6}});
  greyTrns.greyTrns = true;
  // Grey value 5 is transparent. The case expects 5, 5, 5, 0, so the grey is kept while alpha goes
  // to 0.
  greyTrns.trnsGrey = 5;
  PngLayout rgb16 = rgb;
  rgb16.bitDepth = 16;
  // Three 16-bit samples per pixel, stored high byte first. The reader keeps only the high byte:
  // 0xABCD becomes 0xAB, and 0x1234, 0x5678, 0x9ABC become 0x12, 0x56, 0x9A.
  rgb16.rows = {{0xAB, 0xCD, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}};
  // Adam7 interlacing stores the 3 x 3 pixels in passes. The corners check that they are put back
  // in place.
  PngLayout interlaced = GreyPng(3, 3, 8, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
  interlaced.interlaced = true;
  const std::vector<Case> cases = {
      {"RGB with the key", rgb, 0x0000FF, {0, 0, 0, 0}, {1, 2, 3, 255}},
      {"RGB without key", rgb, kNoKey, {255, 0, 0, 255}, {1, 2, 3, 255}},
      {"RGBA: the key is not applied", rgba, 0x0000FF, {255, 0, 0, 0}, {1, 2, 3, 200}},
      {"palette", pal, kNoKey, {255, 0, 0, 255}, {9, 8, 7, 255}},
      {"palette + tRNS keeps its alpha, no key", palTrns, 0x0000FF, {255, 0, 0, 0}, {9, 8, 7, 128}},
      {"palette 2-bit", pal2, kNoKey, {9, 8, 7, 255}, {255, 0, 0, 255}},
      {"grey 8", GreyPng(2, 1, 8, {{0, 200}}), kNoKey, {0, 0, 0, 255}, {200, 200, 200, 255}},
      {"grey 16 reads 8-bit",
       GreyPng(1, 1, 16, {{0xAB, 0xCD}}),
       kNoKey,
       {0xAB, 0xAB, 0xAB, 255},
       {0xAB, 0xAB, 0xAB, 255}},
      {"grey 1-bit", GreyPng(2, 1, 1, {{0x80}}), kNoKey, {255, 255, 255, 255}, {0, 0, 0, 255}},
      {"grey + alpha", greyAlpha, kNoKey, {10, 10, 10, 0}, {20, 20, 20, 255}},
      {"grey + tRNS", greyTrns, kNoKey, {5, 5, 5, 0}, {6, 6, 6, 255}},
      {"16-bit RGB", rgb16, kNoKey, {0xAB, 0, 0, 255}, {0x12, 0x56, 0x9A, 255}},
      {"interlaced", interlaced, kNoKey, {1, 1, 1, 255}, {9, 9, 9, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RgbaImage img;
    ASSERT_EQ(1, img.ReadPng(Png(c.layout).c_str(), c.key));
    // The sides must match the layout whatever the colour type or depth, including the interlaced
    // case.
    ASSERT_EQ(static_cast<int32_t>(c.layout.width), img.width);
    ASSERT_EQ(static_cast<int32_t>(c.layout.height), img.height);
    EXPECT_EQ(c.first, Px(img, 0, 0));
    EXPECT_EQ(c.last, Px(img, img.width - 1, img.height - 1));
  }
}

TEST_F(PictureFiles, DamagedPngsFailAndLeaveNothingOpen) {
  PngLayout good =
      GreyPng(4, 4, 8, std::vector<std::vector<uint8_t>>(4, std::vector<uint8_t>(4, 9)));
  const std::vector<uint8_t> bytes = ReadFile(Png(good, "good.png"));
  std::vector<std::pair<const char*, std::vector<uint8_t>>> files;
  files.push_back({"empty", {}});
  files.push_back({"signature only", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8)});
  // Cutting 20 bytes drops the 12-byte end chunk, the image data's CRC and its last 4 data bytes.
  files.push_back({"cut in the data", std::vector<uint8_t>(bytes.begin(), bytes.end() - 20)});
  std::vector<uint8_t> crc = bytes;
  crc[bytes.size() - 20] ^= 0x55;  // inside the IDAT chunk or its checksum
  files.push_back({"bad checksum", crc});
  std::vector<uint8_t> notPng = bytes;
  notPng[1] = 'X';
  files.push_back({"bad signature", notPng});
  for (const auto& [what, data] : files) {
    SCOPED_TRACE(what);
    const std::string path = dir / "bad.png";
    WriteFile(path, data);
    RgbaImage img;
    EXPECT_EQ(0, img.ReadPng(path.c_str(), kNoKey));
  }
  // A picture beyond the side limit is refused before anything is allocated.
  PngLayout wide =
      GreyPng(kMaxPictureSide + 1, 1, 1, {std::vector<uint8_t>((kMaxPictureSide + 8) / 8, 0)});
  RgbaImage img;
  EXPECT_EQ(0, img.ReadPng(Png(wide, "wide.png").c_str(), kNoKey));
  // The read context is closed: the next read works.
  EXPECT_EQ(1, img.ReadPng((dir / "good.png").c_str(), kNoKey));
}

// Reads a PNG in a child, so that the peaks are the read's own: its result and how far each peak
// grew, in kB.
struct MeasuredRead {
  // The -1 values remain if the child printed nothing parseable, so a crashed or silent child
  // fails the result checks.
  int32_t result = -1;
  long residentKb = -1;
  long mappedKb = -1;
};
MeasuredRead ReadPngInChild(const std::string& path) {
  // Peaks are taken just before and after the read inside the child, so memory used earlier in the
  // test process does not hide the read's growth. The child prints the result and the two
  // differences on one line.
  const ChildResult child = RunInChild([&path] {
    const MemoryPeaks before = Peaks();
    RgbaImage img;
    const int32_t result = img.ReadPng(path.c_str(), kNoKey);
    const MemoryPeaks after = Peaks();
    std::printf("%d %ld %ld\n", result, after.residentKb - before.residentKb,
                after.mappedKb - before.mappedKb);
  });
  MeasuredRead read;
  EXPECT_EQ(0, child.exitCode) << child.out;
  // Reads back the three numbers the child printed, in the order they were printed.
  std::istringstream(child.out) >> read.result >> read.residentKb >> read.mappedKb;
  return read;
}

TEST_F(PictureFiles, ChunkAnnouncingHugeLengthFailsWithoutTheMemory) {
  // A valid 1 x 1 picture's signature and header (or all of it but the end chunk), then one chunk
  // that announces far more bytes than the file holds.
  const std::vector<uint8_t> good = ReadFile(Png(GreyPng(1, 1, 8, {{7}}), "good.png"));
  // Thirty-three bytes: the 8-byte signature plus the header chunk's 4 length, 4 type, 13 data and
  // 4 CRC bytes.
  const std::vector<uint8_t> head(good.begin(), good.begin() + 33);
  // Everything except the final 12-byte end chunk, so the huge chunk follows the image data.
  const std::vector<uint8_t> image(good.begin(), good.end() - 12);
  const struct {
    const char* type;
    uint32_t length;
    bool afterImage;
  } cases[] = {
      {"tEXt", 100000000, false}, {"zTXt", 100000000, false},  {"iTXt", 100000000, false},
      {"sPLT", 100000000, false}, {"pCAL", 100000000, false},  {"sCAL", 100000000, false},
      {"eXIf", 100000000, false}, {"tEXt", 0x7FFFFFFF, false}, {"iTXt", 100000000, true},
      {"quBe", 100000000, false},  // a private chunk
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.length) +
                 (c.afterImage ? " after" : ""));
    std::vector<uint8_t> bytes = c.afterImage ? image : head;
    // Chunk lengths are big-endian. The 0x7FFFFFFF case is the largest length a PNG chunk may
    // announce.
    for (int shift = 24; shift >= 0; shift -= 8)
      bytes.push_back(static_cast<uint8_t>(c.length >> shift));
    bytes.insert(bytes.end(), c.type, c.type + 4);
    // Only 10 bytes of body follow and no CRC, far short of the announced length. The read must
    // hit the end of the file instead of buffering the announced size.
    const uint8_t body[] = {'T', 'i', 't', 'l', 'e', 0, 'M', 'I', 0, 42};
    bytes.insert(bytes.end(), body, body + sizeof body);
    const std::string path = dir / "huge.png";
    WriteFile(path, bytes);
    const MeasuredRead read = ReadPngInChild(path);
    // After the image too: the file is read to its end chunk, which it never reaches.
    EXPECT_EQ(0, read.result);
    // 100000000 bytes is about 95 MiB. Staying under 16 MiB shows that the announced length was
    // not allocated up front.
    EXPECT_LT(read.residentKb, 16 * 1024);
    EXPECT_LT(read.mappedKb, 16 * 1024);
  }
}

TEST_F(PictureFiles, CompressedTextCostsNoMemory) {
  // 4 MiB of text deflates to a few kB; 48 copies of that chunk make a small file that would
  // inflate to 192 MiB.
  static const std::string text(4 << 20, 'x');
  PngLayout one = GreyPng(1, 1, 8, {{7}});
  // Writes one zTXt chunk after the image data. The loop below finds it and takes it out of the
  // written file.
  one.afterImage = [](png_structp png, png_infop info) {
    png_text zText{};
    zText.compression = PNG_TEXT_COMPRESSION_zTXt;
    zText.key = const_cast<char*>("Comment");
    zText.text = const_cast<char*>(text.c_str());
    png_set_text(png, info, &zText, 1);
  };
  const std::vector<uint8_t> written = ReadFile(Png(one, "one.png"));
  std::vector<uint8_t> chunk;
  // Walks the chunks from byte 8, just past the signature. Each chunk takes 12 bytes of length,
  // type and CRC plus its data, and the zTXt chunk is copied whole, CRC included.
  for (size_t at = 8; at + 12 <= written.size();) {
    const size_t length = static_cast<size_t>(written[at]) << 24 | written[at + 1] << 16 |
                          written[at + 2] << 8 | written[at + 3];
    if (std::string(written.begin() + at + 4, written.begin() + at + 8) == "zTXt") {
      chunk.assign(written.begin() + at, written.begin() + at + 12 + length);
    }
    at += 12 + length;
  }
  ASSERT_FALSE(chunk.empty());
  // The compressed 4 MiB must fit under 64 KiB, so the 48 copies keep the file small.
  ASSERT_LT(chunk.size(), 64u << 10);
  // The copies go before the image data, where libpng keeps what it reads (after it, only the
  // chunk at hand).
  std::vector<uint8_t> bytes(written.begin(), written.begin() + 33);
  for (int i = 0; i < 48; ++i) bytes.insert(bytes.end(), chunk.begin(), chunk.end());
  bytes.insert(bytes.end(), written.begin() + 33, written.end());
  const std::string path = dir / "texts.png";
  WriteFile(path, bytes);

  const MeasuredRead read = ReadPngInChild(path);
  // The file must still load, and memory must grow far less than the 192 MiB the texts would
  // inflate to.
  EXPECT_EQ(1, read.result);
  EXPECT_LT(read.residentKb, 16 * 1024);
  EXPECT_LT(read.mappedKb, 16 * 1024);
}

TEST_F(PictureFiles, PngsWithMetadataOrLongImageDataRead) {
  // Every kind of metadata chunk, a private one and a megabyte of text, before and after the image.
  static const std::string longText(1 << 20, 'x');
  PngLayout tagged = GreyPng(2, 1, 8, {{3, 250}});
  tagged.beforeImage = [](png_structp png, png_infop info) {
    png_text text[3] = {};
    text[0].compression = PNG_TEXT_COMPRESSION_NONE;
    text[0].key = const_cast<char*>("Title");
    text[0].text = const_cast<char*>("Code breaker");
    text[1].compression = PNG_TEXT_COMPRESSION_zTXt;
    text[1].key = const_cast<char*>("Comment");
    text[1].text = const_cast<char*>(longText.c_str());
    text[2].compression = PNG_ITXT_COMPRESSION_NONE;
    text[2].key = const_cast<char*>("Author");
    text[2].lang = const_cast<char*>("en");
    text[2].text = const_cast<char*>(longText.c_str());
    png_set_text(png, info, text, 3);
    png_time when{2024, 5, 1, 12, 30, 0};
    png_set_tIME(png, info, &when);
    png_set_pHYs(png, info, 2835, 2835, PNG_RESOLUTION_METER);
    png_set_gAMA(png, info, 0.45455);
    png_sPLT_entry entries[2] = {{1, 2, 3, 255, 10}, {4, 5, 6, 255, 20}};
    png_sPLT_t palette{const_cast<char*>("suggested"), 8, entries, 2};
    png_set_sPLT(png, info, &palette, 1);
    char zero[] = "0", one[] = "1";
    char* params[] = {zero, one};
    png_set_pCAL(png, info, "depth", 0, 255, PNG_EQUATION_LINEAR, 2, "m", params);
    png_set_sCAL_s(png, info, PNG_SCALE_METER, "1.5", "1.5");
    png_byte exif[] = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
    png_set_eXIf_1(png, info, sizeof exif, exif);
    png_byte privateData[] = {1, 2, 3};
    png_unknown_chunk privateChunk{
        {'q', 'u', 'B', 'e', 0}, privateData, sizeof privateData, PNG_HAVE_IHDR};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
    png_set_unknown_chunks(png, info, &privateChunk, 1);
  };
  tagged.afterImage = [](png_structp png, png_infop info) {
    png_text text{};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<char*>("Comment");
    text.text = const_cast<char*>(longText.c_str());
    png_set_text(png, info, &text, 1);
  };
  const std::string taggedPath = Png(tagged, "tagged.png");
  // The uncompressed iTXt before the image and the tEXt after it each hold 1 MiB, so the file
  // exceeds 2 MiB.
  ASSERT_GT(ReadFile(taggedPath).size(), 2u << 20);
  RgbaImage img;
  ASSERT_EQ(1, img.ReadPng(taggedPath.c_str(), kNoKey));
  EXPECT_EQ((Rgba{3, 3, 3, 255}), Px(img, 0, 0));
  EXPECT_EQ((Rgba{250, 250, 250, 255}), Px(img, 1, 0));

  // All image data in one chunk longer than the chunk limit: it is bounded by the picture instead.
  PngLayout big;
  // 1700 x 1700 RGBA is 11,560,000 bytes of rows.
  big.width = big.height = 1700;
  big.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
  for (uint32_t y = 0; y < big.height; ++y) {
    big.rows.emplace_back(big.width * 4, static_cast<uint8_t>(y));
  }
  big.beforeImage = [](png_structp png, png_infop) {
    // Level 0 stores the rows uncompressed. The 16 MiB compression buffer makes libpng emit all of
    // it as one IDAT chunk.
    png_set_compression_level(png, 0);
    png_set_compression_buffer_size(png, 16u << 20);
  };
  const std::vector<uint8_t> bytes = ReadFile(Png(big, "big.png"));
  ASSERT_GT(bytes.size(), 41u);
  // Bytes 33 to 36 are the first chunk's length and 37 to 40 its type, straight after the
  // signature and header.
  ASSERT_EQ("IDAT", std::string(bytes.begin() + 37, bytes.begin() + 41));
  const uint32_t idatLength =
      static_cast<uint32_t>(bytes[33]) << 24 | bytes[34] << 16 | bytes[35] << 8 | bytes[36];
  ASSERT_GT(idatLength, kMaxPngChunkBytes);
  ASSERT_EQ(1, img.ReadPng((dir / "big.png").c_str(), kNoKey));
  EXPECT_EQ(1700, img.width);
  // Each row was filled with its own row number, so row 200 reads 200 in every channel.
  EXPECT_EQ((Rgba{200, 200, 200, 200}), Px(img, 1699, 200));
}

TEST_F(PictureFiles, PngImageDataThatRunsOnIsRefusedSoon) {
  // A 4 x 4 picture whose image data runs on: 16 MiB of zeros deflated after its rows (a thousand
  // times what the file holds). The stream's end is not where the picture ends, and what the read
  // takes from the file after the last row is bounded: it fails after a few kB.
  const auto pixel = [](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
    return {static_cast<uint8_t>(x * 60), static_cast<uint8_t>(y * 50), 7,
            static_cast<uint8_t>(255 - x - y)};
  };
  const struct {
    const char* what;
    bool interlaced;
    size_t chunkBytes;
  } cases[] = {
      {"zeros in one chunk", false, 1u << 20},
      {"zeros in many chunks", false, 1000},
      {"interlaced", true, 8192},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawPngLayout layout;
    layout.width = layout.height = 4;
    layout.interlaced = c.interlaced;
    layout.pixel = pixel;
    // 16 MiB of zeros go into the compressed stream after the 4 x 4 rows. chunkBytes sets how the
    // image data is split into chunks.
    layout.trailingZeros = 16u << 20;
    layout.chunkBytes = c.chunkBytes;
    const std::vector<uint8_t> bytes = MakeRawPng(layout);
    ASSERT_GT(bytes.size(), 16u << 10);
    const std::string path = dir / "endless.png";
    WriteFile(path, bytes);

    int32_t w = 0, h = 0, rowBytes = 0, channels = 0;
    ASSERT_EQ(1, PngOpen(path.c_str(), &w, &h, &rowBytes, &channels));
    // Four pixels at 4 channels gives 16 bytes a row.
    ASSERT_EQ(16, rowBytes);
    uint8_t buffer[4][16] = {};
    uint8_t* rows[4] = {buffer[0], buffer[1], buffer[2], buffer[3]};
    // Reading the rows fails even though all four rows are present. It fails after taking under 4
    // KiB from the file, not after the whole trailing stream.
    EXPECT_EQ(0, PngReadRows(rows));
    EXPECT_LT(PngBytesRead(), 4096);
    // Closed explicitly after the failure, before ReadPng runs the same file again.
    PngClose();
    RgbaImage img;
    EXPECT_EQ(0, img.ReadPng(path.c_str(), kNoKey));
  }
}

// A PNG is read to its end, as reading the chunks after the rows does: damage there (the compressed
// stream's end and checksum, a chunk's CRC, a missing end) refuses the picture, however whole its
// rows; the same files intact load, pixel for pixel.
TEST_F(PictureFiles, WhatFollowsThePngRowsIsChecked) {
  const auto pixel = [](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
    return {static_cast<uint8_t>(x * 31), static_cast<uint8_t>(y * 29), static_cast<uint8_t>(x ^ y),
            static_cast<uint8_t>(200 + x)};
  };
  RawPngLayout plain;
  plain.width = plain.height = 8;
  plain.pixel = pixel;
  RawPngLayout interlaced = plain;
  interlaced.interlaced = true;
  RawPngLayout runsOnALittle = plain;
  // A hundred zeros past the rows lies within what the reader tolerates; this layout sits among
  // the intact files.
  runsOnALittle.trailingZeros = 100;
  RawPngLayout chunksAfterTheStream = plain;
  // Extra image data chunks after the compressed stream has ended; this layout also sits among the
  // intact files.
  chunksAfterTheStream.extraIdatBytes = 64u << 10;
  const std::vector<uint8_t> good = MakeRawPng(plain);
  // Size of all the image data chunks' contents joined together. The last 4 bytes are the stream's
  // checksum.
  const size_t dataBytes = PngImageData(good).size();
  // The stream's checksum, its last 4 bytes, in a chunk of its own.
  const std::vector<uint8_t> checksumApart = RechunkImageData(good, {dataBytes - 4});

  const auto flipLastDataByte = [](std::vector<uint8_t> b) {
    const PngChunkAt idat = LastPngChunk(b, "IDAT");
    // Flips a bit in the last data byte, which is part of the stream checksum. It then recomputes
    // the chunk's CRC, so the only damage is in the checksum. Offset 8 skips the chunk's length
    // and type.
    b[idat.at + 8 + idat.length - 1] ^= 0x10;
    FixPngCrc(b, idat);
    return b;
  };
  const auto dropLastChunk = [](std::vector<uint8_t> b, const char* type) {
    const PngChunkAt c = LastPngChunk(b, type);
    // Removes the chunk whole: its 12 bytes of framing plus its data.
    b.erase(b.begin() + static_cast<long>(c.at),
            b.begin() + static_cast<long>(c.at + 12 + c.length));
    return b;
  };
  const auto withChunkBeforeEnd = [](std::vector<uint8_t> b, const char* type,
                                     const std::vector<uint8_t>& data) {
    std::vector<uint8_t> chunk;
    PutChunk(chunk, type, data.data(), data.size());
    const PngChunkAt end = LastPngChunk(b, "IEND");
    // Inserts the new chunk just before the end chunk, after all image data.
    b.insert(b.begin() + static_cast<long>(end.at), chunk.begin(), chunk.end());
    return b;
  };
  const std::vector<uint8_t> text = {'T', 'i', 't', 'l', 'e', 0, 'C', 'o', 'd', 'e'};

  std::vector<std::pair<std::string, std::vector<uint8_t>>> damaged;
  damaged.push_back({"no end chunk", dropLastChunk(good, "IEND")});
  {
    std::vector<uint8_t> b = good;
    // The file's last byte belongs to the end chunk's CRC.
    b.back() ^= 0x01;
    damaged.push_back({"the end chunk's CRC", b});
  }
  {
    std::vector<uint8_t> b = good;
    const PngChunkAt idat = LastPngChunk(b, "IDAT");
    // The byte just past the chunk's data is the first byte of its CRC.
    b[idat.at + 8 + idat.length] ^= 0x01;
    damaged.push_back({"the last image data chunk's CRC", b});
  }
  damaged.push_back({"the stream's checksum", flipLastDataByte(good)});
  damaged.push_back(
      {"the stream's checksum in a chunk of its own", flipLastDataByte(checksumApart)});
  damaged.push_back(
      {"the chunk with the stream's checksum missing", dropLastChunk(checksumApart, "IDAT")});
  {
    std::vector<uint8_t> b = good;
    const PngChunkAt idat = LastPngChunk(b, "IDAT");
    const size_t end = idat.at + 8 + idat.length;
    // Drops the checksum's last 2 bytes. The length field is then rewritten big-endian and the CRC
    // fixed, so the chunk itself is well formed while the stream is short.
    b.erase(b.begin() + static_cast<long>(end - 2), b.begin() + static_cast<long>(end));
    const PngChunkAt cut{idat.at, idat.length - 2, "IDAT"};
    for (int i = 0; i < 4; ++i) b[cut.at + i] = static_cast<uint8_t>(cut.length >> (24 - 8 * i));
    FixPngCrc(b, cut);
    damaged.push_back({"the stream cut short in its checksum", b});
  }
  {
    std::vector<uint8_t> b = withChunkBeforeEnd(good, "tEXt", text);
    // Removes the 12-byte end chunk plus the last 6 bytes of the text chunk: its 4-byte CRC and
    // the last 2 bytes of its text.
    b.resize(b.size() - 12 - 6);
    damaged.push_back({"a text chunk after the image cut short", b});
  }
  {
    std::vector<uint8_t> b = good;
    b.resize(b.size() - 4);
    damaged.push_back({"the end chunk's CRC cut off", b});
  }
  // A critical chunk the reader does not know, its CRC right: refused after the rows as before them.
  damaged.push_back(
      {"an unknown critical chunk after the image", withChunkBeforeEnd(good, "ABCD", {1, 2, 3})});

  std::vector<std::pair<std::string, std::vector<uint8_t>>> intact;
  intact.push_back({"one image data chunk", good});
  intact.push_back({"interlaced", MakeRawPng(interlaced)});
  intact.push_back({"the stream's checksum in a chunk of its own", checksumApart});
  intact.push_back({"image data in chunks of 5 bytes",
                    RechunkImageData(good, std::vector<size_t>(dataBytes / 5, 5))});
  intact.push_back({"a little data past the picture in the stream", MakeRawPng(runsOnALittle)});
  intact.push_back({"image data chunks after the stream's end", MakeRawPng(chunksAfterTheStream)});
  intact.push_back({"a text chunk after the image", withChunkBeforeEnd(good, "tEXt", text)});
  intact.push_back(
      {"an unknown ancillary chunk after the image", withChunkBeforeEnd(good, "aBCD", {1, 2, 3})});
  intact.push_back({"a time chunk after the image",
                    withChunkBeforeEnd(good, "tIME", {0x07, 0xE8, 1, 2, 3, 4, 5})});

  const std::string path = dir / "tail.png";
  for (const auto& [what, bytes] : damaged) {
    SCOPED_TRACE("damaged: " + what);
    WriteFile(path, bytes);
    RgbaImage img;
    EXPECT_EQ(0, img.ReadPng(path.c_str(), kNoKey));
  }
  for (const auto& [what, bytes] : intact) {
    SCOPED_TRACE("intact: " + what);
    WriteFile(path, bytes);
    RgbaImage img;
    ASSERT_EQ(1, img.ReadPng(path.c_str(), kNoKey));
    ASSERT_EQ(8, img.width);
    ASSERT_EQ(8, img.height);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        // Every intact variant must decode to exactly the pixel function's values.
        ASSERT_EQ(pixel(static_cast<uint32_t>(x), static_cast<uint32_t>(y)), Px(img, x, y))
            << x << "," << y;
      }
    }
  }
}

TEST_F(PictureFiles, PngReaderAcceptsOnlyPngs) {
  BmpLayout s;
  s.width = 1;
  s.height = 1;
  s.pixels = {1, 2, 3};
  RgbaImage img;
  // Each reader refuses the other format and returns 0.
  EXPECT_EQ(0, img.ReadPng(Bmp(s).c_str(), kNoKey));
  PngLayout p = GreyPng(1, 1, 8, {{1}});
  EXPECT_EQ(0, img.ReadBmp(Png(p).c_str(), kNoKey));
}

TEST_F(PictureFiles, BmpWriterLayoutAndKeySubstitution) {
  // 5 x 1: stride 16, file size 70, pixels at 54.
  std::vector<uint8_t> triples = {1, 2, 3, 128, 0, 255, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  PictureKey key{true, 128, 0, 248};  // blue, green, red of 0x8000FF as the screen keeps it
  triples[3] = 128;
  triples[4] = 0;
  triples[5] = 248;
  const std::string path = dir / "w.bmp";
  // Passes width 5 and height 1, then the stored row length and row count of the triples buffer,
  // both the same here.
  ASSERT_EQ(1, WriteTriplesPicture(path.c_str(), triples.data(), 5, 1, 5, 1, key));
  const std::vector<uint8_t> file = ReadFile(path);
  ASSERT_EQ(70u, file.size());
  // The file size is stored little-endian at offset 2.
  EXPECT_EQ(70u, file[2] | (file[3] << 8));
  EXPECT_EQ(54u, file[10]);
  // Offset 14 holds the 40-byte info header size, and offset 28 the 24 bits per pixel.
  EXPECT_EQ(40u, file[14]);
  EXPECT_EQ(24u, file[28]);
  EXPECT_EQ(10000u, file[38] | (file[39] << 8));
  // Bytes 57 to 59 are the second pixel, 54 + 3. The keyed triple 128, 0, 248 was written as 128,
  // 0, 255.
  EXPECT_EQ((std::vector<uint8_t>{128, 0, 255}),
            std::vector<uint8_t>(file.begin() + 57, file.begin() + 60));
  RgbaImage img;
  ASSERT_EQ(1, img.ReadBmp(path.c_str(), kNoKey));
  EXPECT_EQ(5, img.width);
  EXPECT_EQ((Rgba{3, 2, 1, 255}), Px(img, 0, 0));
  // The substituted blue, green, red triple 128, 0, 255 reads back as red 255, green 0, blue 128.
  EXPECT_EQ((Rgba{255, 0, 128, 255}), Px(img, 1, 0));
  EXPECT_EQ((Rgba{15, 14, 13, 255}), Px(img, 4, 0));
}

TEST_F(PictureFiles, TriplesWriterTakesTheFirstRowsAndComparesWholeKey) {
  // 2 x 2 written out of 3 stored rows of 3 triples.
  std::vector<uint8_t> triples(3 * 3 * 3, 0);
  // Stores a blue, green, red triple in the 3-wide triples buffer. Index (y * 3 + x) * 3 follows
  // the stored row length, not the written width of 2.
  auto set = [&](int x, int y, uint8_t b, uint8_t g, uint8_t r) {
    uint8_t* t = &triples[(y * 3 + x) * 3];
    t[0] = b;
    t[1] = g;
    t[2] = r;
  };
  set(0, 0, 128, 0, 248);  // the key
  set(1, 0, 128, 0, 10);   // same green and blue, other red: not the key
  set(0, 1, 1, 2, 3);
  set(0, 2, 99, 99, 99);  // the third row is not part of the picture
  PictureKey key{true, 128, 0, 248};
  for (const char* name : {"a.png", "a.bmp"}) {
    SCOPED_TRACE(name);
    const std::string path = dir / name;
    // Writes 2 x 2 out of the 3 x 3 buffer, so only the first two triples of the first two rows
    // reach the file.
    ASSERT_EQ(1, WriteTriplesPicture(path.c_str(), triples.data(), 2, 2, 3, 3, key));
    RgbaImage img;
    ASSERT_EQ(1, NameAsksForPng(name) ? img.ReadPng(path.c_str(), kNoKey)
                                      : img.ReadBmp(path.c_str(), kNoKey));
    ASSERT_EQ(2, img.height);
    if (NameAsksForPng(name)) {
      // In a PNG the key pixel is written transparent, reading 0, 0, 255, 0. In a BMP it keeps
      // alpha 255 and gets the substitute colour, as in the BMP writer test.
      EXPECT_EQ((Rgba{0, 0, 255, 0}), Px(img, 0, 0));
    } else {
      EXPECT_EQ((Rgba{255, 0, 128, 255}), Px(img, 0, 0));
    }
    // Same blue and green but red 10 instead of 248, so the whole triple differs and the pixel is
    // left alone.
    EXPECT_EQ((Rgba{10, 0, 128, 255}), Px(img, 1, 0));
    EXPECT_EQ((Rgba{3, 2, 1, 255}), Px(img, 0, 1));
  }
  // Without a key nothing is substituted, black included.
  set(1, 1, 0, 0, 0);
  const std::string path = dir / "nokey.bmp";
  // An empty PictureKey: the key triple at (0, 0) is written as its own colour and the black pixel
  // at (1, 1) stays black.
  ASSERT_EQ(1, WriteTriplesPicture(path.c_str(), triples.data(), 2, 2, 3, 3, PictureKey{}));
  RgbaImage img;
  ASSERT_EQ(1, img.ReadBmp(path.c_str(), kNoKey));
  EXPECT_EQ((Rgba{248, 0, 128, 255}), Px(img, 0, 0));
  EXPECT_EQ((Rgba{0, 0, 0, 255}), Px(img, 1, 1));
}

TEST_F(PictureFiles, PngWriterRoundTripWithInstalledLibpng) {
  const uint8_t bgra[] = {1, 2, 3, 255, 4, 5, 6, 0, 7, 8, 9, 128, 10, 11, 12, 255};
  const std::string path = dir / "rt.png";
  // The input is blue, green, red, alpha, 2 x 2. The first pixel's 1, 2, 3 therefore reads back as
  // red 3, green 2, blue 1.
  ASSERT_EQ(1, WritePngFile(path.c_str(), bgra, 2, 2));
  RgbaImage img;
  // A key is passed, yet with four channels in the file only the stored alpha applies.
  ASSERT_EQ(1, img.ReadPng(path.c_str(), 0x030201));
  EXPECT_EQ((Rgba{3, 2, 1, 255}), Px(img, 0, 0));  // 4 channels: no key
  EXPECT_EQ((Rgba{6, 5, 4, 0}), Px(img, 1, 0));
  EXPECT_EQ((Rgba{9, 8, 7, 128}), Px(img, 0, 1));
  EXPECT_EQ((Rgba{12, 11, 10, 255}), Px(img, 1, 1));
}

TEST_F(PictureFiles, NameDecidesPngOrBmp) {
  // The name must end in ".png" in any letter case and have something before the dot. A bare
  // ".png", "png", "apng" and "a.pngx" do not count.
  const std::vector<std::pair<const char*, bool>> names = {
      {"a.png", true}, {"A.PnG", true}, {"dir/x.png", true}, {"x.bmp", false},
      {".png", false}, {"png", false},  {"a.pngx", false},   {"apng", false}};
  for (const auto& [name, png] : names) EXPECT_EQ(png, NameAsksForPng(name)) << name;
}

TEST_F(PictureFiles, WriteToAnUnwritablePlaceSaysSoAndReturnsZero) {
  const std::string path = dir / "no/such/dir/x.bmp";
  const uint8_t triple[3] = {1, 2, 3};
  // Captures standard output, where the failure message is printed, and checks both the message
  // and the 0 result.
  const std::string out = test_support::StdoutOf(
      [&] { EXPECT_EQ(0, WriteTriplesPicture(path.c_str(), triple, 1, 1, 1, 1, PictureKey{})); });
  EXPECT_NE(std::string::npos, out.find("can't write to file: " + path + "\n")) << out;
  EXPECT_NE(std::string::npos, test_support::StdoutOf([&] {
                                 EXPECT_EQ(0,
                                           WritePngFile((dir / "no/x.png").c_str(), triple, 1, 1));
                               }).find("can't write to file: "));
}

// A save that cannot be completed (a full disk, here a file size limit) leaves the picture that was
// there before as it was, and says so.
TEST_F(PictureFiles, AFailedSaveKeepsTheOldPicture) {
  // The 64 x 64 triples come to 12288 bytes, far beyond the 100-byte limit.
  std::vector<uint8_t> triples(64 * 64 * 3);
  for (size_t i = 0; i < triples.size(); ++i) triples[i] = static_cast<uint8_t>(i * 7);
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  for (const char* name : {"shot.png", "shot.bmp"}) {
    const std::string path = dir / name;
    WriteFile(path, old);
    const ChildResult r = RunInChild([&] {
      // The limit is set inside the child, so the test process itself keeps writing freely. If it
      // cannot be set, the printed marker breaks the expected output and the test fails.
      test_support::ScopedFileSizeLimit full(100);
      if (!full.ok()) std::puts("[no limit]");
      std::printf("[result %d]\n",
                  WriteTriplesPicture(path.c_str(), triples.data(), 64, 64, 64, 64, PictureKey{}));
    });
    // The message must be followed straight away by the 0 result, with no other output in between.
    EXPECT_NE(r.out.find("can't write to file: " + path + "\n[result 0]"), std::string::npos)
        << name << r.out;
    EXPECT_EQ(ReadFile(path), old) << name;
    // Exactly one entry remains in the directory, so the save left no temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << name;
    // Removed so that the next file name starts from a directory with only its own old file.
    std::filesystem::remove(path);
  }
}

// Where no temporary file can be made, a picture save rewrites the old file in place, the part
// beyond its old length first: a file-size limit or a full disk stops it before an old byte
// changes.
TEST_F(PictureFiles, ASaveInPlaceStoppedByALimitKeepsTheOldPicture) {
  std::vector<uint8_t> triples(64 * 64 * 3);
  for (size_t i = 0; i < triples.size(); ++i) triples[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> bgra(64 * 64 * 4);
  for (size_t i = 0; i < bgra.size(); ++i) bgra[i] = static_cast<uint8_t>(i * 13 + i / 256);
  // Runs a save with its standard output swallowed and reports whether it returned 1.
  const auto quietly = [](const std::function<int32_t()>& save) {
    int32_t result = 0;
    test_support::StdoutOf([&] { result = save(); });
    return result == 1;
  };
  {
    SCOPED_TRACE("BMP");
    // The helper is given a save that takes a path and returns whether it succeeded. The BMP and
    // PNG writers are checked the same way.
    test_support::ExpectRewriteInPlaceStoppedByALimitKeepsTheOldFile([&](const std::string& path) {
      return quietly([&] {
        return WriteTriplesPicture(path.c_str(), triples.data(), 64, 64, 64, 64, PictureKey{});
      });
    });
  }
  {
    SCOPED_TRACE("PNG");
    test_support::ExpectRewriteInPlaceStoppedByALimitKeepsTheOldFile([&](const std::string& path) {
      return quietly([&] { return WritePngFile(path.c_str(), bgra.data(), 64, 64); });
    });
  }
}

}  // namespace

}  // namespace picture_files_test
