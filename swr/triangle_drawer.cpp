// The triangle drawers: one template, instantiated for the sixteen variants.
//
// The triangle is split at its middle vertex into an upper and a lower half; three edges are walked
// row by row with an exact floor-division remainder; every slot is a plane over the triangle,
// carried down the left edge and stepped per pixel along the row. A pixel is drawn when its sample
// point (16c, 16r in 28.4) lies inside, or exactly on a top or left edge.
//
// Set-up sums that outgrow 32 bits for large triangles or steep depth (the area, the edge
// numerators, the pre-step products) are formed in 64 bits; they equal the 32-bit results wherever
// those do not overflow. Triangles whose coordinates or area the 32-bit edge fields cannot hold are
// not drawn.
#include <algorithm>
#include <array>
#include <cstdint>
#include <type_traits>

#include "swr/fragment.h"
#include "swr/raster_math.h"
#include "swr/rasterizer.h"
#include "swr/slots.h"
#include "swr/span_fill.h"

namespace swr {

namespace {

using detail::FragmentContext;
using detail::SlotList;
using detail::WrapAdd;
using detail::WrapMul;
using detail::WrapSub;

// In 28.4 units (2M pixels): keeps 16 times an edge height, and an edge error plus its step, within
// 32 bits.
constexpr int32_t kCoordinateLimit = 1 << 25;

bool CoordinateFits(int32_t v) { return v > -kCoordinateLimit && v < kCoordinateLimit; }

// Triangles of at most this many rows are first walked without their values: one that covers no
// sample point needs no gradients.
constexpr int32_t kProbedRows = 2;

// ((num * R) >> 28) with the product kept to its low 64 bits.
int32_t ScaleGradient(int64_t num, int32_t r) {
  const uint64_t product =
      static_cast<uint64_t>(num) * static_cast<uint64_t>(static_cast<int64_t>(r));
  return static_cast<int32_t>(static_cast<int64_t>(product) >> 28);
}

// One edge walked row by row with an exact remainder: x is the first column at or right of the
// edge on row y; xError counts sixteenths of xDenominator (16 times the edge height in 28.4).
struct EdgeWalk {
  int32_t x;
  int32_t xStep;
  int32_t xNumerator;
  int32_t xDenominator;
  int32_t xError;
  int32_t y;
  int32_t height;

  // Places the edge from s to end on its first row; false, with only y and height set, for an
  // edge of no rows.
  bool SetUp(const RasterVertex& s, const RasterVertex& end) {
    y = (s.y + 15) >> 4;
    height = ((end.y + 15) >> 4) - y;
    if (height == 0) return false;
    const int32_t dN = end.y - s.y;
    const int32_t dM = end.x - s.x;
    const int32_t den = 16 * dN;
    const int64_t num = static_cast<int64_t>(s.x) * dN + 16 * static_cast<int64_t>(y) * dM -
                        static_cast<int64_t>(dM) * s.y + 16 * static_cast<int64_t>(dN) - 1;
    FloorDivMod64(num, den, &x, &xError);
    FloorDivMod(16 * dM, den, &xStep, &xNumerator);
    xDenominator = den;
    return true;
  }

