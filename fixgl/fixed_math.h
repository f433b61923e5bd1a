// Fixed-point arithmetic and the small maths library of the 3D pipeline.
//
// Units (swr/fixed_units.h): Fixed16_16 for matrices, positions, colours, angles in radians;
// Fixed28_4 for projected screen positions; Fixed8_24 for the clippers' parameter. Products are
// 64-bit and shifted right (arithmetic, so toward minus infinity); a sum of products is accumulated
// in 64 bits and shifted once; quotients truncate toward zero; every result keeps its low 32 bits.
// Reciprocal and inverse square root come from 8-entry seed tables and multiply-only Newton steps,
// sine and cosine from a quarter-wave table: no division and no floating point per vertex.
#pragma once

#include <bit>
#include <cstdint>

#include "swr/fixed_units.h"

namespace fixgl {

inline constexpr Fixed16_16 FixedOne = 0x10000;
inline constexpr Fixed16_16 FixedTwoPi = 411774;     // 2 pi, truncated
inline constexpr Fixed16_16 FixedTurnScale = 10430;  // 65536 / (2 pi): radians to 1/65536 turns
inline constexpr Fixed16_16 FixedDegreesToRadians = 1143;  // pi / 180, truncated

// Quarter wave: entry k = floor(65535 * sin(k * h / 1023)), h = pi/2 rounded to single precision,
// so the last entry is 65534. Stored as data: the last entry lies 6.5e-11 below an integer, too
// close for a start-up computation to be trusted on every C library.
extern const uint16_t FixedSinTable[1024];
// floor(2^18 / (8 + i)) and floor(2^17 / sqrt(8 + i)) for the three bits below the leading one.
inline constexpr uint16_t FixedReciprocalSeed[8] = {32768, 29127, 26214, 23831,
                                                    21845, 20164, 18724, 17476};
extern const uint16_t FixedInvSqrtSeed[8];

// The constants are compile-time values; kept for the start-up order, which names it.
inline void InitFixedTrig() {}

inline int32_t Wrap32(int64_t v) { return static_cast<int32_t>(v); }

inline Fixed16_16 FixedMul(Fixed16_16 a, Fixed16_16 b) {
  return Wrap32((static_cast<int64_t>(a) * b) >> 16);
}

// A zero divisor gives the largest magnitude with the dividend's sign (0 for 0) instead of a trap.
inline Fixed16_16 FixedDiv(Fixed16_16 a, Fixed16_16 b) {
  if (b == 0) return a > 0 ? 0x7FFFFFFF : (a < 0 ? -0x7FFFFFFF : 0);
  return Wrap32((static_cast<int64_t>(a) * 65536) / b);
}

// value * 65536.0f in single precision, truncated toward zero; saturates at the 32-bit limits and
// gives 0 for NaN, the runtime's rule for every conversion to an integer.
inline Fixed16_16 FixedFromFloat(float value) {
  const float scaled = value * 65536.0f;
  if (!(scaled == scaled)) return 0;
  if (scaled >= 2147483648.0f) return INT32_MAX;
  if (scaled <= -2147483648.0f) return INT32_MIN;
  return static_cast<Fixed16_16>(scaled);
}

// One product of a sum of products. The sum is kept modulo 2^64 and shifted once at the end
// (FixedSum): bits 16 to 47 of the exact sum, which is the 32-bit result even when extreme values
// carry the sum past 64 bits.
inline uint64_t FixedProduct(int32_t a, int32_t b) {
  return static_cast<uint64_t>(static_cast<int64_t>(a) * b);
}
inline Fixed16_16 FixedSum(uint64_t sum) {
  return static_cast<int32_t>(static_cast<uint32_t>(sum >> 16));
}

// a + t * (b - a) for a Fixed8_24 parameter t.
inline int32_t FixedInterpolate(Fixed8_24 t, int32_t a, int32_t b) {
  return Wrap32(a + ((static_cast<int64_t>(t) * (static_cast<int64_t>(b) - a)) >> 24));
}

namespace detail {

// The three bits below the leading one bit of v (0 when v < 8).
inline uint32_t NormalisationIndex(uint32_t v, int leadingZeros) {
  return leadingZeros > 28 ? 0u : (v >> (28 - leadingZeros)) & 7u;
}

// The reciprocal's starting value for each leading-zero count n and normalisation index i, at
// 8n + i: the seed times 4, shifted left by n - 16 (right when negative) with the shifted-out bits
// lost in 32 bits. Below 8 the index is 0 whatever the low bits say, so those rows repeat entry 0;
// the row of 0 (n = 32) is all 0, as the shift gives.
struct ReciprocalStarts {
  uint32_t at[33 * 8];
};
inline constexpr ReciprocalStarts kReciprocalStarts = [] {
  ReciprocalStarts t{};
  for (int n = 0; n < 33; ++n) {
    for (int i = 0; i < 8; ++i) {
      const uint32_t seed = static_cast<uint32_t>(FixedReciprocalSeed[n > 28 ? 0 : i]) * 4;
      const int e = n - 16;
      t.at[8 * n + i] = e > 0 ? seed << e : seed >> -e;
    }
  }
  return t;
}();

// The reciprocal algorithm without the zero test: magnitudes below 8 give poor values (1 gives 0)
// because the seed shift wraps in 32 bits, and 0 gives 0. The leading one is shifted to bit 31 so
// that the index is one fixed shift away (n is 32 only for 0, whose index is 0 anyway), and the
// shifted seed comes from the table above.
inline Fixed16_16 ReciprocalNewton(int32_t x) {
  const uint32_t m = x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
  const int n = std::countl_zero(m);
  int32_t y = static_cast<int32_t>(kReciprocalStarts.at[8 * n + ((m << (n & 31)) >> 28 & 7u)]);
  for (int step = 0; step < 2; ++step) {
    const int32_t my = Wrap32((static_cast<int64_t>(m) * y) >> 16);
    y = FixedMul(y, static_cast<int32_t>(0x20000u - static_cast<uint32_t>(my)));
  }
  return x < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(y)) : y;
}

}  // namespace detail

// 1 / x with the sign of x; 0 gives 0x7FFFFFFF, as the projection and the clipper need.
inline Fixed16_16 FixedReciprocal(Fixed16_16 x) {
  return x == 0 ? 0x7FFFFFFF : detail::ReciprocalNewton(x);
}

Fixed16_16 FixedSin(Fixed16_16 angle);
Fixed16_16 FixedCos(Fixed16_16 angle);
// 1 / sqrt(x) for x > 0; 0 gives 0x7FFFFFFF.
Fixed16_16 FixedInvSqrt(Fixed16_16 x);
// sqrt(x) for x >= 0, six Heron steps from (x + 1) / 2: coarse for large x.
Fixed16_16 FixedSqrt(Fixed16_16 x);

}  // namespace fixgl
