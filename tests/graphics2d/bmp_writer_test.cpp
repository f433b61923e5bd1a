#include "graphics2d/bmp_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace bmp_writer_test {

namespace {

// Rows of a 2 x 2 picture, top first: blue, green, red triples.
const uint8_t kRows[2][6] = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};

const uint8_t* Row(void*, int32_t y) { return kRows[y]; }

std::vector<uint8_t> Written(const Bmp24Layout& layout, bool* ok) {
  std::FILE* f = std::tmpfile();
  *ok = WriteBmp24Stream(f, layout, Row, nullptr);
  std::vector<uint8_t> bytes(static_cast<size_t>(std::ftell(f)));
  std::rewind(f);
  if (!bytes.empty()) {
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
  }
  std::fclose(f);
  return bytes;
}

// The whole file, for both kinds of caller: the engine's saves (no image size, 10000 pixels a metre)
// and the media tool's (image size given, 2835 pixels a metre).
TEST(BmpWriter, HeadersAndBottomFirstPaddedRows) {
  struct Case {
    const char* caller;
    uint32_t pixelsPerMetre;
    bool recordImageSize;
    uint8_t imageSize;
    uint8_t resolution[4];
  };
  const Case cases[] = {
      {"engine", 10000, false, 0, {0x10, 0x27, 0, 0}},
      {"media tool", 2835, true, 16, {0x13, 0x0B, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller);
    Bmp24Layout layout;
    layout.width = 2;
    layout.height = 2;
    layout.pixelsPerMetre = c.pixelsPerMetre;
    layout.recordImageSize = c.recordImageSize;
    const uint8_t* r = c.resolution;
    const std::vector<uint8_t>
        expected = {'B',         'M', 70, 0,  0,    0,    0,    0,    0,    0,    54,
                    0,           0,   0,  // file header
                    40,          0,   0,  0,  2,    0,    0,    0,    2,    0,    0,
                    0,           1,   0,  24, 0,    0,    0,    0,    0,  // size .. compression
                    c.imageSize, 0,   0,  0,  r[0], r[1], r[2], r[3], r[0], r[1], r[2],
                    r[3],        0,   0,  0,  0,    0,    0,    0,    0,  // colour counts
                    7,           8,   9,  10, 11,   12,   0,    0,        // bottom row first
                    1,           2,   3,  4,  5,    6,    0,    0};
    bool ok = false;
    EXPECT_EQ(Written(layout, &ok), expected);
    EXPECT_TRUE(ok);
  }
}

TEST(BmpWriter, NegativeSizeWritesNothing) {
  Bmp24Layout layout;
  layout.width = 2;
  layout.height = -1;
  bool ok = true;
  EXPECT_TRUE(Written(layout, &ok).empty());
  EXPECT_FALSE(ok);
}

}  // namespace

}  // namespace bmp_writer_test
