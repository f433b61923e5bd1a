// Signed 128-bit integers for the few intermediates of the 3D pipeline that outgrow 64 bits: the
// projection builders' quotients, whose dividends are 16.16 products shifted up by 16 more bits,
// and the orientation of triangles whose coordinates lie far past the screen.
//
// A value is high * 2^64 + low, two's complement. MulWide (64 x 64 to 128) and DivWide (128 by 64)
// are the two operations that cost something: where the compiler has a 128-bit type (x86-64) they
// use it; elsewhere (32-bit ARM) the portable forms in detail:: work on 32-bit digits, the product
// as four 32 x 32 to 64 multiplies and the quotient as a normalised long division that estimates
// each digit with two 32-bit divides. Both forms give the same results; the tests hold them to it.
#pragma once

#include <compare>
#include <cstdint>

namespace swr {

struct Int128 {
  uint64_t low = 0;
  int64_t high = 0;

  constexpr Int128() = default;
  constexpr Int128(int64_t v) : low(static_cast<uint64_t>(v)), high(v < 0 ? -1 : 0) {}
  static constexpr Int128 FromParts(int64_t high, uint64_t low) {
    Int128 r;
    r.high = high;
    r.low = low;
    return r;
  }

  friend constexpr bool operator==(Int128 a, Int128 b) = default;
  friend constexpr std::strong_ordering operator<=>(Int128 a, Int128 b) {
    if (a.high != b.high) return a.high <=> b.high;
    return a.low <=> b.low;
  }
  friend constexpr Int128 operator+(Int128 a, Int128 b) {
    const uint64_t low = a.low + b.low;
    const uint64_t high =
        static_cast<uint64_t>(a.high) + static_cast<uint64_t>(b.high) + (low < a.low ? 1u : 0u);
    return FromParts(static_cast<int64_t>(high), low);
  }
  friend constexpr Int128 operator-(Int128 a) {
    const uint64_t high = ~static_cast<uint64_t>(a.high) + (a.low == 0 ? 1u : 0u);
    return FromParts(static_cast<int64_t>(high), 0u - a.low);
  }
  friend constexpr Int128 operator-(Int128 a, Int128 b) { return a + -b; }
  // The low 128 bits of the product, as a 128-bit type would wrap.
  friend Int128 operator*(Int128 a, Int128 b);
  // Shifts by 0 to 127 bits; the right shift is arithmetic (rounds toward minus infinity).
  friend constexpr Int128 operator<<(Int128 a, int n) {
    if (n == 0) return a;
    if (n >= 64) return FromParts(static_cast<int64_t>(a.low << (n - 64)), 0);
    const uint64_t high = (static_cast<uint64_t>(a.high) << n) | (a.low >> (64 - n));
    return FromParts(static_cast<int64_t>(high), a.low << n);
  }
  friend constexpr Int128 operator>>(Int128 a, int n) {
    if (n == 0) return a;
    if (n >= 64) return FromParts(a.high < 0 ? -1 : 0, static_cast<uint64_t>(a.high >> (n - 64)));
    return FromParts(a.high >> n, (a.low >> n) | (static_cast<uint64_t>(a.high) << (64 - n)));
  }
};

namespace detail {

// The unsigned 128-bit product of two 64-bit magnitudes, from 32-bit halves.
Int128 MulWideUnsignedPortable(uint64_t a, uint64_t b);
Int128 MulWidePortable(int64_t a, int64_t b);
int64_t DivWidePortable(Int128 n, int64_t d);

}  // namespace detail

// The exact product.
#if defined(__SIZEOF_INT128__)
inline Int128 MulWide(int64_t a, int64_t b) {
  const __int128 p = static_cast<__int128>(a) * b;
  return Int128::FromParts(static_cast<int64_t>(p >> 64), static_cast<uint64_t>(p));
}
#else
inline Int128 MulWide(int64_t a, int64_t b) { return detail::MulWidePortable(a, b); }
#endif

// n / d truncated toward zero, saturated to the 64-bit range (a quotient beyond it gives INT64_MAX
// or INT64_MIN by its sign). A zero divisor gives the saturated value of n's sign, 0 for n = 0.
int64_t DivWide(Int128 n, int64_t d);

}  // namespace swr
