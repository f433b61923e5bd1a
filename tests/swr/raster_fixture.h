// A render target with guard rows above and below, a texture binding and a rasterizer bound to
// both, for the rasterizer's tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "swr/raster_records.h"
#include "swr/rasterizer.h"
#include "swr/wide_int.h"

namespace swr_test {

inline constexpr int kGuardRows = 4;
inline constexpr uint16_t kGuard = 0xA5A5;

struct Canvas {
  Canvas(int w, int h, uint16_t colorFill = 0, uint16_t depthFill = 0xFFFF)
      : width(w),
        height(h),
        colorStore(static_cast<size_t>(w) * (h + 2 * kGuardRows), kGuard),
        depthStore(colorStore.size(), kGuard) {
    target = {depthStore.data() + kGuardRows * w, colorStore.data() + kGuardRows * w, w, h};
    texture = {nullptr, 0, 0, 0, 0};
    Clear(colorFill, depthFill);
    rasterizer.SetClipRect(0, 0, w, h);
    rasterizer.perspectiveCorrect = 0;
  }
  Canvas(const Canvas&) = delete;

  void Clear(uint16_t colorFill = 0, uint16_t depthFill = 0xFFFF) {
    std::fill_n(target.colorBuffer, static_cast<size_t>(width) * height, colorFill);
    std::fill_n(target.depthBuffer, static_cast<size_t>(width) * height, depthFill);
  }
  uint16_t Pixel(int x, int y) const { return target.colorBuffer[y * width + x]; }
  uint16_t DepthAt(int x, int y) const { return target.depthBuffer[y * width + x]; }
  std::vector<uint16_t> Colors() const {
    return {target.colorBuffer, target.colorBuffer + static_cast<size_t>(width) * height};
  }
  std::vector<uint16_t> Depths() const {
    return {target.depthBuffer, target.depthBuffer + static_cast<size_t>(width) * height};
  }
  bool GuardsIntact() const {
    const size_t guard = static_cast<size_t>(kGuardRows) * width;
    for (size_t i = 0; i < guard; ++i) {
      if (colorStore[i] != kGuard || depthStore[i] != kGuard) return false;
      const size_t j = colorStore.size() - 1 - i;
      if (colorStore[j] != kGuard || depthStore[j] != kGuard) return false;
    }
    return true;
  }
  void BindTexture(const std::vector<uint16_t>& texels, int w, int h, uint16_t key = 0xF810,
                   uint8_t keyOn = 0) {
    texture = {texels.data(), key, keyOn, w, h};
  }

  int width;
  int height;
  std::vector<uint16_t> colorStore;
  std::vector<uint16_t> depthStore;
  swr::RasterTarget target;
  TextureBinding texture;
  swr::RasterizerSubdivAffine rasterizer{&target, &texture};
};

// A vertex at 28.4 position (x, y) with the given z, w and varyings.
inline swr::RasterVertex Vertex(int32_t x, int32_t y, int32_t z = 0, int32_t w = 0x10000,
                                std::initializer_list<int32_t> varyings = {}) {
  swr::RasterVertex v{x, y, z, w, {}};
  int i = 0;
  for (int32_t value : varyings) v.varyings[i++] = value;
  return v;
}

// A vertex at whole pixel coordinates.
inline swr::RasterVertex PixelVertex(int32_t px, int32_t py,
                                     std::initializer_list<int32_t> varyings = {}, int32_t z = 0) {
  return Vertex(px * 16, py * 16, z, 0x10000, varyings);
}

}  // namespace swr_test

namespace swr_test {

// The doubled area as the triangle drawer computes it: positive for the winding it draws.
inline int64_t DoubledArea(const swr::RasterVertex& a, const swr::RasterVertex& b,
                           const swr::RasterVertex& c) {
  return static_cast<int64_t>(c.y - a.y) * (a.x - b.x) -
         static_cast<int64_t>(a.y - b.y) * (c.x - a.x);
}

// The fill rule, stated on exact crossings: pixel (col, row) is drawn when its sample point
// (16 col, 16 row) satisfies top.y <= 16 row < bottom.y and left(row) <= 16 col < right(row), where
// left and right are where the triangle's two edges at that height cross the row. Only for
// triangles the drawer accepts (doubled area 16 or more).
inline bool SampleCovered(const swr::RasterVertex& a, const swr::RasterVertex& b,
                          const swr::RasterVertex& c, int col, int row) {
  const swr::RasterVertex* v[3] = {&a, &b, &c};
  std::sort(v, v + 3,
            [](const swr::RasterVertex* p, const swr::RasterVertex* q) { return p->y < q->y; });
  using Wide = swr::Int128;
  const Wide sy = int64_t{16} * row;
  const Wide sx = int64_t{16} * col;
  if (sy < v[0]->y || sy >= v[2]->y) return false;
  // Crossing of edge p -> q (p above q) with the row, as a fraction num / den with den > 0.
  auto crossing = [&](const swr::RasterVertex* p, const swr::RasterVertex* q, Wide* num,
                      Wide* den) {
    *den = q->y - p->y;
    *num = Wide(p->x) * *den + Wide(q->x - p->x) * (sy - p->y);
  };
  Wide longNum, longDen, shortNum, shortDen;
  crossing(v[0], v[2], &longNum, &longDen);
  if (sy < v[1]->y) {
    crossing(v[0], v[1], &shortNum, &shortDen);
  } else {
    crossing(v[1], v[2], &shortNum, &shortDen);
  }
  // The smaller crossing is the left edge.
  const bool shortIsLeft = shortNum * longDen < longNum * shortDen;
  const Wide leftNum = shortIsLeft ? shortNum : longNum, leftDen = shortIsLeft ? shortDen : longDen;
  const Wide rightNum = shortIsLeft ? longNum : shortNum,
             rightDen = shortIsLeft ? longDen : shortDen;
  return sx * leftDen >= leftNum && sx * rightDen < rightNum;
}

}  // namespace swr_test
