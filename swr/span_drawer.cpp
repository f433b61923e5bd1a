// The perspective-correct span drawers: one template, instantiated for the sixteen variants.
//
// The left edge carries 1/w, z and the varyings times 1/w. The row is cut into blocks of 16 pixels
// from its first drawn pixel; at both ends of a block the varyings are divided back by the
// interpolated 1/w, and stepped linearly in between, so every block starts from exact
// perspective values. The pixels after the last whole block form a shorter tail.
//
// The last run of a row aims at the value at column `end`, one past its last pixel and so outside
// the triangle. Where 1/w there lies below every vertex's, that value is an extrapolation beyond
// the whole triangle: undefined at or past the horizon (1/w at or below 0), and elsewhere less
// precise than any value inside, since the fixed-point error of 1/w does not shrink with it. Such a
// row's last run ends on the value of its last pixel instead, which lies inside the triangle.
#include <algorithm>
#include <array>
#include <cstdint>

#include "swr/fragment.h"
#include "swr/raster_math.h"
#include "swr/rasterizer.h"
#include "swr/slots.h"
#include "swr/span_fill.h"

namespace swr {

namespace {

using detail::SlotList;
using detail::WrapSub;

// The reciprocal is garbage below 8 (flipping sign at 2), which an interpolated 1/w reaches for
// very distant geometry or by undershooting past 0; 8 stands for w = 8192.0.
int32_t WFromInvW(uint32_t invW) { return Reciprocal16(std::max(static_cast<int32_t>(invW), 8)); }

// (p * w) >> 16 from the signed 64-bit product: a varying divided back by 1/w.
int32_t Recover(uint32_t p, int32_t w) {
  return static_cast<int32_t>((static_cast<int64_t>(static_cast<int32_t>(p)) * w) >> 16);
}

// Reciprocal16(n << 16) for the tail lengths 0 to 16, and n times it, the factor of the tail's z
// step.
constexpr std::array<int32_t, 17> kTailReciprocal = [] {
  std::array<int32_t, 17> r{};
  for (int32_t n = 0; n <= 16; ++n) r[n] = Reciprocal16(n << 16);
  return r;
}();
constexpr std::array<int64_t, 17> kTailZScale = [] {
  std::array<int64_t, 17> s{};
  for (int32_t n = 0; n <= 16; ++n) s[n] = static_cast<int64_t>(n) * kTailReciprocal[n];
  return s;
}();

}  // namespace

namespace detail {

template <class V>
void FillPerspectiveRow(const FragmentContext& f, int32_t y, int32_t leftX, int32_t rightX,
                        int32_t clipMinX, int32_t clipMaxX, const int32_t* values,
                        const int32_t* dx, int32_t invWMin) {
  using SL = SlotList<V, true>;
  constexpr int kVaryings = V::varyingCount;
  constexpr int kZ = SL::kInvW ? 1 : 0;
  constexpr int kFirstVarying = kZ + (V::depth ? 1 : 0);
  const int32_t start = std::max(leftX, clipMinX);
  const int32_t end = std::min(rightX, clipMaxX);
  if (start >= end) return;

  uint32_t invW = 0, invWStep = 0, z = 0, zStep = 0;
  uint32_t p[kVaryings + 1];
  uint32_t pStep[kVaryings + 1];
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
  bool endsOnLastPixel = false;
  if constexpr (kVaryings > 0) {
    const uint32_t endInvW = invW + static_cast<uint32_t>(end - start) * invWStep;
    endsOnLastPixel = static_cast<int32_t>(endInvW) < invWMin;
  }

  ptrdiff_t offset = f.Offset(start, y);
  int32_t x = start;
  uint32_t value[kVaryings + 1];
  uint32_t step[kVaryings + 1];
  // The exact values at the current column: a block's far end is the next block's start.
  int32_t exact[kVaryings + 1];
  if constexpr (kVaryings > 0) {
    const int32_t w = WFromInvW(invW);
#pragma GCC unroll 8
    for (int i = 0; i < kVaryings; ++i) exact[i] = Recover(p[i], w);
  }

  // A row that must end on its last pixel leaves its final 16 pixels to the tail, which can.
  const int32_t blockMin = endsOnLastPixel ? 17 : 16;
  int32_t blocks = end - x >= blockMin ? (end - x - blockMin) / 16 + 1 : 0;
  while (blocks > 0) {
    // Up to kChunk blocks at a time: first the exact values at their far ends, which do not
    // depend on each other, then their pixels.
    constexpr int32_t kChunk = 16;
    const int32_t chunk = std::min(blocks, kChunk);
    int32_t ends[kChunk][kVaryings + 1];
    if constexpr (kVaryings > 0) {
      for (int32_t j = 0; j < chunk; ++j) {
        const uint32_t columns = 16 * static_cast<uint32_t>(j + 1);
        const int32_t w = WFromInvW(invW + columns * invWStep);
#pragma GCC unroll 8
        for (int i = 0; i < kVaryings; ++i) ends[j][i] = Recover(p[i] + columns * pStep[i], w);
      }
    }
    FragmentValues firsts[kChunk];
    FragmentValues steps[kChunk];
    for (int32_t j = 0; j < chunk; ++j) {
#pragma GCC unroll 8
      for (int i = 0; i < kVaryings; ++i) {
        value[i] = static_cast<uint32_t>(exact[i]);
        step[i] = static_cast<uint32_t>(WrapSub(ends[j][i], exact[i]) / 16);
        exact[i] = ends[j][i];
      }
      SetFragment<V>(firsts[j], z, value);
      SetFragment<V>(steps[j], zStep, step);
      z += 16 * zStep;
    }
    ShadeBlocks<V>(f, offset, firsts, steps, chunk);
    offset += 16 * chunk;
    const uint32_t columns = 16 * static_cast<uint32_t>(chunk);
    invW += columns * invWStep;
#pragma GCC unroll 8
    for (int i = 0; i < kVaryings; ++i) p[i] += columns * pStep[i];
    x += 16 * chunk;
    blocks -= chunk;
  }

  const int32_t n = end - x;
  if (n <= 0) return;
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
  ShadeRun<V>(f, offset, LoadFragment<V>(z, value), LoadFragment<V>(tailZStep, step), n);
}

}  // namespace detail

template <class V>
void RasterizeSpan(const TriangleEdge& left, const TriangleEdge& right, int32_t clipMinX,
                   int32_t clipMaxX, const RasterTarget& target, const TextureBinding& texture) {
  using SL = detail::SlotList<V, true>;
  const TriangleGradients& g = *left.gradients;
  detail::FragmentContext f = detail::FragmentContext::From(target, texture);
  if (g.colorBounded) f.BoundColors(g.colorMax);
  f.AllowBlocks(target, texture);
  int32_t values[SL::kCount + 1] = {};
  int32_t dx[SL::kCount + 1] = {};
  for (int k = 0; k < SL::kCount; ++k) {
    values[k] = left.values[SL::kIndex[k]];
    dx[k] = g.dx[SL::kIndex[k]];
  }
  detail::FillPerspectiveRow<V>(f, left.y, left.x, right.x, clipMinX, clipMaxX, values, dx,
                                g.invWMin);
}

#define SWR_INSTANTIATE_SPAN(KEY)                                                              \
  template void RasterizeSpan<Variant<KEY>>(const TriangleEdge&, const TriangleEdge&, int32_t, \
                                            int32_t, const RasterTarget&, const TextureBinding&); \
  template void detail::FillPerspectiveRow<Variant<KEY>>(                                     \
      const detail::FragmentContext&, int32_t, int32_t, int32_t, int32_t, int32_t, const int32_t*, \
      const int32_t*, int32_t);
SWR_INSTANTIATE_SPAN(0)
SWR_INSTANTIATE_SPAN(1)
SWR_INSTANTIATE_SPAN(2)
SWR_INSTANTIATE_SPAN(3)
SWR_INSTANTIATE_SPAN(4)
SWR_INSTANTIATE_SPAN(5)
SWR_INSTANTIATE_SPAN(6)
SWR_INSTANTIATE_SPAN(7)
SWR_INSTANTIATE_SPAN(8)
SWR_INSTANTIATE_SPAN(9)
SWR_INSTANTIATE_SPAN(10)
SWR_INSTANTIATE_SPAN(11)
SWR_INSTANTIATE_SPAN(12)
SWR_INSTANTIATE_SPAN(13)
SWR_INSTANTIATE_SPAN(14)
SWR_INSTANTIATE_SPAN(15)
#undef SWR_INSTANTIATE_SPAN

}  // namespace swr
