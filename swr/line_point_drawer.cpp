// The line and point drawers: one template each, instantiated for the sixteen variants.
//
// A line is walked in whole pixels along its major axis with an exact floor-division stepper: the
// minor coordinate, z and every varying advance by a quotient and carry their remainder, so the
// k-th pixel holds the first endpoint's value plus floor(k * change / n) and the last pixel holds
// the second endpoint's values exactly. The first endpoint's own pixel is not drawn.
#include <cstdint>
#include <cstdlib>

#include "swr/fragment.h"
#include "swr/raster_math.h"
#include "swr/rasterizer.h"
#include "swr/slots.h"

namespace swr {

namespace {

// One quantity stepped along a line.
struct LineStepper {
  uint32_t value;
  int32_t quotient;
  int32_t remainder;
  int32_t error;

  void Start(int32_t from, int32_t to, int32_t n) {
    value = static_cast<uint32_t>(from);
    FloorDivMod(detail::WrapSub(to, from), n, &quotient, &remainder);
    error = 0;
  }
  void Step(int32_t n) {
    error += remainder;
    value += static_cast<uint32_t>(quotient);
    if (error >= n) {
      error -= n;
      value += 1;
    }
  }
};

}  // namespace

template <class V>
void RasterizerTemplateShaderBase::RasterizeLine(const RasterVertex& a, const RasterVertex& b) {
  const ClipBox clip = EffectiveClip();
  if (clip.minX >= clip.maxX || clip.minY >= clip.maxY) return;
  if (!VariantInputsPresent<V>()) return;

  const int32_t x0 = a.x >> 4, y0 = a.y >> 4, x1 = b.x >> 4, y1 = b.y >> 4;
  const int32_t dx = x1 - x0, dy = y1 - y0;
  if (dx == 0 && dy == 0) return;
  const bool xMajor = std::abs(dx) > std::abs(dy);
  const int32_t n = xMajor ? std::abs(dx) : std::abs(dy);
  const int32_t majorStep = (xMajor ? dx : dy) > 0 ? 1 : -1;

  LineStepper minor;
  minor.Start(xMajor ? y0 : x0, xMajor ? y1 : x1, n);
  int32_t major = xMajor ? x0 : y0;

  constexpr int kZ = V::depth ? 1 : 0;
  constexpr int kCount = kZ + V::varyingCount;
  LineStepper slot[kCount + 1];
  if constexpr (V::depth) slot[0].Start(a.z, b.z, n);
  for (int i = 0; i < V::varyingCount; ++i) slot[kZ + i].Start(a.varyings[i], b.varyings[i], n);

  const detail::FragmentContext f = detail::FragmentContext::From(*target, *texture);
  uint32_t varyings[V::varyingCount + 1];
  for (int32_t k = 0; k < n; ++k) {
    major += majorStep;
    minor.Step(n);
    for (int i = 0; i < kCount; ++i) slot[i].Step(n);
    const int32_t x = xMajor ? major : static_cast<int32_t>(minor.value);
    const int32_t y = xMajor ? static_cast<int32_t>(minor.value) : major;
    if (!RowPasses(y) || x < clip.minX || x >= clip.maxX || y < clip.minY || y >= clip.maxY) {
      continue;
    }
    for (int i = 0; i < V::varyingCount; ++i) varyings[i] = slot[kZ + i].value;
    detail::ShadePixel<V>(f, f.Offset(x, y),
                          detail::LoadFragment<V>(V::depth ? slot[0].value : 0u, varyings));
  }
}

template <class V>
void RasterizerTemplateShaderBase::RasterizePoint(const RasterVertex& a) {
  const ClipBox clip = EffectiveClip();
  const int32_t x = a.x >> 4;
  const int32_t y = a.y >> 4;
  if (x < clip.minX || x >= clip.maxX || y < clip.minY || y >= clip.maxY || !RowPasses(y)) return;
  if (!VariantInputsPresent<V>()) return;
  uint32_t varyings[V::varyingCount + 1];
  for (int i = 0; i < V::varyingCount; ++i) varyings[i] = static_cast<uint32_t>(a.varyings[i]);
  const detail::FragmentContext f = detail::FragmentContext::From(*target, *texture);
  detail::ShadePixel<V>(f, f.Offset(x, y),
                        detail::LoadFragment<V>(static_cast<uint32_t>(a.z), varyings));
}

#define SWR_INSTANTIATE_LINE_POINT(KEY)                                                         \
  template void RasterizerTemplateShaderBase::RasterizeLine<Variant<KEY>>(const RasterVertex&,  \
                                                                          const RasterVertex&); \
  template void RasterizerTemplateShaderBase::RasterizePoint<Variant<KEY>>(const RasterVertex&);
SWR_INSTANTIATE_LINE_POINT(0)
SWR_INSTANTIATE_LINE_POINT(1)
SWR_INSTANTIATE_LINE_POINT(2)
SWR_INSTANTIATE_LINE_POINT(3)
SWR_INSTANTIATE_LINE_POINT(4)
SWR_INSTANTIATE_LINE_POINT(5)
SWR_INSTANTIATE_LINE_POINT(6)
SWR_INSTANTIATE_LINE_POINT(7)
SWR_INSTANTIATE_LINE_POINT(8)
SWR_INSTANTIATE_LINE_POINT(9)
SWR_INSTANTIATE_LINE_POINT(10)
SWR_INSTANTIATE_LINE_POINT(11)
SWR_INSTANTIATE_LINE_POINT(12)
SWR_INSTANTIATE_LINE_POINT(13)
SWR_INSTANTIATE_LINE_POINT(14)
SWR_INSTANTIATE_LINE_POINT(15)
#undef SWR_INSTANTIATE_LINE_POINT

}  // namespace swr
