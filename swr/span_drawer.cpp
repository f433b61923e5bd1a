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
#include "swr/span_fill.h"

namespace swr {

namespace detail {

template <class V>
void FillPerspectiveRow(const FragmentContext& f, int32_t y, int32_t leftX, int32_t rightX,
                        int32_t clipMinX, int32_t clipMaxX, const int32_t* values,
                        const int32_t* dx, int32_t invWMin) {
  constexpr int kVaryings = V::varyingCount;
  const int32_t start = std::max(leftX, clipMinX);
  const int32_t end = std::min(rightX, clipMaxX);
  if (start >= end) return;
  PerspectiveRow<V> row(values, dx, leftX, clipMinX, start, end, invWMin);

  ptrdiff_t offset = f.Offset(start, y);
  int32_t x = start;
  // The exact values at the current column: a block's far end is the next block's start.
  int32_t exact[kVaryings + 1];
  row.Exact(exact);

  // A row that must end on its last pixel leaves its final 16 pixels to the tail, which can.
  const int32_t blockMin = row.endsOnLastPixel ? 17 : 16;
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
        const int32_t w = WFromInvW(row.invW + columns * row.invWStep);
#pragma GCC unroll 8
        for (int i = 0; i < kVaryings; ++i) {
          ends[j][i] = Recover(row.p[i] + columns * row.pStep[i], w);
        }
      }
    }
    FragmentValues firsts[kChunk];
    FragmentValues steps[kChunk];
    uint32_t value[kVaryings + 1];
    uint32_t step[kVaryings + 1];
    for (int32_t j = 0; j < chunk; ++j) {
#pragma GCC unroll 8
      for (int i = 0; i < kVaryings; ++i) {
        value[i] = static_cast<uint32_t>(exact[i]);
        step[i] = static_cast<uint32_t>(WrapSub(ends[j][i], exact[i]) / 16);
        exact[i] = ends[j][i];
      }
      SetFragment<V>(firsts[j], row.z, value);
      SetFragment<V>(steps[j], row.zStep, step);
      row.z += 16 * row.zStep;
    }
    ShadeBlocks<V>(f, offset, firsts, steps, chunk);
    offset += 16 * chunk;
    const uint32_t columns = 16 * static_cast<uint32_t>(chunk);
    row.invW += columns * row.invWStep;
#pragma GCC unroll 8
    for (int i = 0; i < kVaryings; ++i) row.p[i] += columns * row.pStep[i];
    x += 16 * chunk;
    blocks -= chunk;
  }

  if (end - x > 0) row.ShadeTail(f, offset, end - x, exact);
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

#define SWR_INSTANTIATE_SPAN(KEY)                                                                 \
  template void RasterizeSpan<Variant<KEY>>(const TriangleEdge&, const TriangleEdge&, int32_t,    \
                                            int32_t, const RasterTarget&, const TextureBinding&); \
  template void detail::FillPerspectiveRow<Variant<KEY>>(const detail::FragmentContext&, int32_t, \
                                                         int32_t, int32_t, int32_t, int32_t,      \
                                                         const int32_t*, const int32_t*, int32_t);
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
