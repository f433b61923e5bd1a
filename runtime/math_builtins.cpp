/*
 * Implements the degree-based trigonometry and other numeric built-ins over the C math library,
 * converting angles with fixed radian factors and clamping inverse sine and cosine where the
 * library would give NaN outside -1..1.
 */
#include "runtime/math_builtins.h"

#include <cmath>

#include "runtime/numeric.h"

namespace {
const double kDegreesToRadians = 0.017453292519943295;
const double kRadiansToDegrees = 57.29577951308232;
}  // namespace

double SinDegrees(double x) { return std::sin(x * kDegreesToRadians); }
double CosDegrees(double x) { return std::cos(x * kDegreesToRadians); }
double TanDegrees(double x) { return std::tan(x * kDegreesToRadians); }
// atan2 takes y first, so Atan2Degrees(1, 0) is 90.
double Atan2Degrees(double y, double x) { return std::atan2(y, x) * kRadiansToDegrees; }

double AsinDegrees(double x) {
  if (x >= 1.0) return 90.0;
  if (x <= -1.0) return -90.0;
  return std::asin(x) * kRadiansToDegrees;
}

double AcosDegrees(double x) {
  if (x >= 1.0) return 0.0;
  if (x <= -1.0) return 180.0;
  return std::acos(x) * kRadiansToDegrees;
}

double PowerOf(double a, double b) { return std::pow(a, b); }
double SquareRootOf(double x) { return std::sqrt(x); }
double AbsoluteValue(double x) { return x < 0.0 ? -x : x; }

double IntModulo(double a, double b) {
  // Both operands are truncated and saturated first: IntModulo(7.9, -3.2) computes 7 % -3, giving
  // 1.
  const int32_t dividend = ToInt32(a);
  const int32_t divisor = ToInt32(b);
  // A divisor of -1 always leaves 0; computing it would trap for INT32_MIN on x86.
  if (divisor == 0 || divisor == -1) return 0.0;
  return dividend % divisor;
}
