// The perspective-correct row fill behind RasterizeSpan, for the triangle drawers, which gather
// the fragment context once per triangle rather than once per row. Internal to the rasterizer.
//
// A row is cut into blocks of 16 pixels from its first drawn pixel and a shorter tail; the blocks
// are the out-of-line FillPerspectiveRow's, while a row too short for a block, the usual row of a
// small triangle, is filled inline by the drawer.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "swr/fragment.h"
#include "swr/raster_math.h"
#include "swr/rasterizer.h"
#include "swr/slots.h"

namespace swr::detail {

// The reciprocal is garbage below 8 (flipping sign at 2), which an interpolated 1/w reaches for
// very distant geometry or by undershooting past 0; 8 stands for w = 8192.0.
inline int32_t WFromInvW(uint32_t invW) {
  return Reciprocal16(std::max(static_cast<int32_t>(invW), 8));
}

// (p * w) >> 16 from the signed 64-bit product: a varying divided back by 1/w.
inline int32_t Recover(uint32_t p, int32_t w) {
  return static_cast<int32_t>((static_cast<int64_t>(static_cast<int32_t>(p)) * w) >> 16);
}

// Reciprocal16(n << 16) for the tail lengths 0 to 16, and n times it, the factor of the tail's z
// step.
inline constexpr std::array<int32_t, 17> kTailReciprocal = [] {
  std::array<int32_t, 17> r{};
  for (int32_t n = 0; n <= 16; ++n) r[n] = Reciprocal16(n << 16);
  return r;
}();
inline constexpr std::array<int64_t, 17> kTailZScale = [] {
  std::array<int64_t, 17> s{};
  for (int32_t n = 0; n <= 16; ++n) s[n] = static_cast<int64_t>(n) * kTailReciprocal[n];
  return s;
}();

// One row's interpolants at its first drawn pixel: 1/w, z and the varyings times 1/w, with
// their steps per pixel, and whether its last run ends on its last pixel.
template <class V>
struct PerspectiveRow {
  static constexpr int kVaryings = V::varyingCount;
  uint32_t invW = 0, invWStep = 0, z = 0, zStep = 0;
  uint32_t p[kVaryings + 1];
  uint32_t pStep[kVaryings + 1];
  bool endsOnLastPixel = false;

  // values and dx as FillPerspectiveRow takes them; the row draws start to end - 1.
  PerspectiveRow(const int32_t* values, const int32_t* dx, int32_t leftX, int32_t clipMinX,
                 int32_t start, int32_t end, int32_t invWMin) {
    using SL = SlotList<V, true>;
    constexpr int kZ = SL::kInvW ? 1 : 0;
    constexpr int kFirstVarying = kZ + (V::depth ? 1 : 0);
    if constexpr (kVaryings > 0) {
      invW = static_cast<uint32_t>(values[0]);
      invWStep = static_cast<uint32_t>(dx[0]);
    }
    if constexpr (V::depth) {
      z = static_cast<uint32_t>(values[kZ]);
      zStep = static_cast<uint32_t>(dx[kZ]);
    }
#pragma GCC unroll 8
    for (int i = 0; i < kVaryings; ++i) {
      p[i] = static_cast<uint32_t>(values[kFirstVarying + i]);
      pStep[i] = static_cast<uint32_t>(dx[kFirstVarying + i]);
    }
    if (leftX < clipMinX) {
      const uint32_t skipped = static_cast<uint32_t>(clipMinX) - static_cast<uint32_t>(leftX);
      invW += skipped * invWStep;
      z += skipped * zStep;
#pragma GCC unroll 8
      for (int i = 0; i < kVaryings; ++i) p[i] += skipped * pStep[i];
    }
    // One decision per row; the pixel loops stay as they are.
    if constexpr (kVaryings > 0) {
      const uint32_t endInvW = invW + static_cast<uint32_t>(end - start) * invWStep;
      endsOnLastPixel = static_cast<int32_t>(endInvW) < invWMin;
    }
  }

