// Fixed-point maths: the worked values as tables, then each routine against double precision
// within the error its seed table and Newton steps allow.
#include "fixgl/fixed_math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace fixed_math_test {

namespace {

using namespace fixgl;

TEST(FixedMath, SineTableSamples) {
  const struct {
    int k;
    int v;
  } cases[] = {{0, 0},       {1, 100},      {2, 201},      {3, 301},      {4, 402},     {5, 503},
               {512, 46375}, {1020, 65534}, {1021, 65534}, {1022, 65534}, {1023, 65534}};
  for (const auto& c : cases) EXPECT_EQ(FixedSinTable[c.k], c.v) << "entry " << c.k;
  // Every entry follows its rule (the last one is not computed: it sits 6.5e-11 below 65535).
  const double h = static_cast<double>(static_cast<float>(M_PI / 2));
  for (int k = 0; k < 1023; ++k)
    EXPECT_EQ(FixedSinTable[k], static_cast<int>(std::floor(65535.0 * std::sin(k * h / 1023))))
        << k;
}

TEST(FixedMath, WorkedValues) {
  const struct {
    const char* what;
    int32_t got;
    int32_t want;
  } cases[] = {
      {"Sin(0)", FixedSin(0), 0},
      {"Cos(0)", FixedCos(0), 65534},
      {"Sin(pi/2)", FixedSin(102943), 65534},
      {"Sin(-pi/2)", FixedSin(-102943), -65534},
      {"Sin(pi/6)", FixedSin(34314), 32767},
      {"Sin(2pi)", FixedSin(411774), 0},
      {"Cos(2pi)", FixedCos(411774), 65534},
      {"Recip(1)", FixedReciprocal(0x10000), 65536},
      {"Recip(2)", FixedReciprocal(0x20000), 32768},
      {"Recip(3)", FixedReciprocal(0x30000), 21845},
      {"Recip(-2)", FixedReciprocal(-0x20000), -32768},
      {"Recip(0)", FixedReciprocal(0), 0x7FFFFFFF},
      {"InvSqrt(0)", FixedInvSqrt(0), 0x7FFFFFFF},
      {"InvSqrt(1)", FixedInvSqrt(0x10000), 65536},
      {"InvSqrt(4)", FixedInvSqrt(0x40000), 32767},
      {"InvSqrt(0.25)", FixedInvSqrt(0x4000), 131072},
      {"InvSqrt(2)", FixedInvSqrt(0x20000), 46341},
      {"InvSqrt(100)", FixedInvSqrt(100 << 16), 6553},
      {"Sqrt(1)", FixedSqrt(0x10000), 65536},
      {"Sqrt(2)", FixedSqrt(0x20000), 92682},
      {"Sqrt(0.25)", FixedSqrt(0x4000), 32768},
      {"Mul(-1,1)", FixedMul(-1, 1), -1},
      {"Div(-1,2.0)", FixedDiv(-1, 0x20000), 0},
      {"Div(1,0)", FixedDiv(0x10000, 0), 0x7FFFFFFF},
      {"Div(-1,0)", FixedDiv(-0x10000, 0), -0x7FFFFFFF},
      {"Interp(0.5,10,20)", FixedInterpolate(0x800000, 10, 20), 15},
      {"Interp(1,min,max)", FixedInterpolate(0x1000000, INT32_MIN, INT32_MAX), INT32_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // Four products summed and shifted once keep what four separate shifts lose.
  int64_t sum = 0;
  int32_t separate = 0;
  for (int i = 0; i < 4; ++i) {
    sum += static_cast<int64_t>(0x8000) * 1;
    separate += FixedMul(0x8000, 1);
  }
  EXPECT_EQ(Wrap32(sum >> 16), 2);
  EXPECT_EQ(separate, 0);
}

TEST(FixedMath, FloatConversionTruncatesAndSaturates) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float v;
    int32_t want;
  } cases[] = {
      {1.0f, 65536},          {-0.5f, -32768},         {-1e-6f, 0},
      {1.00001f, 65536},      {32767.0f, 32767 << 16}, {32768.0f, INT32_MAX},
      {-32768.0f, INT32_MIN}, {1e30f, INT32_MAX},      {-1e30f, INT32_MIN},
      {inf, INT32_MAX},       {-inf, INT32_MIN},       {nan, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(FixedFromFloat(c.v), c.want) << c.v;
}

TEST(FixedMath, SineAndCosineFollowDoubleWithinTheTableStep) {
  for (double a = -M_PI; a <= 3 * M_PI; a += 0.001) {
    const int32_t fa = static_cast<int32_t>(a * 65536.0);
    EXPECT_NEAR(FixedSin(fa) / 65536.0, std::sin(a), 0.0019) << a;
    EXPECT_NEAR(FixedCos(fa) / 65536.0, std::cos(a), 0.0019) << a;
  }
  // The most negative angle needs thousands of turns added; it is still a table value.
  EXPECT_LE(std::abs(FixedSin(INT32_MIN)), 65534);
}

// The reciprocal as the algorithm reads: seed by normalisation index, shifted by the leading-zero
// count, two Newton steps. Every leading-zero count with many mantissas, both signs.
TEST(FixedMath, ReciprocalFollowsTheSeededNewtonSteps) {
  auto reference = [](int32_t x) {
    const uint32_t m = x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
    int n = 0;
    while (n < 32 && (m & (0x80000000u >> n)) == 0) ++n;
    const uint32_t index = n > 28 ? 0u : (m >> (28 - n)) & 7u;
    const uint32_t seed = static_cast<uint32_t>(FixedReciprocalSeed[index]) * 4;
    int32_t y = static_cast<int32_t>(n > 16 ? seed << (n - 16) : seed >> (16 - n));
    for (int step = 0; step < 2; ++step) {
      const int32_t my = static_cast<int32_t>((static_cast<int64_t>(m) * y) >> 16);
      y = FixedMul(y, static_cast<int32_t>(0x20000u - static_cast<uint32_t>(my)));
    }
    return x < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(y)) : y;
  };
  uint32_t seed = 1;
  for (int bits = 1; bits <= 32; ++bits) {
    for (int k = 0; k < 2000; ++k) {
      seed = seed * 1664525u + 1013904223u;
      const uint32_t m = bits == 32 ? seed : (seed & ((1u << bits) - 1)) | (1u << (bits - 1));
      const int32_t x = static_cast<int32_t>(m);
      ASSERT_EQ(FixedReciprocal(x), reference(x)) << x;
      if (x != INT32_MIN) {
        ASSERT_EQ(FixedReciprocal(-x), reference(-x)) << -x;
      }
    }
  }
}

TEST(FixedMath, ReciprocalAndInverseSquareRootFollowDouble) {
  for (int64_t m = 8; m < INT32_MAX; m = m * 9 / 8 + 1) {
    const double want = 4294967296.0 / static_cast<double>(m);
    const int32_t got = FixedReciprocal(static_cast<int32_t>(m));
    if (want < 4096) {
      EXPECT_NEAR(got, want, 2.0) << m;
    } else {
      EXPECT_NEAR(got / want, 1.0, 4e-4) << m;
    }
    EXPECT_EQ(FixedReciprocal(-static_cast<int32_t>(m)), -got);
  }
  for (int64_t x = 655; x < INT32_MAX; x = x * 17 / 16 + 1) {  // from 0.01 up
    const double want = 65536.0 / std::sqrt(x / 65536.0);
    const int32_t got = FixedInvSqrt(static_cast<int32_t>(x));
    // Relative error for small x; a few raw units once the result itself is small.
    EXPECT_NEAR(got, want, std::max(3.0, want * 5e-4)) << x;
  }
}

}  // namespace

}  // namespace fixed_math_test
