/*
 * Checks the fixed-point helpers against tables and random sweeps: a 16.16 reciprocal, a finer
 * reciprocal of about 2^32 / a, and floor division with a non-negative remainder, whose 64-bit
 * form is compared with the 32-bit form on random numerators.
 */
#include "swr/raster_math.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace raster_math_test {

namespace {

struct ReciprocalCase {
  int32_t a;
  int32_t rec16;
};

TEST(RasterMath, Reciprocal16) {
  // Each pair is an argument and its 16.16 reciprocal: 0x8000 (0.5) gives 0x20000 (2.0), 0x18000
  // (1.5) gives 0xAAAA (2/3 truncated), and zero gives INT32_MAX.
  const ReciprocalCase cases[] = {
      {0x10000, 0x10000}, {0x8000, 0x20000},
      {0x20000, 0x8000},  {0x18000, 0xAAAA},
      {0x30000, 0x5555},  {-0x10000, -0x10000},
      {0, 0x7FFFFFFF},    {0x7FFFFFFF, 2},
      {100, 42950173},    {1, 0},
  };
  for (const ReciprocalCase& c : cases) {
    EXPECT_EQ(swr::Reciprocal16(c.a), c.rec16) << "a = " << c.a;
  }
  // The most negative argument has no positive twin in 32 bits; it must still come out sane.
  EXPECT_EQ(swr::Reciprocal16(INT32_MIN), -2);
}

TEST(RasterMath, Reciprocal24IsTheFinerTwin) {
  EXPECT_EQ(swr::Reciprocal24(100), 42949546);
  EXPECT_EQ(swr::Reciprocal24(0), 0x7FFFFFFF);
  EXPECT_EQ(swr::Reciprocal24(-100), -42949546);
  // 16 gives 2^32 / 16 = 2^28 exactly.
  EXPECT_EQ(swr::Reciprocal24(16), 1 << 28);
  // Doubled triangle areas from 16 up to a full screen: within 0.5% of 2^32 / a.
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    const int32_t a = 16 + static_cast<int32_t>(rng() % 40000000);
    const double exact = 4294967296.0 / a;
    EXPECT_NEAR(swr::Reciprocal24(a), exact, exact * 0.005 + 1) << a;
  }
}

struct DivCase {
  int32_t n, d, q, r;
};

TEST(RasterMath, FloorDivMod) {
  // Quotients round toward negative infinity and remainders lie in [0, d): -7 / 16 gives -1 rem 9
  // since -16 + 9 = -7, and INT32_MIN / 3 gives -715827883 rem 1.
  const DivCase cases[] = {
      {-7, 16, -1, 9},
      {-16, 16, -1, 0},
      {-17, 16, -2, 15},
      {5, 16, 0, 5},
      {32, 16, 2, 0},
      {0, 3, 0, 0},
      {INT32_MIN, 16, -134217728, 0},
      {INT32_MIN, 3, -715827883, 1},
      {INT32_MAX, 1, INT32_MAX, 0},
  };
  for (const DivCase& c : cases) {
    int32_t q = 0, r = 0;
    EXPECT_EQ(swr::FloorDivMod(c.n, c.d, &q, &r), c.q) << c.n << " / " << c.d;
    EXPECT_EQ(q, c.q) << c.n << " / " << c.d;
    EXPECT_EQ(r, c.r) << c.n << " / " << c.d;
  }
}

TEST(RasterMath, FloorDivMod64AgreesWhereTheNumeratorFits) {
  std::mt19937 rng(11);
  for (int i = 0; i < 10000; ++i) {
    const int32_t n = static_cast<int32_t>(rng());
    const int32_t d = 1 + static_cast<int32_t>(rng() % 100000);
    int32_t q32, r32, q64, r64;
    swr::FloorDivMod(n, d, &q32, &r32);
    swr::FloorDivMod64(n, d, &q64, &r64);
    ASSERT_EQ(q32, q64) << n << " / " << d;
    ASSERT_EQ(r32, r64) << n << " / " << d;
  }
}

}  // namespace

}  // namespace raster_math_test
