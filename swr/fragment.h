// The per-pixel work of the sixteen variants, shared by the triangle, line, point and span drawers.
// Internal to the rasterizer. All products are unsigned 32-bit with logical shifts; the three
// colour fields are added, not masked, so over-range colours carry into the field above.
//
// A run of pixels goes one of two ways. The general way shades pixel after pixel, each colour
// channel floored at 0 and, where the run's ends pass the primitive's ceilings, held there. A run
// known to keep every channel between 0 and its ceiling drops those tests and goes in blocks of
// kBlock pixels, each block in separate passes (depth test, texel fetch, colour) that the compiler
// can turn into vector code; both ways give the same bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "swr/raster_records.h"
#include "swr/shader_variant.h"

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
  // the same result as pixel after pixel.
  bool buffersApart;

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
    const uint64_t bufferWords = WordCount(target.pitch, target.height);
    const uint64_t texelWords = WordCount(texture.width, texture.height);
    f.buffersApart = !WordsOverlap(f.color, bufferWords, f.depth, bufferWords) &&
                     !WordsOverlap(f.texels, texelWords, f.color, bufferWords) &&
                     !WordsOverlap(f.texels, texelWords, f.depth, bufferWords);
    return f;
  }

  void BoundColors(const int32_t max[3]) {
    for (int c = 0; c < 3; ++c) colorMax[c] = max[c] < 0 ? 0u : static_cast<uint32_t>(max[c]);
  }

  ptrdiff_t Offset(int32_t x, int32_t y) const { return static_cast<ptrdiff_t>(y) * pitch + x; }
};

// How a pixel treats its colour channels: floored at 0 (interpolation can undershoot a little
// below a channel's 0 value, and such a channel counts as 0 instead of turning into a huge unsigned
// product); floored and held at the primitive's ceiling; or as they are, where the run is known to
// stay between the two.
enum class Clamp { kFloor, kFloorAndCeiling, kNone };

template <Clamp C>
inline uint32_t ColorChannel(uint32_t c, uint32_t max) {
  if constexpr (C == Clamp::kNone) {
    return c;
  } else {
    const uint32_t v = static_cast<int32_t>(c) < 0 ? 0u : c;
    if constexpr (C == Clamp::kFloorAndCeiling) return v < max ? v : max;
    return v;
  }
}

// The integer part of the intensity, clamped to 0..255.
inline uint32_t IntensityLevel(uint32_t i) {
  const int32_t q = static_cast<int32_t>(i) >> 16;
  return q < 0 ? 0u : q > 255 ? 255u : static_cast<uint32_t>(q);
}

inline uint32_t Pack565(uint32_t r5, uint32_t g6, uint32_t b5) {
  return (r5 << 11) + (g6 << 5) + b5;
}

// The interpolated values of one pixel, by name, so that a row loop keeps them in registers; a
// variant reads only the fields it has.
struct FragmentValues {
  uint32_t z, u, v, r, g, b, i;
};

// Gathers the window depth and the varyings in the variant's order.
template <class V>
inline FragmentValues LoadFragment(uint32_t z, const uint32_t* var) {
  FragmentValues out{z, 0, 0, 0, 0, 0, 0};
  if constexpr (V::tex) {
    out.u = var[0];
    out.v = var[1];
  }
  if constexpr (V::color) {
    out.r = var[V::colorIndex];
    out.g = var[V::colorIndex + 1];
    out.b = var[V::colorIndex + 2];
  }
  if constexpr (V::lit) out.i = var[V::intensityIndex];
  return out;
}

// value += n * step for every field the variant carries, wrapping: the same as n single steps.
template <class V>
inline void StepFragment(FragmentValues& value, const FragmentValues& step, uint32_t n = 1) {
  if constexpr (V::depth) value.z += n * step.z;
  if constexpr (V::tex) {
    value.u += n * step.u;
    value.v += n * step.v;
  }
  if constexpr (V::color) {
    value.r += n * step.r;
    value.g += n * step.g;
    value.b += n * step.b;
  }
  if constexpr (V::lit) value.i += n * step.i;
}

