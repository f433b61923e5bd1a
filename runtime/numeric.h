// Conversions from the language's doubles to the integers and floats that built-ins hand to devices.
//
// The console converts by truncating toward zero and saturating at the 32-bit limits, NaN giving 0;
// an unsigned conversion gives 0 for negative values. A plain C++ cast is undefined outside the
// target range (x86 gives INT_MIN for (int)1.7e12 and wraps (unsigned)5e9), so every built-in goes
// through these helpers instead.
#pragma once

#include <cstdint>

inline int32_t ToInt32(double v) {
  if (!(v == v)) return 0;  // NaN
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

inline uint32_t ToUInt32(double v) {
  if (!(v > 0.0)) return 0;  // negative, zero and NaN
  if (v >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

// IEEE rounding to the nearest float; beyond the float range the result is an infinity, as on the
// console.
inline float ToFloat(double v) { return static_cast<float>(v); }
