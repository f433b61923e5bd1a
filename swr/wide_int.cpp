#include "swr/wide_int.h"

#include <bit>

namespace swr {

namespace {

constexpr uint64_t kDigitMask = 0xFFFFFFFFu;

// The two's-complement magnitude of n as an unsigned 128-bit number (high, low); 2^127 for the
// most negative value.
void Magnitude(Int128 n, uint64_t* high, uint64_t* low) {
  if (n.high < 0) n = -n;
  *high = static_cast<uint64_t>(n.high);
  *low = n.low;
}

uint64_t UnsignedMagnitude(int64_t v) {
  return v < 0 ? 0u - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

// An unsigned quotient q with the sign of the exact one, saturated to the 64-bit range.
int64_t SignedQuotient(uint64_t q, bool negative, bool overflow) {
  if (negative) {
    if (overflow || q > (uint64_t{1} << 63)) return INT64_MIN;
    return static_cast<int64_t>(0u - q);
  }
  if (overflow || q > static_cast<uint64_t>(INT64_MAX)) return INT64_MAX;
  return static_cast<int64_t>(q);
}

// (high * 2^32 + low) / v for high < v: one 32-bit digit of a long division, made of two 16-bit
// halves, each estimated from the normalised divisor's top 16 bits and corrected (at most twice).
// A processor without a divide instruction makes two 32-bit divisions here instead of 32
// shift-and-subtract steps. The remainder goes to *rest.
uint32_t DivideDigit(uint32_t high, uint32_t low, uint32_t v, uint32_t* rest) {
  const int s = std::countl_zero(v);
  v <<= s;
  const uint32_t v1 = v >> 16, v0 = v & 0xFFFFu;
  const uint32_t u32 = s == 0 ? high : (high << s) | (low >> (32 - s));
  const uint32_t u10 = low << s;
  const uint32_t u1 = u10 >> 16, u0 = u10 & 0xFFFFu;

  uint32_t q1 = u32 / v1;
  uint32_t r = u32 - q1 * v1;
  while (q1 > 0xFFFFu || q1 * v0 > ((r << 16) | u1)) {
    --q1;
    r += v1;
    if (r > 0xFFFFu) break;
  }
  // Exact in 32 bits: the true value is below v.
  const uint32_t u21 = (u32 << 16) + u1 - q1 * v;

  uint32_t q0 = u21 / v1;
  r = u21 - q0 * v1;
  while (q0 > 0xFFFFu || q0 * v0 > ((r << 16) | u0)) {
    --q0;
    r += v1;
    if (r > 0xFFFFu) break;
  }
  *rest = ((u21 << 16) + u0 - q0 * v) >> s;
  return (q1 << 16) | q0;
}

// One quotient digit of (a2, a1, a0) / (v1, v0), 32-bit digits, v1's top bit set, (a2, a1) below
// (v1, v0). The remainder, below (v1, v0), goes to *rest.
uint32_t DivideStep(uint32_t a2, uint32_t a1, uint32_t a0, uint32_t v1, uint32_t v0,
                    uint64_t* rest) {
  const uint64_t a21 = (uint64_t{a2} << 32) | a1;
  uint32_t q;
  uint64_t r;  // a21 - q * v1
  if (a2 >= v1) {
    q = 0xFFFFFFFFu;
    r = a21 - uint64_t{q} * v1;
  } else {
    uint32_t r32;
    q = DivideDigit(a2, a1, v1, &r32);
    r = r32;
  }
  // The estimate from the top digit is at most two too large. With a divisor of two digits this
  // test takes the whole divisor into account, so the digit is exact after it (no add-back).
  while (r <= kDigitMask && uint64_t{q} * v0 > ((r << 32) | a0)) {
    --q;
    r += v1;
  }
  // The remainder is below the divisor, so 64-bit arithmetic, which wraps, gives it exactly.
  *rest = ((uint64_t{a1} << 32) | a0) - (uint64_t{q} * v0 + ((uint64_t{q} * v1) << 32));
  return q;
}

// (high * 2^64 + low) / d for high < d: the quotient fits 64 bits.
uint64_t DivideMagnitude(uint64_t high, uint64_t low, uint64_t d) {
  if (d <= kDigitMask) {
    // A one-digit divisor: short division, the remainder carried digit to digit.
    uint32_t r = static_cast<uint32_t>(high);
    const uint32_t d32 = static_cast<uint32_t>(d);
    const uint32_t q1 = DivideDigit(r, static_cast<uint32_t>(low >> 32), d32, &r);
    const uint32_t q0 = DivideDigit(r, static_cast<uint32_t>(low), d32, &r);
    return (uint64_t{q1} << 32) | q0;
  }
  // Two digits: normalise so that the divisor's top bit is set (the digit estimates then err by at
  // most two), which moves no bit of the dividend past 128 bits because high < d.
  const int s = std::countl_zero(d);
  const uint64_t v = d << s;
  const uint64_t h = s == 0 ? high : (high << s) | (low >> (64 - s));
  const uint64_t l = low << s;
  const uint32_t v1 = static_cast<uint32_t>(v >> 32), v0 = static_cast<uint32_t>(v);
  uint64_t rest;
  const uint32_t q1 = DivideStep(static_cast<uint32_t>(h >> 32), static_cast<uint32_t>(h),
                                 static_cast<uint32_t>(l >> 32), v1, v0, &rest);
  const uint32_t q0 = DivideStep(static_cast<uint32_t>(rest >> 32), static_cast<uint32_t>(rest),
                                 static_cast<uint32_t>(l), v1, v0, &rest);
  return (uint64_t{q1} << 32) | q0;
}

}  // namespace

namespace detail {

Int128 MulWideUnsignedPortable(uint64_t a, uint64_t b) {
  const uint64_t a0 = a & kDigitMask, a1 = a >> 32, b0 = b & kDigitMask, b1 = b >> 32;
  const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  // The middle column: three numbers below 2^32 each, so it cannot overflow.
  const uint64_t middle = (p00 >> 32) + (p01 & kDigitMask) + (p10 & kDigitMask);
  const uint64_t low = (middle << 32) | (p00 & kDigitMask);
  const uint64_t high = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
  return Int128::FromParts(static_cast<int64_t>(high), low);
}

Int128 MulWidePortable(int64_t a, int64_t b) {
  const Int128 p = MulWideUnsignedPortable(UnsignedMagnitude(a), UnsignedMagnitude(b));
  return (a < 0) != (b < 0) ? -p : p;
}

int64_t DivWidePortable(Int128 n, int64_t d) {
  uint64_t high, low;
  Magnitude(n, &high, &low);
  const bool negative = (n.high < 0) != (d < 0);
  if (d == 0) return n == Int128() ? 0 : SignedQuotient(0, n.high < 0, true);
  const uint64_t m = UnsignedMagnitude(d);
  if (high >= m) return SignedQuotient(0, negative, true);
  return SignedQuotient(DivideMagnitude(high, low, m), negative, false);
}

}  // namespace detail

#if defined(__SIZEOF_INT128__)

namespace {
unsigned __int128 Native(Int128 v) {
  return (static_cast<unsigned __int128>(static_cast<uint64_t>(v.high)) << 64) | v.low;
}
Int128 FromNative(unsigned __int128 v) {
  return Int128::FromParts(static_cast<int64_t>(static_cast<uint64_t>(v >> 64)),
                           static_cast<uint64_t>(v));
}
}  // namespace

Int128 operator*(Int128 a, Int128 b) { return FromNative(Native(a) * Native(b)); }

int64_t DivWide(Int128 n, int64_t d) {
  uint64_t high, low;
  Magnitude(n, &high, &low);
  const bool negative = (n.high < 0) != (d < 0);
  if (d == 0) return n == Int128() ? 0 : SignedQuotient(0, n.high < 0, true);
  const uint64_t m = UnsignedMagnitude(d);
  if (high >= m) return SignedQuotient(0, negative, true);
  const unsigned __int128 q = ((static_cast<unsigned __int128>(high) << 64) | low) / m;
  return SignedQuotient(static_cast<uint64_t>(q), negative, false);
}

#else

Int128 operator*(Int128 a, Int128 b) {
  Int128 r = detail::MulWideUnsignedPortable(a.low, b.low);
  const uint64_t cross =
      a.low * static_cast<uint64_t>(b.high) + static_cast<uint64_t>(a.high) * b.low;
  r.high = static_cast<int64_t>(static_cast<uint64_t>(r.high) + cross);
  return r;
}

int64_t DivWide(Int128 n, int64_t d) { return detail::DivWidePortable(n, d); }

#endif

}  // namespace swr