// Where n pixels from `first`, stepped by `step`, leave every colour channel: within its ceiling
// throughout (kFloor suffices), also at or above 0 throughout (kNone suffices), or neither. A
// linear run that does not wrap is highest and lowest at its ends.
template <class V>
inline Clamp ColorClampFor(const FragmentContext& f, const FragmentValues& first,
                           const FragmentValues& step, int32_t n) {
  if constexpr (!V::color) {
    return Clamp::kNone;
  } else {
    bool belowCeilings = true;
    bool aboveZero = true;
    auto check = [&](uint32_t value, uint32_t perPixel, uint32_t max) {
      const int64_t a = static_cast<int32_t>(value);
      const int64_t b = a + static_cast<int64_t>(static_cast<int32_t>(perPixel)) * (n - 1);
      belowCeilings = belowCeilings && a <= max && b <= max && b >= INT32_MIN;
      aboveZero = aboveZero && a >= 0 && b >= 0;
    };
    check(first.r, step.r, f.colorMax[0]);
    check(first.g, step.g, f.colorMax[1]);
    check(first.b, step.b, f.colorMax[2]);
    if (!belowCeilings) return Clamp::kFloorAndCeiling;
    return aboveZero ? Clamp::kNone : Clamp::kFloor;
  }
}

// The texel that texture coordinates u, v address: only their fractions count.
inline uint32_t FetchTexel(const FragmentContext& f, uint32_t u, uint32_t v) {
  const uint32_t column = (f.texLastColumn * (u & 0xFFFFu)) >> 16;
  const uint32_t row = f.texLastRow - ((f.texLastRow * (v & 0xFFFFu)) >> 16);
  return f.texels[static_cast<size_t>(row) * f.texWidth + column];
}

// The colour a pixel of the variant writes, from its texel (texture variants) and its values.
template <class V, Clamp C>
inline uint32_t ShadeColor(const FragmentContext& f, uint32_t texel, const FragmentValues& in) {
  if constexpr (V::tex) {
    if constexpr (V::color) {
      const uint32_t tr = (texel >> 11) << 3;
      const uint32_t tg = ((texel >> 5) & 0x3Fu) << 2;
      const uint32_t tb = (texel & 0x1Fu) << 3;
      const uint32_t r = ColorChannel<C>(in.r, f.colorMax[0]);
      const uint32_t g = ColorChannel<C>(in.g, f.colorMax[1]);
      const uint32_t b = ColorChannel<C>(in.b, f.colorMax[2]);
      if constexpr (V::lit) {
        const uint32_t q = IntensityLevel(in.i);
        return Pack565((q * ((tr * r) >> 16)) >> 11, (q * ((tg * g) >> 16)) >> 10,
                       (q * ((tb * b) >> 16)) >> 11);
      } else {
        return Pack565((tr * r) >> 19, (tg * g) >> 18, (tb * b) >> 19);
      }
    } else {
      // The Lit texture variants carry the intensity but write the texel as it is.
      return texel;
    }
  } else if constexpr (V::color) {
    const uint32_t r = ColorChannel<C>(in.r, f.colorMax[0]);
    const uint32_t g = ColorChannel<C>(in.g, f.colorMax[1]);
    const uint32_t b = ColorChannel<C>(in.b, f.colorMax[2]);
    if constexpr (V::lit) {
      const uint32_t q = IntensityLevel(in.i);
      return Pack565((q * ((255u * r) >> 16)) >> 11, (q * ((255u * g) >> 16)) >> 10,
                     (q * ((255u * b) >> 16)) >> 11);
    } else {
      return Pack565((255u * r) >> 19, (255u * g) >> 18, (255u * b) >> 19);
    }
  } else if constexpr (V::lit) {
    const uint32_t q = IntensityLevel(in.i);
    return Pack565((255u * q) >> 11, (255u * q) >> 10, (255u * q) >> 11);
  } else {
    return 0xFFFFu;
  }
}

// The variant's work for one pixel at `offset`.
template <class V, Clamp C = Clamp::kFloor>
inline void ShadePixel(const FragmentContext& f, ptrdiff_t offset, const FragmentValues& in) {
  if constexpr (V::depth) {
    const uint32_t zz = in.z >> 16;
    if (f.depth[offset] < zz) return;
    // Stored before the texel is fetched: a keyed-out texel still takes the depth.
    f.depth[offset] = static_cast<uint16_t>(zz);
  }
  uint32_t texel = 0;
  if constexpr (V::tex) {
    texel = FetchTexel(f, in.u, in.v);
    if (texel == f.keyedTexel) return;
  }
  f.color[offset] = static_cast<uint16_t>(ShadeColor<V, C>(f, texel, in));
}

