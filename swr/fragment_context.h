// What the per-pixel work reads, gathered once per primitive, and the interpolated values of one
// pixel. Internal to the rasterizer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "swr/raster_records.h"

namespace swr::detail {

inline constexpr int32_t kBlock = 16;

// Whether two ranges of 16-bit words share memory.
inline bool WordsOverlap(const uint16_t* a, uint64_t aWords, const uint16_t* b, uint64_t bWords) {
  if (a == nullptr || b == nullptr || aWords == 0 || bWords == 0) return false;
  const uint64_t pa = reinterpret_cast<uintptr_t>(a);
  const uint64_t pb = reinterpret_cast<uintptr_t>(b);
  return pa < pb + 2 * bWords && pb < pa + 2 * aWords;
}

inline uint64_t WordCount(int32_t columns, int32_t rows) {
  return columns > 0 && rows > 0 ? static_cast<uint64_t>(columns) * static_cast<uint64_t>(rows) : 0;
}

// What a drawer reads per pixel, gathered once per primitive.
struct FragmentContext {
  uint16_t* color;
  uint16_t* depth;
  int32_t pitch;
  const uint16_t* texels;
  uint32_t texWidth;
  uint32_t texLastColumn;  // width - 1
  uint32_t texLastRow;     // height - 1
  // The texel that is not drawn; 0x10000, which no texel equals, while the key is off.
  uint32_t keyedTexel;
  // Ceilings of the three colour channels; a vertex colour above 1.0 still carries, as it should.
  uint32_t colorMax[3];
  // Blocks fetch a block's texels before they write its pixels, and test a block's depths before
  // they write its colours: only where texture and buffers share no memory does that order give
  // the same result as pixel after pixel. Off until AllowBlocks finds so.
  bool buffersApart;
  // Words in each buffer (pitch x height): a vector group may read and rewrite the unchanged
  // pixels after a run's end, never past this.
  ptrdiff_t bufferWords;

  static FragmentContext From(const RasterTarget& target, const TextureBinding& texture) {
    FragmentContext f;
    f.color = target.colorBuffer;
    f.depth = target.depthBuffer;
    f.pitch = target.pitch;
    f.texels = texture.pixels;
    f.texWidth = static_cast<uint32_t>(texture.width);
    f.texLastColumn = static_cast<uint32_t>(texture.width) - 1u;
    f.texLastRow = static_cast<uint32_t>(texture.height) - 1u;
    f.keyedTexel = texture.keyEnabled != 0 ? texture.colorKey : 0x10000u;
    f.colorMax[0] = f.colorMax[1] = f.colorMax[2] = 0x7FFFFFFFu;
    f.buffersApart = false;
    f.bufferWords = 0;
    return f;
  }

  // From, with only what variant V reads.
  template <class V>
  static FragmentContext For(const RasterTarget& target, const TextureBinding& texture) {
    FragmentContext f{};
    f.color = target.colorBuffer;
    f.pitch = target.pitch;
    if constexpr (V::depth) f.depth = target.depthBuffer;
    if constexpr (V::tex) {
      f.texels = texture.pixels;
      f.texWidth = static_cast<uint32_t>(texture.width);
      f.texLastColumn = static_cast<uint32_t>(texture.width) - 1u;
      f.texLastRow = static_cast<uint32_t>(texture.height) - 1u;
      f.keyedTexel = texture.keyEnabled != 0 ? texture.colorKey : 0x10000u;
    }
    f.colorMax[0] = f.colorMax[1] = f.colorMax[2] = 0x7FFFFFFFu;
    return f;
  }

  void AllowBlocks(const RasterTarget& target, const TextureBinding& texture) {
    const uint64_t bufferWords = WordCount(target.pitch, target.height);
    const uint64_t texelWords = WordCount(texture.width, texture.height);
    buffersApart = !WordsOverlap(color, bufferWords, depth, bufferWords) &&
                   !WordsOverlap(texels, texelWords, color, bufferWords) &&
                   !WordsOverlap(texels, texelWords, depth, bufferWords);
    this->bufferWords = static_cast<ptrdiff_t>(bufferWords);
  }

  void BoundColors(const int32_t max[3]) {
    for (int c = 0; c < 3; ++c) colorMax[c] = max[c] < 0 ? 0u : static_cast<uint32_t>(max[c]);
  }

  ptrdiff_t Offset(int32_t x, int32_t y) const { return static_cast<ptrdiff_t>(y) * pitch + x; }
};

// The interpolated values of one pixel, by name, so that a row loop keeps them in registers; a
// variant reads only the fields it has.
struct FragmentValues {
  uint32_t z, u, v, r, g, b, i;
};

}  // namespace swr::detail