  // The column and error of the next row, for a walk held elsewhere; true when the edge took one
  // column more than xStep.
  bool StepColumn(int32_t& column, int32_t& error) const {
    column += xStep;
    error += xNumerator;
    if (error < xDenominator) return false;
    column += 1;
    error -= xDenominator;
    return true;
  }
};

// The slots of a left edge at its current pixel, in the variant's slot order, and their change
// from one row to the next.
template <int N>
struct EdgeValues {
  int32_t value[N + 1];
  int32_t step[N + 1];
};

// Whether any row of the triangle draws a pixel: the row loop below with the columns alone, held
// in locals (a copy of the edge records would read their fresh narrow stores with wide loads).
template <class RowDrawn>
bool AnyRowDrawn(const EdgeWalk& longEdge, const EdgeWalk& upperEdge, const EdgeWalk& lowerEdge,
                 bool middleIsLeft, const RowDrawn& rowDrawn) {
  int32_t longX = longEdge.x;
  int32_t longError = longEdge.xError;
  int32_t y = longEdge.y;
  for (int half = 0; half < 2; ++half) {
    const EdgeWalk& shortEdge = half == 0 ? upperEdge : lowerEdge;
    int32_t shortX = shortEdge.x;
    int32_t shortError = shortEdge.xError;
    for (int32_t rows = shortEdge.height; rows > 0; --rows, ++y) {
      if (rowDrawn(y, middleIsLeft ? shortX : longX, middleIsLeft ? longX : shortX)) return true;
      longEdge.StepColumn(longX, longError);
      shortEdge.StepColumn(shortX, shortError);
    }
  }
  return false;
}

// One row of the affine path: the left edge's values (z, then the varyings, as the variant has
// them) stepped by the x-gradients per pixel.
template <class V>
[[gnu::always_inline]] inline void FillAffineRow(const FragmentContext& f, int32_t y, int32_t leftX,
                                                 int32_t rightX, int32_t clipMinX, int32_t clipMaxX,
                                                 const int32_t* values, const int32_t* dx) {
  constexpr int kZ = V::depth ? 1 : 0;
  constexpr int kVaryings = V::varyingCount;
  int32_t start = leftX;
  const int32_t end = std::min(rightX, clipMaxX);
  uint32_t value[kVaryings + 1];
  uint32_t step[kVaryings + 1];
#pragma GCC unroll 8
  for (int i = 0; i < kVaryings; ++i) {
    value[i] = static_cast<uint32_t>(values[kZ + i]);
    step[i] = static_cast<uint32_t>(dx[kZ + i]);
  }
  uint32_t z = 0, zStep = 0;
  if constexpr (V::depth) {
    z = static_cast<uint32_t>(values[0]);
    zStep = static_cast<uint32_t>(dx[0]);
  }
  if (start < clipMinX) {
    const uint32_t skipped = static_cast<uint32_t>(clipMinX) - static_cast<uint32_t>(start);
#pragma GCC unroll 8
    for (int i = 0; i < kVaryings; ++i) value[i] += skipped * step[i];
    z += skipped * zStep;
    start = clipMinX;
  }
  if (start >= end) return;
  const int32_t n = end - start;
  if (n < detail::kRangeTestedRun) {
    detail::ShadePixels<V, detail::Clamp::kFloorAndCeiling>(
        f, f.Offset(start, y), detail::LoadFragment<V>(z, value),
        detail::LoadFragment<V>(zStep, step), n);
  } else {
    detail::FragmentValues first, delta;
    detail::SetFragment<V>(first, z, value);
    detail::SetFragment<V>(delta, zStep, step);
    detail::ShadeLongRun<V>(f, f.Offset(start, y), first, delta, n);
  }
}

}  // namespace

template <class V>
void RasterizerSubdivAffine::RasterizeTriangle(const RasterVertex& a, const RasterVertex& b,
                                               const RasterVertex& c) {
  const ClipBox clip = EffectiveClip();
  if (clip.minX >= clip.maxX || clip.minY >= clip.maxY) return;
  if (!VariantInputsPresent<V>()) return;

  // Reject by bounding box, in whole pixels.
  const int32_t xmin = std::min({a.x, b.x, c.x});
  const int32_t xmax = std::max({a.x, b.x, c.x});
  const int32_t ymin = std::min({a.y, b.y, c.y});
  const int32_t ymax = std::max({a.y, b.y, c.y});
  if ((xmin >> 4) >= clip.maxX || (ymin >> 4) >= clip.maxY || (xmax >> 4) < clip.minX ||
      (ymax >> 4) < clip.minY) {
    return;
  }
  if (!CoordinateFits(xmin) || !CoordinateFits(xmax) || !CoordinateFits(ymin) ||
      !CoordinateFits(ymax)) {
    return;
  }

  // Doubled area, positive for the drawn winding; slivers below 1/16 pixel are dropped.
  const int32_t dx01 = a.x - b.x;
  const int32_t dx20 = c.x - a.x;
  const int32_t dy01 = a.y - b.y;
  const int32_t dy20 = c.y - a.y;
  const int64_t area = static_cast<int64_t>(dy20) * dx01 - static_cast<int64_t>(dy01) * dx20;
  if (area <= 15 || area > INT32_MAX) return;
  const int32_t area2 = static_cast<int32_t>(area);

  // Sort by y into top, middle, bottom (indices into a, b, c); middleIsLeft holds when they
  // keep the cyclic order a, b, c, which with the positive area puts the middle vertex left.
  int order[3];
  bool middleIsLeft;
  if (a.y < b.y) {
    if (a.y < c.y) {
      if (b.y < c.y) {
        order[0] = 0, order[1] = 1, order[2] = 2, middleIsLeft = true;
      } else {
        order[0] = 0, order[1] = 2, order[2] = 1, middleIsLeft = false;
      }
    } else {
      order[0] = 2, order[1] = 0, order[2] = 1, middleIsLeft = true;
    }
  } else if (b.y < c.y) {
    if (a.y < c.y) {
      order[0] = 1, order[1] = 0, order[2] = 2, middleIsLeft = false;
    } else {
      order[0] = 1, order[1] = 2, order[2] = 0, middleIsLeft = true;
    }
  } else {
    order[0] = 2, order[1] = 1, order[2] = 0, middleIsLeft = false;
  }

  // Runs long enough for blocks exist only in triangles at least a block wide.
  const bool wide = (xmax >> 4) - (xmin >> 4) >= detail::kBlock - 1;
  // The path holds for the whole triangle.
  const bool perspective = perspectiveCorrect != 0 && area2 >= subdivAreaThreshold;
  if (perspective) {
    DrawTriangleRows<V, true>(a, b, c, area2, order, middleIsLeft, clip, wide);
  } else {
    DrawTriangleRows<V, false>(a, b, c, area2, order, middleIsLeft, clip, wide);
  }
}

template <class V, bool Perspective>
void RasterizerSubdivAffine::DrawTriangleRows(const RasterVertex& a, const RasterVertex& b,
                                              const RasterVertex& c, int32_t area2,
                                              const int order[3], bool middleIsLeft,
                                              const ClipBox& clip, bool wide) {
  using SL = SlotList<V, Perspective>;
  constexpr int kN = SL::kCount;
  const RasterVertex* vertex[3] = {&a, &b, &c};
  const RasterVertex& top = *vertex[order[0]];
  const RasterVertex& middle = *vertex[order[1]];
  const RasterVertex& bottom = *vertex[order[2]];

  // The three edges: the long one from top to bottom, the upper and lower ones meeting at the
  // middle vertex.
  EdgeWalk longEdge, upperEdge, lowerEdge;
  if (!longEdge.SetUp(top, bottom)) return;
  upperEdge.SetUp(top, middle);
  lowerEdge.SetUp(middle, bottom);

  if (longEdge.height <= kProbedRows) {
    const auto rowDrawn = [&](int32_t y, int32_t leftX, int32_t rightX) {
      return y < clip.maxY && y >= clip.minY && RowPasses(y) &&
             std::max(leftX, clip.minX) < std::min(rightX, clip.maxX);
    };
    if (!AnyRowDrawn(longEdge, upperEdge, lowerEdge, middleIsLeft, rowDrawn)) return;
  }

  // Slot values at the vertices, in the variant's slot order. The affine path reads them from
  // the vertices where it needs them; the perspective path forms each once.
  constexpr int kFirstVarying = (SL::kInvW ? 1 : 0) + (V::depth ? 1 : 0);
  int32_t slotValue[3][kN + 1];
  int32_t invWMin = 0;
  if constexpr (Perspective) {
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
      const RasterVertex& v = *vertex[i];
      int32_t invW = 0;
      if constexpr (SL::kInvW) {
        invW = Reciprocal16(v.w);
        slotValue[i][0] = invW;
      }
      if constexpr (V::depth) slotValue[i][kFirstVarying - 1] = v.z;
#pragma GCC unroll 8
      for (int k = 0; k < V::varyingCount; ++k) {
        slotValue[i][kFirstVarying + k] =
            static_cast<int32_t>((static_cast<int64_t>(v.varyings[k]) * invW) >> 16);
      }
    }
    if constexpr (SL::kInvW) {
      // No point of the triangle lies deeper than its deepest vertex.
      invWMin = std::min({slotValue[0][0], slotValue[1][0], slotValue[2][0]});
    }
  }
  const auto slotOf = [&](int i, const RasterVertex& v, int k) -> int32_t {
    if constexpr (Perspective) {
      return slotValue[i][k];
    } else {
      if (V::depth && k == 0) return v.z;
      return v.varyings[k - kFirstVarying];
    }
  };

