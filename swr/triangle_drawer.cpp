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

#include "swr/fragment.h"
#include "swr/raster_math.h"
#include "swr/rasterizer.h"
#include "swr/slots.h"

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

// ((num * R) >> 28) with the product kept to its low 64 bits.
int32_t ScaleGradient(int64_t num, int32_t r) {
  const uint64_t product =
      static_cast<uint64_t>(num) * static_cast<uint64_t>(static_cast<int64_t>(r));
  return static_cast<int32_t>(static_cast<int64_t>(product) >> 28);
}

// The slot value of one vertex: 1/w, z, or a varying (times 1/w on the perspective path).
template <bool Perspective>
int32_t VertexSlot(const RasterVertex& v, int slot, int32_t invW) {
  if (slot == 0) return invW;
  if (slot == 1) return v.z;
  const int32_t varying = v.varyings[slot - 2];
  if constexpr (Perspective) {
    return static_cast<int32_t>((static_cast<int64_t>(varying) * invW) >> 16);
  } else {
    return varying;
  }
}

template <class SL>
void SetUpEdge(TriangleEdge& e, const RasterVertex& s, const RasterVertex& end,
               const int32_t* startValues, const TriangleGradients& g) {
  e.y = (s.y + 15) >> 4;
  e.height = ((end.y + 15) >> 4) - e.y;
  if (e.height == 0) return;
  const int32_t dN = end.y - s.y;
  const int32_t dM = end.x - s.x;
  const int32_t den = 16 * dN;
  const int64_t num = static_cast<int64_t>(s.x) * dN + 16 * static_cast<int64_t>(e.y) * dM -
                      static_cast<int64_t>(dM) * s.y + 16 * static_cast<int64_t>(dN) - 1;
  FloorDivMod64(num, den, &e.x, &e.xError);
  FloorDivMod(16 * dM, den, &e.xStep, &e.xNumerator);
  e.xDenominator = den;
  const int64_t px = 16 * static_cast<int64_t>(e.x) - s.x;
  const int64_t py = 16 * static_cast<int64_t>(e.y) - s.y;
  for (int k = 0; k < SL::kCount; ++k) {
    const int slot = SL::kIndex[k];
    const int32_t fromX = static_cast<int32_t>((g.dx[slot] * px) >> 4);
    const int32_t fromY = static_cast<int32_t>((g.dy[slot] * py) >> 4);
    e.values[slot] = WrapAdd(WrapAdd(startValues[slot], fromX), fromY);
    e.valueSteps[slot] = WrapAdd(WrapMul(g.dx[slot], e.xStep), g.dy[slot]);
  }
  e.gradients = &g;
}

template <class SL>
void StepLeftEdge(TriangleEdge& e) {
  e.x += e.xStep;
  e.xError += e.xNumerator;
  for (int k = 0; k < SL::kCount; ++k) {
    const int slot = SL::kIndex[k];
    e.values[slot] = WrapAdd(e.values[slot], e.valueSteps[slot]);
  }
  if (e.xError >= e.xDenominator) {
    e.x += 1;
    e.xError -= e.xDenominator;
    for (int k = 0; k < SL::kCount; ++k) {
      const int slot = SL::kIndex[k];
      e.values[slot] = WrapAdd(e.values[slot], e.gradients->dx[slot]);
    }
  }
  e.y += 1;
  e.height -= 1;
}

void StepRightEdge(TriangleEdge& e) {
  e.x += e.xStep;
  e.xError += e.xNumerator;
  if (e.xError >= e.xDenominator) {
    e.x += 1;
    e.xError -= e.xDenominator;
  }
  e.y += 1;
  e.height -= 1;
}