  // The exact varyings at the current column.
  void Exact(int32_t* exact) const {
    if constexpr (kVaryings > 0) {
      const int32_t w = WFromInvW(invW);
#pragma GCC unroll 8
      for (int i = 0; i < kVaryings; ++i) exact[i] = Recover(p[i], w);
    }
  }

  // The last n pixels (at most 16) from `offset`, the current column, whose exact varyings are
  // `exact`: linear from there to the exact values `reach` columns on.
  void ShadeTail(const FragmentContext& f, ptrdiff_t offset, int32_t n,
                 const int32_t* exact) const {
    uint32_t value[kVaryings + 1];
    uint32_t step[kVaryings + 1];
#pragma GCC unroll 8
    for (int i = 0; i < kVaryings; ++i) value[i] = static_cast<uint32_t>(exact[i]);
    if (n == 1) {
      // A single pixel takes the exact values and no step.
      ShadePixel<V, Clamp::kFloorAndCeiling>(f, offset, LoadFragment<V>(z, value));
      return;
    }
    uint32_t tailZStep = 0;
    if constexpr (V::depth) {
      tailZStep = static_cast<uint32_t>(static_cast<int32_t>(
          (static_cast<int64_t>(static_cast<int32_t>(zStep)) * kTailZScale[n]) >> 16));
    }
    if constexpr (kVaryings > 0) {
      // The pixels from the tail's first to `reach` are linear between their exact values.
      const int32_t reach = endsOnLastPixel ? n - 1 : n;
      const int32_t perPixel = kTailReciprocal[reach];
      const uint32_t ureach = static_cast<uint32_t>(reach);
      const int32_t w1 = WFromInvW(invW + ureach * invWStep);
#pragma GCC unroll 8
      for (int i = 0; i < kVaryings; ++i) {
        const int32_t a1 = Recover(p[i] + ureach * pStep[i], w1);
        step[i] = static_cast<uint32_t>(
            static_cast<int32_t>((static_cast<int64_t>(WrapSub(a1, exact[i])) * perPixel) >> 16));
      }
    }
    if (n < kRangeTestedRun) {
      ShadePixels<V, Clamp::kFloorAndCeiling>(f, offset, LoadFragment<V>(z, value),
                                              LoadFragment<V>(tailZStep, step), n);
    } else {
      FragmentValues first, delta;
      SetFragment<V>(first, z, value);
      SetFragment<V>(delta, tailZStep, step);
      ShadeLongRun<V>(f, offset, first, delta, n);
    }
  }
};

// Fills row y from max(leftX, clipMinX) up to min(rightX, clipMaxX) - 1 with perspective-correct
// values, as RasterizeSpan<V> does: values and dx hold the left edge's slots at (leftX, y) and
// their x-gradients in the order of SlotList<V, true>, invWMin the least 1/w of the triangle.
template <class V>
void FillPerspectiveRow(const FragmentContext& f, int32_t y, int32_t leftX, int32_t rightX,
                        int32_t clipMinX, int32_t clipMaxX, const int32_t* values,
                        const int32_t* dx, int32_t invWMin);

// The same, with a row too short for a block filled in place.
template <class V>
[[gnu::always_inline]] inline void FillPerspectiveRowInline(const FragmentContext& f, int32_t y,
                                                            int32_t leftX, int32_t rightX,
                                                            int32_t clipMinX, int32_t clipMaxX,
                                                            const int32_t* values,
                                                            const int32_t* dx, int32_t invWMin) {
  const int32_t start = std::max(leftX, clipMinX);
  const int32_t end = std::min(rightX, clipMaxX);
  if (start >= end) return;
  if (end - start >= 16) {
    FillPerspectiveRow<V>(f, y, leftX, rightX, clipMinX, clipMaxX, values, dx, invWMin);
    return;
  }
  const PerspectiveRow<V> row(values, dx, leftX, clipMinX, start, end, invWMin);
  int32_t exact[V::varyingCount + 1];
  row.Exact(exact);
  row.ShadeTail(f, f.Offset(start, y), end - start, exact);
}

}  // namespace swr::detail