  // Gradients: the plane of each slot, through the area reciprocal (2^32 / area).
  int32_t dx[kN + 1];
  int32_t dy[kN + 1];
  if constexpr (kN > 0) {
    const int32_t invArea = Reciprocal24(area2);
    const int64_t dx01 = a.x - b.x;
    const int64_t dx20 = c.x - a.x;
    const int64_t dy01 = a.y - b.y;
    const int64_t dy20 = c.y - a.y;
#pragma GCC unroll 10
    for (int k = 0; k < kN; ++k) {
      const int32_t s0 = slotOf(0, a, k);
      const int64_t s01 = WrapSub(s0, slotOf(1, b, k));
      const int64_t s20 = WrapSub(slotOf(2, c, k), s0);
      dx[k] = ScaleGradient(s01 * dy20 - s20 * dy01, invArea);
      dy[k] = ScaleGradient(s20 * dx01 - s01 * dx20, invArea);
    }
  }

  // The left edges' values, each from its upper vertex's.
  const auto setUpValues = [&](EdgeValues<kN>& e, const EdgeWalk& w, int i) {
    if (w.height == 0) return;
    const RasterVertex& s = *vertex[i];
    const int64_t px = 16 * static_cast<int64_t>(w.x) - s.x;
    const int64_t py = 16 * static_cast<int64_t>(w.y) - s.y;
#pragma GCC unroll 10
    for (int k = 0; k < kN; ++k) {
      const int32_t fromX = static_cast<int32_t>((dx[k] * px) >> 4);
      const int32_t fromY = static_cast<int32_t>((dy[k] * py) >> 4);
      e.value[k] = WrapAdd(WrapAdd(slotOf(i, s, k), fromX), fromY);
      e.step[k] = WrapAdd(WrapMul(dx[k], w.xStep), dy[k]);
    }
  };
  EdgeValues<kN> longValues, upperValues, lowerValues;
  if (middleIsLeft) {
    setUpValues(upperValues, upperEdge, order[0]);
    setUpValues(lowerValues, lowerEdge, order[1]);
  } else {
    setUpValues(longValues, longEdge, order[0]);
  }

