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

#include "swr/fragment_context.h"
#include "swr/raster_records.h"
#include "swr/shader_variant.h"
#if defined(__SSE2__)
#include "swr/fragment_sse2.h"
#endif

namespace swr::detail {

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

// The same as out = LoadFragment<V>(z, var), field by field: a whole-record copy into memory reads
// the fields back with wide loads, which wait until each narrow store behind them has retired.
template <class V>
inline void SetFragment(FragmentValues& out, uint32_t z, const uint32_t* var) {
  out.z = z;
  out.u = V::tex ? var[0] : 0;
  out.v = V::tex ? var[1] : 0;
  out.r = V::color ? var[V::colorIndex] : 0;
  out.g = V::color ? var[V::colorIndex + 1] : 0;
  out.b = V::color ? var[V::colorIndex + 2] : 0;
  out.i = V::lit ? var[V::intensityIndex] : 0;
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

// Whether n pixels from `first`, stepped by `step`, keep every colour channel between 0 and its
// ceiling: a linear run that does not wrap is highest and lowest at its ends, and a ceiling is
// below 2^31.
template <class V>
inline bool ColorsInRange(const FragmentContext& f, const FragmentValues& first,
                          const FragmentValues& step, int32_t n) {
  if constexpr (!V::color) {
    return true;
  } else {
    // 1 or 0, so that the three channels combine without branches.
    auto fits = [n](uint32_t value, uint32_t perPixel, uint32_t max) -> uint32_t {
      const int64_t last = static_cast<int64_t>(static_cast<int32_t>(value)) +
                           static_cast<int64_t>(static_cast<int32_t>(perPixel)) * (n - 1);
      return value <= max && static_cast<uint64_t>(last) <= max;
    };
    return (fits(first.r, step.r, f.colorMax[0]) & fits(first.g, step.g, f.colorMax[1]) &
            fits(first.b, step.b, f.colorMax[2])) != 0;
  }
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

// n pixels from `offset`, stepped linearly from `first`.
template <class V, Clamp C>
inline void ShadePixels(const FragmentContext& f, ptrdiff_t offset, const FragmentValues& first,
                        const FragmentValues& delta, int32_t n) {
  FragmentValues current = first;
  for (; n > 0; --n, ++offset) {
    ShadePixel<V, C>(f, offset, current);
    StepFragment<V>(current, delta);
  }
}

template <class V>
void ShadeLongRun(const FragmentContext& f, ptrdiff_t offset, const FragmentValues& first,
                  const FragmentValues& delta, int32_t n) {
  if (!ColorsInRange<V>(f, first, delta, n)) {
    if (ColorClampFor<V>(f, first, delta, n) == Clamp::kFloorAndCeiling) {
      ShadePixels<V, Clamp::kFloorAndCeiling>(f, offset, first, delta, n);
    } else {
      ShadePixels<V, Clamp::kFloor>(f, offset, first, delta, n);
    }
    return;
  }
  if (!f.buffersApart) {
    ShadePixels<V, Clamp::kNone>(f, offset, first, delta, n);
    return;
  }
  FragmentValues current = first;
#if defined(__SSE2__)
  if (VectorGroupsFit<V>(f)) {
    // A last group of fewer than eight rewrites the pixels after the run: only inside the buffers.
    const int32_t grouped = offset + ((n + 7) & ~7) <= f.bufferWords ? n : n & ~7;
    ShadeVectorGroups<V>(f, offset, &current, &delta, 1, grouped);
    StepFragment<V>(current, delta, static_cast<uint32_t>(grouped));
    offset += grouped;
    n -= grouped;
  }
#endif
  for (; n >= kBlock; n -= kBlock, offset += kBlock) {
    ShadeBlock<V>(f, offset, current, delta);
    StepFragment<V>(current, delta, kBlock);
  }
  ShadePixels<V, Clamp::kNone>(f, offset, current, delta, n);
}

template <class V>
inline void ShadeRun(const FragmentContext& f, ptrdiff_t offset, const FragmentValues& first,
                     const FragmentValues& delta, int32_t n) {
  if (n < kRangeTestedRun) {
    ShadePixels<V, Clamp::kFloorAndCeiling>(f, offset, first, delta, n);
  } else {
    ShadeLongRun<V>(f, offset, first, delta, n);
  }
}

// count blocks of kBlock pixels from `offset`, block j stepped linearly from firsts[j] by
// steps[j].
template <class V>
void ShadeBlocks(const FragmentContext& f, ptrdiff_t offset, const FragmentValues* firsts,
                 const FragmentValues* steps, int32_t count) {
  for (int32_t j = 0; j < count;) {
#if defined(__SSE2__)
    if (f.buffersApart && VectorGroupsFit<V>(f)) {
      // The in-range blocks from j on, in one go.
      int32_t k = j;
      while (k < count && ColorsInRange<V>(f, firsts[k], steps[k], kBlock)) ++k;
      if (k > j) {
        ShadeVectorGroups<V>(f, offset + j * kBlock, firsts + j, steps + j, k - j, kBlock);
        j = k;
        continue;
      }
    }
#endif
    ShadeLongRun<V>(f, offset + j * kBlock, firsts[j], steps[j], kBlock);
    ++j;
  }
}

}  // namespace swr::detail
