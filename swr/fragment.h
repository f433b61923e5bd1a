// The per-pixel work of the sixteen variants, shared by the triangle, line, point and span drawers.
// Internal to the rasterizer. All products are unsigned 32-bit with logical shifts; the three
// colour fields are added, not masked, so over-range colours carry into the field above.
#pragma once

#include <cstddef>
#include <cstdint>

#include "swr/raster_records.h"
#include "swr/shader_variant.h"

namespace swr::detail {

// What a drawer reads per pixel, gathered once per primitive.
struct FragmentContext {
  uint16_t* color;
  uint16_t* depth;
  int32_t pitch;
  const uint16_t* texels;
  uint32_t texWidth;
  uint32_t texLastColumn;  // width - 1
  uint32_t texLastRow;     // height - 1
  uint32_t colorKey;
  bool keyEnabled;
  // Ceilings of the three colour channels; a vertex colour above 1.0 still carries, as it should.
  uint32_t colorMax[3];

  static FragmentContext From(const RasterTarget& target, const TextureBinding& texture) {
    FragmentContext f;
    f.color = target.colorBuffer;
    f.depth = target.depthBuffer;
    f.pitch = target.pitch;
    f.texels = texture.pixels;
    f.texWidth = static_cast<uint32_t>(texture.width);
    f.texLastColumn = static_cast<uint32_t>(texture.width) - 1u;
    f.texLastRow = static_cast<uint32_t>(texture.height) - 1u;
    f.colorKey = texture.colorKey;
    f.keyEnabled = texture.keyEnabled != 0;
    f.colorMax[0] = f.colorMax[1] = f.colorMax[2] = 0x7FFFFFFFu;
    return f;
  }

  void BoundColors(const int32_t max[3]) {
    for (int c = 0; c < 3; ++c) colorMax[c] = max[c] < 0 ? 0u : static_cast<uint32_t>(max[c]);
  }

  ptrdiff_t Offset(int32_t x, int32_t y) const { return static_cast<ptrdiff_t>(y) * pitch + x; }
};

// Interpolation can undershoot a little below a channel's 0 value; such a channel counts as 0
// instead of turning into a huge unsigned product.
inline uint32_t NonNegative(uint32_t c) { return static_cast<int32_t>(c) < 0 ? 0u : c; }

// A colour channel at 0 or above and, when Bounded, at or below the primitive's ceiling for it.
template <bool Bounded>
inline uint32_t ColorChannel(uint32_t c, uint32_t max) {
  const uint32_t v = NonNegative(c);
  if constexpr (Bounded) return v < max ? v : max;
  return v;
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

// value += step for every field the variant carries, wrapping.
template <class V>
inline void StepFragment(FragmentValues& value, const FragmentValues& step) {
  if constexpr (V::depth) value.z += step.z;
  if constexpr (V::tex) {
    value.u += step.u;
    value.v += step.v;
  }
  if constexpr (V::color) {
    value.r += step.r;
    value.g += step.g;
    value.b += step.b;
  }
  if constexpr (V::lit) value.i += step.i;
}

// Whether n pixels from `first`, stepped by `step`, keep every colour channel at or below its
// ceiling without wrapping: a linear run is highest at one of its ends. The pixels of such a run
// need no ceiling test.
template <class V>
inline bool ColorsWithinCeilings(const FragmentContext& f, const FragmentValues& first, const FragmentValues& step,
                                 int32_t n) {
  if constexpr (!V::color) {
    return true;
  } else {
    auto fits = [n](uint32_t value, uint32_t perPixel, uint32_t max) {
      const int64_t a = static_cast<int32_t>(value);
      const int64_t b = a + static_cast<int64_t>(static_cast<int32_t>(perPixel)) * (n - 1);
      return a <= max && b <= max && b >= INT32_MIN;
    };
    return fits(first.r, step.r, f.colorMax[0]) && fits(first.g, step.g, f.colorMax[1]) &&
           fits(first.b, step.b, f.colorMax[2]);
  }
}

// The variant's work for one pixel at `offset`; Bounded holds each colour channel at its ceiling.
template <class V, bool Bounded = false>
inline void ShadePixel(const FragmentContext& f, ptrdiff_t offset, const FragmentValues& in) {
  if constexpr (V::depth) {
    const uint32_t zz = in.z >> 16;
    if (f.depth[offset] < zz) return;
    // Stored before the texel is fetched: a keyed-out texel still takes the depth.
    f.depth[offset] = static_cast<uint16_t>(zz);
  }
  uint32_t pixel;
  if constexpr (V::tex) {
    const uint32_t column = (f.texLastColumn * (in.u & 0xFFFFu)) >> 16;
    const uint32_t row = f.texLastRow - ((f.texLastRow * (in.v & 0xFFFFu)) >> 16);
    const uint32_t texel = f.texels[static_cast<size_t>(row) * f.texWidth + column];
    if (f.keyEnabled && texel == f.colorKey) return;
    if constexpr (V::color) {
      const uint32_t tr = (texel >> 11) << 3;
      const uint32_t tg = ((texel >> 5) & 0x3Fu) << 2;
      const uint32_t tb = (texel & 0x1Fu) << 3;
      const uint32_t r = ColorChannel<Bounded>(in.r, f.colorMax[0]);
      const uint32_t g = ColorChannel<Bounded>(in.g, f.colorMax[1]);
      const uint32_t b = ColorChannel<Bounded>(in.b, f.colorMax[2]);
      if constexpr (V::lit) {
        const uint32_t q = IntensityLevel(in.i);
        pixel = Pack565((q * ((tr * r) >> 16)) >> 11, (q * ((tg * g) >> 16)) >> 10,
                        (q * ((tb * b) >> 16)) >> 11);
      } else {
        pixel = Pack565((tr * r) >> 19, (tg * g) >> 18, (tb * b) >> 19);
      }
    } else {
      // The Lit texture variants carry the intensity but write the texel as it is.
      pixel = texel;
    }
  } else if constexpr (V::color) {
    const uint32_t r = ColorChannel<Bounded>(in.r, f.colorMax[0]);
    const uint32_t g = ColorChannel<Bounded>(in.g, f.colorMax[1]);
    const uint32_t b = ColorChannel<Bounded>(in.b, f.colorMax[2]);
    if constexpr (V::lit) {
      const uint32_t q = IntensityLevel(in.i);
      pixel = Pack565((q * ((255u * r) >> 16)) >> 11, (q * ((255u * g) >> 16)) >> 10,
                      (q * ((255u * b) >> 16)) >> 11);
    } else {
      pixel = Pack565((255u * r) >> 19, (255u * g) >> 18, (255u * b) >> 19);
    }
  } else if constexpr (V::lit) {
    const uint32_t q = IntensityLevel(in.i);
    pixel = Pack565((255u * q) >> 11, (255u * q) >> 10, (255u * q) >> 11);
  } else {
    pixel = 0xFFFFu;
  }
  f.color[offset] = static_cast<uint16_t>(pixel);
}

}  // namespace swr::detail
