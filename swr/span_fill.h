// The perspective-correct row fill behind RasterizeSpan, for the triangle drawers, which gather
// the fragment context once per triangle rather than once per row. Internal to the rasterizer.
#pragma once

#include <cstdint>

#include "swr/fragment.h"
#include "swr/rasterizer.h"

namespace swr::detail {

// What RasterizeSpan<V>(left, right, clipMinX, clipMaxX, ...) draws, with right.x given as rightX
// and f built from the same target, texture and left.gradients.
template <class V>
void FillPerspectiveRow(const FragmentContext& f, const TriangleEdge& left, int32_t rightX,
                        int32_t clipMinX, int32_t clipMaxX);

}  // namespace swr::detail
