// The 128-bit helper: the exact 64 x 64 product and the saturating 128 by 64 quotient, in the
// form this machine uses and in the portable one (the only one on 32-bit ARM), which must agree
// with the compiler's 128-bit type wherever that exists.
#include "swr/wide_int.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace wide_int_test {

namespace {

using swr::Int128;

Int128 P(int64_t high, uint64_t low) { return Int128::FromParts(high, low); }

std::string Show(Int128 v) {
  char text[64];
  std::snprintf(text, sizeof text, "(%lld, 0x%016llX)", static_cast<long long>(v.high),
                static_cast<unsigned long long>(v.low));
  return text;
}

struct MulCase {
  int64_t a, b;
  Int128 product;
};

const MulCase kMulCases[] = {
    {0, 0, P(0, 0)},
    {1, -1, P(-1, 0xFFFFFFFFFFFFFFFFu)},
    {-1, -1, P(0, 1)},
    {INT64_MAX, INT64_MAX, P(0x3FFFFFFFFFFFFFFF, 1)},
    {INT64_MIN, INT64_MIN, P(0x4000000000000000, 0)},
    {INT64_MIN, INT64_MAX, P(-0x4000000000000000, 0x8000000000000000u)},
    {INT64_MIN, -1, P(0, 0x8000000000000000u)},
    {0xFFFFFFFF, 0xFFFFFFFF, P(0, 0xFFFFFFFE00000001u)},
    {int64_t{1} << 32, int64_t{1} << 32, P(1, 0)},
    {-(int64_t{1} << 32), int64_t{1} << 32, P(-1, 0)},
    {0x123456789ABCDEF, -0xFEDCBA987654321, P(-5101321817914741, 0xDDDC927701A9E731u)},
};

TEST(WideInt, ProductsAreExact) {
  for (const MulCase& c : kMulCases) {
    const std::string want = Show(c.product);
    EXPECT_EQ(Show(swr::MulWide(c.a, c.b)), want) << c.a << " * " << c.b;
    EXPECT_EQ(Show(swr::detail::MulWidePortable(c.a, c.b)), want) << c.a << " * " << c.b;
    EXPECT_EQ(Show(Int128(c.a) * Int128(c.b)), want) << c.a << " * " << c.b;
  }
}

struct DivCase {
  Int128 n;
  int64_t d;
  int64_t quotient;
};

const DivCase kDivCases[] = {
    // Truncation toward zero in every sign combination.
    {0, 5, 0},
    {7, 2, 3},
    {-7, 2, -3},
    {7, -2, -3},
    {-7, -2, 3},
    // A one-digit divisor under quotients of more than 32 bits.
    {P(1, 0x0u), 4294967296, 4294967296},
    {P(-1, 0x0u), 3, -0x5555555555555555},
    {P(1073741823, 0xC0003038FFFFCFCEu), 4294967295, 0x4000000000003039},
    {P(4294967294, 0xFFFFFFFFFFFFFFFFu), 4294967295, INT64_MAX},
    // Two-digit divisors with quotients of up to 64 bits, among them digits whose estimate is
    // corrected twice and a top digit equal to the divisor's.
    {P(81985529216486895, 0xFEDCBA9876543210u), 1147797409030816545, 1317624576693539399},
    {P(-81985529216486896, 0x123456789ABCDF0u), 1147797409030816545, -1317624576693539399},
    {P(2147483647, 0x100000001u), 137438953535, 288230375885373440},
    {P(6442450943, 0xFFFFFFFF00000001u), 1152921505680588799, 103079215008},
    {P(2147483647, 0x7FFFFFFF80000000u), 4503599631564799, 8796093011968},
    {P(6442450944, 0x80000000FFFFFFFFu), -0x4000000080000000, -25769803766},
    {P(2305843011361177599, 0x3FFFFFFF00000001u), 0x40000000FFFFFFFF, INT64_MAX},
    {P(333163317585063134, 0x3F706AC6DA55C37Du), 0x100000003FFFFFFF, 5330613076396489857},
    // The saturation bounds: quotients at either bound are exact, those beyond saturate.
    {INT64_MAX, 1, INT64_MAX},
    {INT64_MIN, 1, INT64_MIN},
    {INT64_MIN, -1, INT64_MAX},
    {P(-1, 0x7FFFFFFFFFFFFFFFu), 1, INT64_MIN},
    {P(0, 0x8000000000000000u), 1, INT64_MAX},
    {P(0, 0x8000000000000000u), -1, INT64_MIN},
    {P(INT64_MIN, 0x0u), -1, INT64_MAX},
    {P(INT64_MIN, 0x0u), INT64_MIN, INT64_MAX},
    {P(INT64_MIN, 0x0u), INT64_MAX, INT64_MIN},
    {P(INT64_MAX, 0xFFFFFFFFFFFFFFFFu), INT64_MAX, INT64_MAX},
    {P(4611686018427387903, 0x8000000000000005u), INT64_MAX, INT64_MAX},
    {P(4611686018427387903, 0x7FFFFFFFFFFFFFFFu), INT64_MAX, INT64_MAX},
    // A zero divisor saturates by the dividend's sign.
    {5, 0, INT64_MAX},
    {-5, 0, INT64_MIN},
    {0, 0, 0},
};

TEST(WideInt, QuotientsTruncateAndSaturate) {
  for (const DivCase& c : kDivCases) {
    EXPECT_EQ(swr::DivWide(c.n, c.d), c.quotient) << Show(c.n) << " / " << c.d;
    EXPECT_EQ(swr::detail::DivWidePortable(c.n, c.d), c.quotient) << Show(c.n) << " / " << c.d;
  }
}

// Random operands of every length: the portable quotient leaves a remainder of the dividend's sign
// below the divisor (checked with the helper's own exact product), and where the compiler has a
// 128-bit type both forms equal its results.
TEST(WideInt, PortableFormsAgreeOnRandomOperands) {
  std::mt19937_64 rng(19);
  auto random = [&](int bits) {
    const uint64_t v = bits >= 64 ? rng() : rng() & ((uint64_t{1} << bits) - 1);
    return static_cast<int64_t>(rng() & 1 ? 0u - v : v);
  };
  for (int i = 0; i < 200000; ++i) {
    const int64_t a = random(1 + static_cast<int>(rng() % 64));
    const int64_t b = random(1 + static_cast<int>(rng() % 64));
    const int64_t d = random(1 + static_cast<int>(rng() % 64));
    if (d == 0) continue;
    const Int128 n =
        swr::detail::MulWidePortable(a, b) + Int128(random(static_cast<int>(rng() % 64)));
    const int64_t q = swr::detail::DivWidePortable(n, d);
    if (q != INT64_MAX && q != INT64_MIN) {
      const Int128 r = n - swr::detail::MulWidePortable(q, d);
      const Int128 limit = d < 0 ? -Int128(d) : Int128(d);
      ASSERT_TRUE(r == Int128() || (r < Int128()) == (n < Int128())) << Show(n) << " / " << d;
      ASSERT_LT(r < Int128() ? -r : r, limit) << Show(n) << " / " << d;
    }
#if defined(__SIZEOF_INT128__)
    const __int128 native = static_cast<__int128>(a) * b;
    ASSERT_EQ(Show(swr::detail::MulWidePortable(a, b)),
              Show(P(static_cast<int64_t>(native >> 64), static_cast<uint64_t>(native))))
        << a << " * " << b;
    const __int128 wide = (static_cast<__int128>(n.high) << 64) | n.low;
    const __int128 exact = wide / d;
    const int64_t saturated = exact > INT64_MAX   ? INT64_MAX
                              : exact < INT64_MIN ? INT64_MIN
                                                  : static_cast<int64_t>(exact);
    ASSERT_EQ(q, saturated) << Show(n) << " / " << d;
    ASSERT_EQ(swr::DivWide(n, d), saturated) << Show(n) << " / " << d;
#endif
  }
}

TEST(WideInt, ShiftsAndComparisons) {
  EXPECT_EQ(Show(Int128(-1) << 64), Show(P(-1, 0)));
  EXPECT_EQ(Show(Int128(3) << 63), Show(P(1, 0x8000000000000000u)));
  EXPECT_EQ(Show(P(-2, 0) >> 65), Show(Int128(-1)));
  EXPECT_EQ(Show(Int128(-3) >> 1), Show(Int128(-2)));  // toward minus infinity
  EXPECT_EQ(Show(P(1, 0) >> 4), Show(Int128(int64_t{1} << 60)));
  EXPECT_LT(Int128(-1), Int128(0));
  EXPECT_LT(P(0, 0xFFFFFFFFFFFFFFFFu), P(1, 0));
  EXPECT_GT(P(0, 0x8000000000000000u), Int128(INT64_MAX));
  EXPECT_EQ(Show(P(0, 0xFFFFFFFFFFFFFFFFu) + Int128(1)), Show(P(1, 0)));
  EXPECT_EQ(Show(Int128(0) - P(1, 0)), Show(P(-1, 0)));
}

}  // namespace

}  // namespace wide_int_test
