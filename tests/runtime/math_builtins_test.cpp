/*
 * Checks the degree-based trigonometric wrappers and the clamping of arcsine and arccosine input
 * outside -1 to 1. It also checks power, square root, and absolute value, including signed zero
 * and NaN, and an integer modulo whose operands are truncated to 32 bits, saturating at the
 * limits, with 0 for a divisor that truncates to zero or is NaN.
 */
#include "runtime/math_builtins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace math_builtins_test {

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(MathBuiltins, DegreeTrigonometry) {
  EXPECT_NEAR(SinDegrees(30), 0.5, 1e-15);
  EXPECT_NEAR(CosDegrees(60), 0.5, 1e-15);
  EXPECT_NEAR(TanDegrees(45), 1.0, 1e-15);
  EXPECT_DOUBLE_EQ(Atan2Degrees(1, 1), 45.0);
  EXPECT_DOUBLE_EQ(Atan2Degrees(0, -1), 180.0);
  // Exact equality pins the degree-to-radian conversion to this factor of pi over 180.
  EXPECT_EQ(SinDegrees(90), std::sin(90 * 0.017453292519943295));
}

TEST(MathBuiltins, ArcSineAndCosineClampTable) {
  struct Case {
    double x, asinDegrees, acosDegrees;
  };
  const Case cases[] = {{1.5, 90, 0}, {1, 90, 0}, {-1, -90, 180}, {-2, -90, 180}, {0, 0, 90}};
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(AsinDegrees(c.x), c.asinDegrees) << c.x;
    EXPECT_DOUBLE_EQ(AcosDegrees(c.x), c.acosDegrees) << c.x;
  }
  EXPECT_NEAR(AsinDegrees(0.5), 30, 1e-12);
  EXPECT_TRUE(std::isnan(AsinDegrees(kNaN)));
  EXPECT_TRUE(std::isnan(AcosDegrees(kNaN)));
}

TEST(MathBuiltins, PowerRootAndAbsoluteValue) {
  EXPECT_EQ(PowerOf(2, 10), 1024);
  EXPECT_EQ(SquareRootOf(81), 9);
  EXPECT_TRUE(std::isnan(SquareRootOf(-1)));
  EXPECT_EQ(AbsoluteValue(-2.5), 2.5);
  EXPECT_EQ(AbsoluteValue(3), 3);
  const double negativeZero = AbsoluteValue(-0.0);
  EXPECT_EQ(negativeZero, 0.0);
  EXPECT_TRUE(std::signbit(negativeZero));
  const double nan = AbsoluteValue(-kNaN);
  EXPECT_TRUE(std::isnan(nan));
  EXPECT_TRUE(std::signbit(nan));  // the same NaN, sign and all
}

TEST(MathBuiltins, IntModuloTable) {
  struct Case {
    double a, b, result;
  };
  // For example, -3e9 saturates to -2147483648, which is 7 * -306783378 - 2, so the remainder
  // keeps the dividend's sign and is -2; 1e12 saturates to 2147483647, giving 7 modulo 10.
  const Case cases[] = {
      {-7, 3, -1},
      {7, -3, 1},
      {7, 3, 1},
      {7.9, 3.9, 1},
      {5, 0, 0},
      {5, 0.5, 0},
      {5, -0.9, 0},
      {5, kNaN, 0},
      {kNaN, 3, 0},
      // Whole parts saturate at the 32-bit limits; a divisor of -1 leaves 0 even for INT32_MIN.
      {-2147483648.0, -1, 0},
      {-3e9, -1, 0},
      {-3e9, 7, -2147483648.0 + 7 * 306783378},
      {1e12, 10, 7},
      {-2147483648.0, 2147483647.0, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(IntModulo(c.a, c.b), c.result) << c.a << " % " << c.b;
}

}  // namespace

}  // namespace math_builtins_test
