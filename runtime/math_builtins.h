// The language's math built-ins. Angles are in degrees; every argument and result is a double.
// Integer work converts by the saturating rule of runtime/numeric.h.
#pragma once

double SinDegrees(double x);
double CosDegrees(double x);
double TanDegrees(double x);
double Atan2Degrees(double y, double x);
// Clamped: 90 / -90 from +-1 outward.
double AsinDegrees(double x);
// Clamped: 0 / 180 from +-1 outward.
double AcosDegrees(double x);
double PowerOf(double a, double b);
double SquareRootOf(double x);
// Flips the sign only below 0: -0.0 and NaNs come back unchanged.
double AbsoluteValue(double x);
// Remainder of the whole parts with the dividend's sign; 0 when the divisor's whole part is 0.
double IntModulo(double a, double b);
