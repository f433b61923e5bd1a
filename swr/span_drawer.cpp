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
#include <cstdint>

#include "swr/fragment.h"
#include "swr/raster_math.h"
#include "swr/rasterizer.h"
#include "swr/slots.h"

namespace swr {

namespace {

// The reciprocal is garbage below 8 (flipping sign at 2), which an interpolated 1/w reaches for
// very distant geometry or by undershooting past 0; 8 stands for w = 8192.0.
int32_t WFromInvW(uint32_t invW) { return Reciprocal16(std::max(static_cast<int32_t>(invW), 8)); }

// (p * w) >> 16 from the signed 64-bit product: a varying divided back by 1/w.
int32_t Recover(uint32_t p, int32_t w) {
  return static_cast<int32_t>((static_cast<int64_t>(static_cast<int32_t>(p)) * w) >> 16);
}

// n pixels from `offset`, linear in between; the colour ceilings are tested per pixel only where
// the run's ends pass them.
template <class V>
inline void ShadeRun(const detail::FragmentContext& f, ptrdiff_t offset, detail::FragmentValues current,
              const detail::FragmentValues& delta, int32_t n) {
  if (detail::ColorsWithinCeilings<V>(f, current, delta, n)) {
    for (int32_t k = 0; k < n; ++k, ++offset) {
      detail::ShadePixel<V>(f, offset, current);
      detail::StepFragment<V>(current, delta);
    }
  } else {
    for (int32_t k = 0; k < n; ++k, ++offset) {
      detail::ShadePixel<V, true>(f, offset, current);
      detail::StepFragment<V>(current, delta);
    }
  }
}

}  // namespace

template <class V>
void RasterizeSpan(const TriangleEdge& left, const TriangleEdge& right, int32_t clipMinX,
                   int32_t clipMaxX, const RasterTarget& target, const TextureBinding& texture) {
  constexpr int kVaryings = V::varyingCount;
  const int32_t start = std::max(left.x, clipMinX);
  const int32_t end = std::min(right.x, clipMaxX);
  if (start >= end) return;

  const TriangleGradients& g = *left.gradients;
  uint32_t invW = 0, invWStep = 0, z = 0, zStep = 0;
  uint32_t p[kVaryings + 1];
  uint32_t pStep[kVaryings + 1];
  if constexpr (kVaryings > 0) {
    invW = static_cast<uint32_t>(left.values[0]);
    invWStep = static_cast<uint32_t>(g.dx[0]);
  }
  if constexpr (V::depth) {
    z = static_cast<uint32_t>(left.values[1]);
    zStep = static_cast<uint32_t>(g.dx[1]);
  }
  for (int i = 0; i < kVaryings; ++i) {
    p[i] = static_cast<uint32_t>(left.values[2 + i]);
    pStep[i] = static_cast<uint32_t>(g.dx[2 + i]);
  }
  if (left.x < clipMinX) {
    const uint32_t skipped = static_cast<uint32_t>(clipMinX) - static_cast<uint32_t>(left.x);
    invW += skipped * invWStep;
    z += skipped * zStep;
    for (int i = 0; i < kVaryings; ++i) p[i] += skipped * pStep[i];
  }

  // One decision per row; the pixel loops stay as they are.
  bool endsOnLastPixel = false;
  if constexpr (kVaryings > 0) {
    const uint32_t endInvW = invW + static_cast<uint32_t>(end - start) * invWStep;
    endsOnLastPixel = static_cast<int32_t>(endInvW) < g.invWMin;
  }

  detail::FragmentContext f = detail::FragmentContext::From(target, texture);
  if (g.colorBounded) f.BoundColors(g.colorMax);
  ptrdiff_t offset = f.Offset(start, left.y);
  int32_t x = start;
  uint32_t value[kVaryings + 1];
  uint32_t step[kVaryings + 1];

  // A row that must end on its last pixel leaves its final 16 pixels to the tail, which can.
  const int32_t blockMin = endsOnLastPixel ? 17 : 16;
  while (end - x >= blockMin) {
    if constexpr (kVaryings > 0) {
      const int32_t w0 = WFromInvW(invW);
      const int32_t w1 = WFromInvW(invW + 16 * invWStep);
      for (int i = 0; i < kVaryings; ++i) {
        const int32_t a0 = Recover(p[i], w0);
        const int32_t a1 = Recover(p[i] + 16 * pStep[i], w1);
        value[i] = static_cast<uint32_t>(a0);
        step[i] = static_cast<uint32_t>(detail::WrapSub(a1, a0) / 16);
      }
    }
    detail::FragmentValues current = detail::LoadFragment<V>(z, value);
    const detail::FragmentValues delta = detail::LoadFragment<V>(zStep, step);
    if (detail::ColorsWithinCeilings<V>(f, current, delta, 16)) {
      for (int k = 0; k < 16; ++k, ++offset) {
        detail::ShadePixel<V>(f, offset, current);
        detail::StepFragment<V>(current, delta);
      }
    } else {
      for (int k = 0; k < 16; ++k, ++offset) {
        detail::ShadePixel<V, true>(f, offset, current);
        detail::StepFragment<V>(current, delta);
      }
    }
    invW += 16 * invWStep;
    z += 16 * zStep;
    for (int i = 0; i < kVaryings; ++i) p[i] += 16 * pStep[i];
    x += 16;
  }

  const int32_t n = end - x;
  if (n <= 0) return;
  const int32_t r = Reciprocal16(n << 16);
  const uint32_t tailZStep = static_cast<uint32_t>(
      static_cast<int32_t>((static_cast<int64_t>(n) * static_cast<int32_t>(zStep) * r) >> 16));
  if constexpr (kVaryings > 0) {
    // The pixels from the tail's first to `reach` are linear between their exact values.
    const int32_t reach = endsOnLastPixel ? n - 1 : n;
    const int32_t perPixel = endsOnLastPixel ? Reciprocal16(reach << 16) : r;
    const uint32_t ureach = static_cast<uint32_t>(reach);
    const int32_t w0 = WFromInvW(invW);
    const int32_t w1 = WFromInvW(invW + ureach * invWStep);
    for (int i = 0; i < kVaryings; ++i) {
      const int32_t a0 = Recover(p[i], w0);
      const int32_t a1 = Recover(p[i] + ureach * pStep[i], w1);
      value[i] = static_cast<uint32_t>(a0);
      step[i] = static_cast<uint32_t>(
          static_cast<int32_t>((static_cast<int64_t>(detail::WrapSub(a1, a0)) * perPixel) >> 16));
    }
  }
  detail::FragmentValues current = detail::LoadFragment<V>(z, value);
  const detail::FragmentValues delta = detail::LoadFragment<V>(tailZStep, step);
  ShadeRun<V>(f, offset, current, delta, n);
}

#define SWR_INSTANTIATE_SPAN(KEY)                                                              \
  template void RasterizeSpan<Variant<KEY>>(const TriangleEdge&, const TriangleEdge&, int32_t, \
                                            int32_t, const RasterTarget&, const TextureBinding&);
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
