// A render target with guard rows above and below, a texture binding and a rasterizer bound to
// both, for the rasterizer's tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "fixgl/raster_records.h"
#include "swr/rasterizer.h"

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
inline swr::RasterVertex PixelVertex(int32_t px, int32_t py, std::initializer_list<int32_t> varyings = {},
                                     int32_t z = 0) {
  return Vertex(px * 16, py * 16, z, 0x10000, varyings);
}

}  // namespace swr_test
