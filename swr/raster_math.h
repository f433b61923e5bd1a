// The rasterizer's fixed-point helpers: the 16.16 reciprocal, its finer twin used for triangle
// areas, and floor division with a non-negative remainder for the exact edge and line walkers.
// Inline because every triangle calls them during set-up.
#pragma once

#include <bit>
#include <cstdint>

namespace swr {

namespace detail {

// floor(2^18 / (8 + i)): the seed for the three bits below the leading one bit.
inline constexpr uint32_t kReciprocalSeed[8] = {32768, 29127, 26214, 23831,
                                                21845, 20164, 18724, 17476};

// Magnitude and table seed shared by both reciprocals. The seed is formed in 32 bits and wraps, as
// on the console: magnitudes below 8 give garbage (1 gives 0), which no caller passes.
constexpr int32_t ReciprocalSeed(uint32_t m) {
  const int n = std::countl_zero(m);
  const uint32_t i = n > 28 ? 0 : (m >> (28 - n)) & 7;
  const uint32_t s = kReciprocalSeed[i] * 4;
  return static_cast<int32_t>(n > 16 ? s << (n - 16) : s >> (16 - n));
}

constexpr int32_t WrapNegate(int32_t v) {
  return static_cast<int32_t>(0u - static_cast<uint32_t>(v));
}

}  // namespace detail

// About 2^32 / a: the 16.16 reciprocal of a 16.16 value. 0 gives 0x7FFFFFFF.
constexpr int32_t Reciprocal16(int32_t a) {
  if (a == 0) return 0x7FFFFFFF;
  const uint32_t m = a < 0 ? 0u - static_cast<uint32_t>(a) : static_cast<uint32_t>(a);
  int32_t x = detail::ReciprocalSeed(m);
  for (int step = 0; step < 2; ++step) {
    const int32_t mx = static_cast<int32_t>((static_cast<int64_t>(m) * x) >> 16);
    const int32_t t = static_cast<int32_t>(0x20000u - static_cast<uint32_t>(mx));
    x = static_cast<int32_t>((static_cast<int64_t>(x) * t) >> 16);
  }
  return a < 0 ? detail::WrapNegate(x) : x;
}

// The same result scale as Reciprocal16, with the Newton correction held to 24 fraction bits.
constexpr int32_t Reciprocal24(int32_t a) {
  if (a == 0) return 0x7FFFFFFF;
  const uint32_t m = a < 0 ? 0u - static_cast<uint32_t>(a) : static_cast<uint32_t>(a);
  int32_t x = detail::ReciprocalSeed(m);
  for (int step = 0; step < 2; ++step) {
    const int32_t mx = static_cast<int32_t>((static_cast<int64_t>(m) * x) >> 8);
    const int32_t t = static_cast<int32_t>(0x2000000u - static_cast<uint32_t>(mx));
    x = static_cast<int32_t>((static_cast<int64_t>(x) * t) >> 24);
  }
  return a < 0 ? detail::WrapNegate(x) : x;
}

// q = floor(n / d) and r = n - q * d, 0 <= r < d, for d > 0; returns q.
inline int32_t FloorDivMod(int32_t n, int32_t d, int32_t* q, int32_t* r) {
  const uint32_t ud = static_cast<uint32_t>(d);
  if (n >= 0) {
    *q = static_cast<int32_t>(static_cast<uint32_t>(n) / ud);
    *r = static_cast<int32_t>(static_cast<uint32_t>(n) % ud);
  } else {
    const uint32_t mag = 0u - static_cast<uint32_t>(n);
    const uint32_t qm = mag / ud;
    const uint32_t rm = mag % ud;
    *q = static_cast<int32_t>(rm != 0 ? 0u - qm - 1 : 0u - qm);
    *r = static_cast<int32_t>(rm != 0 ? ud - rm : 0u);
  }
  return *q;
}

// The same floor division on a 64-bit numerator, for edge set-up sums that outgrow 32 bits. Equal
// to FloorDivMod wherever the numerator fits; the caller keeps the quotient within 32 bits.
inline int32_t FloorDivMod64(int64_t n, int32_t d, int32_t* q, int32_t* r) {
  // The 32-bit division is the cheaper one, on the console by far.
  if (n >= INT32_MIN && n <= INT32_MAX) return FloorDivMod(static_cast<int32_t>(n), d, q, r);
  int64_t quot = n / d;
  int64_t rem = n % d;
  if (rem < 0) {
    quot -= 1;
    rem += d;
  }
  *q = static_cast<int32_t>(quot);
  *r = static_cast<int32_t>(rem);
  return *q;
}

}  // namespace swr