// kBlock pixels from `offset` whose colour channels need no clamp, in passes over the block.
template <class V>
inline void ShadeBlock(const FragmentContext& f, ptrdiff_t offset, const FragmentValues& first,
                       const FragmentValues& step) {
  uint16_t* const color = f.color + offset;
  // Per pixel: whether its colour is written (the depth test passed and the texel is not keyed).
  uint16_t drawn[kBlock];
  if constexpr (V::depth) {
    uint16_t* const depth = f.depth + offset;
    for (int32_t k = 0; k < kBlock; ++k) {
      const uint32_t zz = (first.z + static_cast<uint32_t>(k) * step.z) >> 16;
      const uint32_t stored = depth[k];
      const bool pass = stored >= zz;
      depth[k] = static_cast<uint16_t>(pass ? zz : stored);
      drawn[k] = pass ? 0xFFFFu : 0u;
    }
  } else {
    for (int32_t k = 0; k < kBlock; ++k) drawn[k] = 0xFFFFu;
  }
  uint32_t texel[kBlock];
  if constexpr (V::tex) {
    uint32_t u = first.u;
    uint32_t v = first.v;
    for (int32_t k = 0; k < kBlock; ++k) {
      texel[k] = FetchTexel(f, u, v);
      u += step.u;
      v += step.v;
    }
  } else {
    for (int32_t k = 0; k < kBlock; ++k) texel[k] = 0;
  }
  for (int32_t k = 0; k < kBlock; ++k) {
    FragmentValues at = first;
    StepFragment<V>(at, step, static_cast<uint32_t>(k));
    const uint32_t pixel = ShadeColor<V, Clamp::kNone>(f, texel[k], at);
    uint32_t write = drawn[k];
    if constexpr (V::tex) write &= texel[k] != f.keyedTexel ? 0xFFFFu : 0u;
    color[k] = static_cast<uint16_t>((pixel & write) | (color[k] & ~write));
  }
}

// Runs shorter than this skip the test of their colour range: holding each channel between 0 and
// its ceiling gives the same colours wherever the range allows less, and costs less than the test.
inline constexpr int32_t kRangeTestedRun = 8;

// n pixels from `offset`, stepped linearly from `current`.
template <class V, Clamp C>
inline void ShadePixels(const FragmentContext& f, ptrdiff_t offset, FragmentValues current,
                        const FragmentValues& delta, int32_t n) {
  for (; n > 0; --n, ++offset) {
    ShadePixel<V, C>(f, offset, current);
    StepFragment<V>(current, delta);
  }
}

template <class V>
void ShadeLongRun(const FragmentContext& f, ptrdiff_t offset, FragmentValues current,
                  const FragmentValues& delta, int32_t n) {
  switch (ColorClampFor<V>(f, current, delta, n)) {
    case Clamp::kNone:
      if (f.buffersApart) {
        for (; n >= kBlock; n -= kBlock, offset += kBlock) {
          ShadeBlock<V>(f, offset, current, delta);
          StepFragment<V>(current, delta, kBlock);
        }
      }
      ShadePixels<V, Clamp::kNone>(f, offset, current, delta, n);
      break;
    case Clamp::kFloor:
      ShadePixels<V, Clamp::kFloor>(f, offset, current, delta, n);
      break;
    case Clamp::kFloorAndCeiling:
      ShadePixels<V, Clamp::kFloorAndCeiling>(f, offset, current, delta, n);
      break;
  }
}

template <class V>
inline void ShadeRun(const FragmentContext& f, ptrdiff_t offset, const FragmentValues& current,
                     const FragmentValues& delta, int32_t n) {
  if (V::color && n < kRangeTestedRun) {
    ShadePixels<V, Clamp::kFloorAndCeiling>(f, offset, current, delta, n);
  } else {
    ShadeLongRun<V>(f, offset, current, delta, n);
  }
}

}  // namespace swr::detail
