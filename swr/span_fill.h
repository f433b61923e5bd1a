// The perspective-correct row fill behind RasterizeSpan, for the triangle drawers, which gather
// the fragment context once per triangle rather than once per row. Internal to the rasterizer.
#pragma once

#include <cstdint>

#include "swr/fragment.h"
#include "swr/rasterizer.h"

namespace swr::detail {

// Fills row y from max(leftX, clipMinX) up to min(rightX, clipMaxX) - 1 with perspective-correct
// values, as RasterizeSpan<V> does: values and dx hold the left edge's slots at (leftX, y) and
// their x-gradients in the order of SlotList<V, true>, invWMin the least 1/w of the triangle.
template <class V>
void FillPerspectiveRow(const FragmentContext& f, int32_t y, int32_t leftX, int32_t rightX,
                        int32_t clipMinX, int32_t clipMaxX, const int32_t* values,
                        const int32_t* dx, int32_t invWMin);

}  // namespace swr::detail
