#include "console/rgb565_blend.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace rgb565_blend_test {

namespace {

// 64 x 64 pixel pairs in which every pair of green values meets, and with them every pair of red
// and of blue values (red = green mod 32, blue = green / 2): every channel pair at once.
struct ChannelPairs {
  std::vector<uint16_t> src, dst;
  ChannelPairs() {
    for (int a = 0; a < 64; ++a)
      for (int b = 0; b < 64; ++b) {
        src.push_back(static_cast<uint16_t>((a % 32) << 11 | a << 5 | a / 2));
        dst.push_back(static_cast<uint16_t>((b % 32) << 11 | b << 5 | b / 2));
      }
  }
};

uint16_t Pixel(bool add, uint16_t s, uint16_t d, uint32_t w) {
  return add ? AddRgb565(s, d, w) : BlendRgb565(s, d, w);
}

// The rows are a rearrangement of the pixel formulas for the vectorizer: at every weight they must
// give the pixel form's bits for every channel pair, keyed or not, and for fills.
TEST(Rgb565Rows, EqualThePixelFormsAtEveryWeight) {
  const ChannelPairs p;
  const size_t n = p.src.size();
  for (const bool add : {false, true}) {
    for (uint32_t w = 1; w <= kMaxRowWeight; ++w) {
      SCOPED_TRACE((add ? "add " : "blend ") + std::to_string(w));
      std::vector<uint16_t> row = p.dst;
      (add ? AddRgb565Row : BlendRgb565Row)(row.data(), p.src.data(), n, w);
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(row[i], Pixel(add, p.src[i], p.dst[i], w)) << i;

      const uint16_t key = p.src[w * 13 % n];
      row = p.dst;
      (add ? AddRgb565RowKeyed : BlendRgb565RowKeyed)(row.data(), p.src.data(), n, w, key);
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(row[i], p.src[i] == key ? p.dst[i] : Pixel(add, p.src[i], p.dst[i], w)) << i;
      }

      for (size_t c = w % 64; c < n; c += 257) {
        row = p.dst;
        (add ? AddRgb565Fill : BlendRgb565Fill)(row.data(), p.src[c], n, w);
        for (size_t i = 0; i < n; ++i)
          ASSERT_EQ(row[i], Pixel(add, p.src[c], p.dst[i], w)) << c << " " << i;
      }
    }
  }
}

// Every length and both alignments: the pixels before and after a row stay as they were.
TEST(Rgb565Rows, TouchOnlyTheirPixelsAtAnyLengthAndOffset) {
  std::mt19937 random(7);
  std::vector<uint16_t> src(80), dst(80);
  for (size_t n = 0; n <= 40; ++n) {
    for (size_t offset : {0u, 1u, 3u}) {
      for (uint16_t& v : src) v = static_cast<uint16_t>(random());
      for (uint16_t& v : dst) v = static_cast<uint16_t>(random());
      const uint16_t key = src[offset + n / 2];
      std::vector<uint16_t> rows[6] = {dst, dst, dst, dst, dst, dst};
      BlendRgb565Row(rows[0].data() + offset, src.data() + 1, n, 100);
      AddRgb565Row(rows[1].data() + offset, src.data() + 1, n, 100);
      BlendRgb565RowKeyed(rows[2].data() + offset, src.data() + offset, n, 100, key);
      AddRgb565RowKeyed(rows[3].data() + offset, src.data() + offset, n, 100, key);
      BlendRgb565Fill(rows[4].data() + offset, src[0], n, 100);
      AddRgb565Fill(rows[5].data() + offset, src[0], n, 100);
      for (size_t i = 0; i < dst.size(); ++i) {
        const bool inside = i >= offset && i < offset + n;
        const uint16_t d = dst[i];
        const uint16_t s1 = inside ? src[i - offset + 1] : 0, sk = src[i], s0 = src[0];
        EXPECT_EQ(rows[0][i], inside ? BlendRgb565(s1, d, 100) : d)
            << n << " " << offset << " " << i;
        EXPECT_EQ(rows[1][i], inside ? AddRgb565(s1, d, 100) : d) << n << " " << offset << " " << i;
        EXPECT_EQ(rows[2][i], inside && sk != key ? BlendRgb565(sk, d, 100) : d)
            << n << " " << offset << " " << i;
        EXPECT_EQ(rows[3][i], inside && sk != key ? AddRgb565(sk, d, 100) : d)
            << n << " " << offset << " " << i;
        EXPECT_EQ(rows[4][i], inside ? BlendRgb565(s0, d, 100) : d)
            << n << " " << offset << " " << i;
        EXPECT_EQ(rows[5][i], inside ? AddRgb565(s0, d, 100) : d) << n << " " << offset << " " << i;
      }
    }
  }
}

}  // namespace

}  // namespace rgb565_blend_test