// One row of the affine path: the left edge's values stepped by the x-gradients per pixel.
template <class V>
void FillAffineRow(const FragmentContext& f, const TriangleEdge& left, int32_t rightX,
                   int32_t clipMinX, int32_t clipMaxX) {
  constexpr int kVaryings = V::varyingCount;
  int32_t start = left.x;
  const int32_t end = std::min(rightX, clipMaxX);
  uint32_t value[kVaryings + 1];
  uint32_t step[kVaryings + 1];
  for (int i = 0; i < kVaryings; ++i) {
    value[i] = static_cast<uint32_t>(left.values[2 + i]);
    step[i] = static_cast<uint32_t>(left.gradients->dx[2 + i]);
  }
  uint32_t z = 0, zStep = 0;
  if constexpr (V::depth) {
    z = static_cast<uint32_t>(left.values[1]);
    zStep = static_cast<uint32_t>(left.gradients->dx[1]);
  }
  if (start < clipMinX) {
    const uint32_t skipped = static_cast<uint32_t>(clipMinX) - static_cast<uint32_t>(start);
    for (int i = 0; i < kVaryings; ++i) value[i] += skipped * step[i];
    z += skipped * zStep;
    start = clipMinX;
  }
  if (start >= end) return;
  detail::FragmentValues current = detail::LoadFragment<V>(z, value);
  const detail::FragmentValues delta = detail::LoadFragment<V>(zStep, step);
  ptrdiff_t offset = f.Offset(start, left.y);
  const ptrdiff_t stop = offset + (end - start);
  if (detail::ColorsWithinCeilings<V>(f, current, delta, end - start)) {
    for (; offset < stop; ++offset) {
      detail::ShadePixel<V>(f, offset, current);
      detail::StepFragment<V>(current, delta);
    }
  } else {
    for (; offset < stop; ++offset) {
      detail::ShadePixel<V, true>(f, offset, current);
      detail::StepFragment<V>(current, delta);
    }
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

  // The path holds for the whole triangle.
  const bool perspective = perspectiveCorrect != 0 && area2 >= subdivAreaThreshold;
  if (perspective) {
    DrawTriangleRows<V, true>(a, b, c, area2, order, middleIsLeft, clip);
  } else {
    DrawTriangleRows<V, false>(a, b, c, area2, order, middleIsLeft, clip);
  }
}

template <class V, bool Perspective>
void RasterizerSubdivAffine::DrawTriangleRows(const RasterVertex& a, const RasterVertex& b,
                                              const RasterVertex& c, int32_t area2,
                                              const int order[3], bool middleIsLeft,
                                              const ClipBox& clip) {
  using SL = SlotList<V, Perspective>;
  const RasterVertex* vertex[3] = {&a, &b, &c};

  // Slot values at the vertices.
  int32_t slotValue[3][10];
  for (int i = 0; i < 3; ++i) {
    const int32_t invW = SL::kInvW ? Reciprocal16(vertex[i]->w) : 0;
    for (int k = 0; k < SL::kCount; ++k) {
      const int slot = SL::kIndex[k];
      slotValue[i][slot] = VertexSlot<Perspective>(*vertex[i], slot, invW);
    }
  }

  // Gradients: the plane of each slot, through the area reciprocal (2^32 / area).
  TriangleGradients g;
  g.invWMin = 0;
  if constexpr (SL::kInvW) {
    g.invWMin = std::min({slotValue[0][0], slotValue[1][0], slotValue[2][0]});
  }
  if constexpr (SL::kCount > 0) {
    const int32_t invArea = Reciprocal24(area2);
    const int64_t dx01 = a.x - b.x;
    const int64_t dx20 = c.x - a.x;
    const int64_t dy01 = a.y - b.y;
    const int64_t dy20 = c.y - a.y;
    for (int k = 0; k < SL::kCount; ++k) {
      const int slot = SL::kIndex[k];
      const int64_t s01 = WrapSub(slotValue[0][slot], slotValue[1][slot]);
      const int64_t s20 = WrapSub(slotValue[2][slot], slotValue[0][slot]);
      g.dx[slot] = ScaleGradient(s01 * dy20 - s20 * dy01, invArea);
      g.dy[slot] = ScaleGradient(s20 * dx01 - s01 * dx20, invArea);
    }
  }

  // Perspective blocks extrapolate their tails and plane steps round: neither may push a colour
  // past what its vertices hold.
  g.colorBounded = V::color;
  if constexpr (V::color) {
    for (int ch = 0; ch < 3; ++ch) {
      const int k = V::colorIndex + ch;
      g.colorMax[ch] = std::max({a.varyings[k], b.varyings[k], c.varyings[k]});
    }
  }

  // The three edges, each starting from its upper vertex's values.
  const int top = order[0], middle = order[1], bottom = order[2];
  TriangleEdge longEdge, upperEdge, lowerEdge;
  SetUpEdge<SL>(longEdge, *vertex[top], *vertex[bottom], slotValue[top], g);
  if (longEdge.height == 0) return;
  SetUpEdge<SL>(upperEdge, *vertex[top], *vertex[middle], slotValue[top], g);
  SetUpEdge<SL>(lowerEdge, *vertex[middle], *vertex[bottom], slotValue[middle], g);

  FragmentContext f = FragmentContext::From(*target, *texture);
  if (g.colorBounded) f.BoundColors(g.colorMax);
  // Upper half, then lower half; the long edge runs on through both.
  for (int half = 0; half < 2; ++half) {
    TriangleEdge& shortEdge = half == 0 ? upperEdge : lowerEdge;
    TriangleEdge& left = middleIsLeft ? shortEdge : longEdge;
    TriangleEdge& right = middleIsLeft ? longEdge : shortEdge;
    for (int32_t rows = shortEdge.height; rows > 0; --rows) {
      const int32_t y = left.y;
      // Rows only grow: nothing below the clip rectangle can be drawn.
      if (y >= clip.maxY) return;
      if (y >= clip.minY && RowPasses(y)) {
        if constexpr (Perspective) {
          RasterizeSpan<V>(left, right, clip.minX, clip.maxX, *target, *texture);
        } else {
          FillAffineRow<V>(f, left, right.x, clip.minX, clip.maxX);
        }
      }
      StepLeftEdge<SL>(left);
      StepRightEdge(right);
    }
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