  FragmentContext f = FragmentContext::For<V>(*target, *texture);
  if constexpr (V::color) {
    // Perspective blocks extrapolate their tails and plane steps round: neither may push a colour
    // past what its vertices hold.
    int32_t colorMax[3];
#pragma GCC unroll 3
    for (int ch = 0; ch < 3; ++ch) {
      const int k = V::colorIndex + ch;
      colorMax[ch] = std::max({a.varyings[k], b.varyings[k], c.varyings[k]});
    }
    f.BoundColors(colorMax);
  }
  if (wide) f.AllowBlocks(*target, *texture);

  // Upper half, then lower half; the long edge runs on through both. The walks and the left
  // edge's values live in locals for the loop, the side the middle vertex lies on fixed per loop.
  const auto walk = [&](auto middleLeft) {
    constexpr bool kMiddleIsLeft = decltype(middleLeft)::value;
    int32_t y = longEdge.y;
    int32_t longX = longEdge.x;
    int32_t longError = longEdge.xError;
    int32_t value[kN + 1];
    int32_t step[kN + 1];
    if constexpr (!kMiddleIsLeft) {
#pragma GCC unroll 10
      for (int k = 0; k < kN; ++k) {
        value[k] = longValues.value[k];
        step[k] = longValues.step[k];
      }
    }
    for (int half = 0; half < 2; ++half) {
      const EdgeWalk& shortEdge = half == 0 ? upperEdge : lowerEdge;
      int32_t rows = shortEdge.height;
      if (rows <= 0) continue;
      int32_t shortX = shortEdge.x;
      int32_t shortError = shortEdge.xError;
      if constexpr (kMiddleIsLeft) {
        const EdgeValues<kN>& shortValues = half == 0 ? upperValues : lowerValues;
#pragma GCC unroll 10
        for (int k = 0; k < kN; ++k) {
          value[k] = shortValues.value[k];
          step[k] = shortValues.step[k];
        }
      }
      for (; rows > 0; --rows, ++y) {
        // Rows only grow: nothing below the clip rectangle can be drawn.
        if (y >= clip.maxY) return;
        const int32_t leftX = kMiddleIsLeft ? shortX : longX;
        const int32_t rightX = kMiddleIsLeft ? longX : shortX;
        if (y >= clip.minY && RowPasses(y)) {
          if constexpr (Perspective) {
            detail::FillPerspectiveRowInline<V>(f, y, leftX, rightX, clip.minX, clip.maxX, value,
                                                dx, invWMin);
          } else {
            FillAffineRow<V>(f, y, leftX, rightX, clip.minX, clip.maxX, value, dx);
          }
        }
        const bool longCarry = longEdge.StepColumn(longX, longError);
        const bool shortCarry = shortEdge.StepColumn(shortX, shortError);
        const bool carry = kMiddleIsLeft ? shortCarry : longCarry;
#pragma GCC unroll 10
        for (int k = 0; k < kN; ++k) {
          value[k] = WrapAdd(value[k], step[k]);
          if (carry) value[k] = WrapAdd(value[k], dx[k]);
        }
      }
    }
  };
  if (middleIsLeft) {
    walk(std::true_type{});
  } else {
    walk(std::false_type{});
  }
}

#define SWR_INSTANTIATE_TRIANGLE(KEY)                                    \
  template void RasterizerSubdivAffine::RasterizeTriangle<Variant<KEY>>( \
      const RasterVertex&, const RasterVertex&, const RasterVertex&);
SWR_INSTANTIATE_TRIANGLE(0)
SWR_INSTANTIATE_TRIANGLE(1)
SWR_INSTANTIATE_TRIANGLE(2)
SWR_INSTANTIATE_TRIANGLE(3)
SWR_INSTANTIATE_TRIANGLE(4)
SWR_INSTANTIATE_TRIANGLE(5)
SWR_INSTANTIATE_TRIANGLE(6)
SWR_INSTANTIATE_TRIANGLE(7)
SWR_INSTANTIATE_TRIANGLE(8)
SWR_INSTANTIATE_TRIANGLE(9)
SWR_INSTANTIATE_TRIANGLE(10)
SWR_INSTANTIATE_TRIANGLE(11)
SWR_INSTANTIATE_TRIANGLE(12)
SWR_INSTANTIATE_TRIANGLE(13)
SWR_INSTANTIATE_TRIANGLE(14)
SWR_INSTANTIATE_TRIANGLE(15)
#undef SWR_INSTANTIATE_TRIANGLE

}  // namespace swr
