// In-range runs of pixels eight at a time with SSE2, the x86-64 baseline: the same bits as
// ShadePixel<V, Clamp::kNone> pixel after pixel. Internal to the rasterizer; fragment.h uses it
// where the compiler targets SSE2, and its plain blocks elsewhere.
//
// The 32-bit products of the fragment rules shrink to 16-bit ones. A texel channel T (5 or 6 bits,
// scaled by 8 or 4) times a colour c below 2^24 does not wrap, and (8T * c) >> 19 is
// T * (c >> 16) + ((T * (c & 0xFFFF)) >> 16); only the low 16 bits of a field count in the pixel.
// A colour is carried as its two 16-bit halves, the low half's carry added into the high one.
// Texture addresses take (L * (u & 0xFFFF)) >> 16 as a high 16-bit product, and row * width +
// column as one multiply-add of 16-bit pairs.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "swr/fragment_context.h"
#include "swr/shader_variant.h"

namespace swr::detail {

// Whether the vector groups can shade variant V's runs in this context: no intensity, colour
// ceilings below 2^24, and texture sides that keep addresses within 16-bit factors.
template <class V>
inline bool VectorGroupsFit(const FragmentContext& f) {
  if constexpr (V::lit || (!V::tex && !V::color)) {
    return false;
  } else {
    if constexpr (V::color) {
      if ((f.colorMax[0] | f.colorMax[1] | f.colorMax[2]) >= (1u << 24)) return false;
    }
    if constexpr (V::tex) {
      if (f.texWidth < 1 || f.texWidth > 0x7FFF || f.texLastRow > 0x7FFF) return false;
    }
    return true;
  }
}

inline __m128i Broadcast16(uint32_t v) { return _mm_set1_epi16(static_cast<int16_t>(v)); }

// The eight 32-bit values first + k * step, k = 0..7, as their high and low 16-bit halves.
inline void SplitLanes(uint32_t first, uint32_t step, __m128i& high, __m128i& low) {
  const __m128i a = _mm_setr_epi32(static_cast<int32_t>(first), static_cast<int32_t>(first + step),
                                   static_cast<int32_t>(first + 2 * step),
                                   static_cast<int32_t>(first + 3 * step));
  const __m128i b = _mm_add_epi32(a, _mm_set1_epi32(static_cast<int32_t>(4 * step)));
  high = _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
  low = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16),
                        _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
}

// A 32-bit value per lane, held as 16-bit halves and stepped by a 32-bit constant.
struct SplitValue {
  __m128i high, low;
  __m128i stepLow, stepHighPlusOne;

  void Start(uint32_t first, uint32_t step) {
    SplitLanes(first, step, high, low);
    stepLow = Broadcast16(8 * step);
    stepHighPlusOne = Broadcast16(((8 * step) >> 16) + 1);
  }
  // Eight pixels on: the low halves wrap where they carry, which the saturating difference of
  // old minus new shows.
  void Next() {
    const __m128i newLow = _mm_add_epi16(low, stepLow);
    const __m128i noCarry = _mm_cmpeq_epi16(_mm_subs_epu16(low, newLow), _mm_setzero_si128());
    high = _mm_add_epi16(_mm_add_epi16(high, stepHighPlusOne), noCarry);
    low = newLow;
  }
};

// (T * c) >> 16 in the low 16 bits, for T < 2^16 and the colour c given by its 16-bit halves.
inline __m128i ScaleChannel(__m128i t, const SplitValue& c) {
  return _mm_add_epi16(_mm_mullo_epi16(t, c.high), _mm_mulhi_epu16(t, c.low));
}

// `runs` runs of `pixels` pixels each, one after the other from `offset`, run j starting from
// firsts[j] and stepping by steps[j]. VectorGroupsFit<V>(f) holds, every colour channel of every
// pixel stays between 0 and its ceiling, and pixels is a multiple of 8 unless there is one run,
// whose last group of eight then rewrites the pixels after the run as they are, inside
// f.bufferWords.
template <class V>
void ShadeVectorGroups(const FragmentContext& f, ptrdiff_t offset, const FragmentValues* firsts,
                       const FragmentValues* steps, int32_t runs, int32_t pixels) {
  uint16_t* color = f.color + offset;
  uint16_t* depth = V::depth ? f.depth + offset : nullptr;
  const __m128i lastColumn = Broadcast16(f.texLastColumn);
  const __m128i lastRow = Broadcast16(f.texLastRow);
  // Pairs (column, row) times (1, width) add up to the texel index.
  const __m128i indexFactors = _mm_set1_epi32(static_cast<int32_t>(f.texWidth << 16 | 1u));
  const __m128i key = Broadcast16(f.keyedTexel);
  const __m128i keyOn = f.keyedTexel <= 0xFFFFu ? _mm_set1_epi16(-1) : _mm_setzero_si128();
  const __m128i lane = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);

  for (int32_t run = 0; run < runs; ++run) {
    const FragmentValues& first = firsts[run];
    const FragmentValues& step = steps[run];
    SplitValue z{}, r{}, g{}, b{};
    __m128i u{}, v{}, uStep{}, vStep{};
    if constexpr (V::depth) z.Start(first.z, step.z);
    if constexpr (V::color) {
      r.Start(first.r, step.r);
      g.Start(first.g, step.g);
      b.Start(first.b, step.b);
    }
    if constexpr (V::tex) {
      u = _mm_add_epi16(Broadcast16(first.u), _mm_mullo_epi16(lane, Broadcast16(step.u)));
      v = _mm_add_epi16(Broadcast16(first.v), _mm_mullo_epi16(lane, Broadcast16(step.v)));
      uStep = Broadcast16(8 * step.u);
      vStep = Broadcast16(8 * step.v);
    }

    for (int32_t left = pixels; left > 0; left -= 8, color += 8) {
      __m128i write = left >= 8 ? _mm_set1_epi16(-1) : _mm_cmpgt_epi16(Broadcast16(left), lane);
      if constexpr (V::depth) {
        const __m128i stored = _mm_loadu_si128(reinterpret_cast<const __m128i*>(depth));
        // zz <= stored, unsigned: the saturating difference is 0.
        const __m128i pass = _mm_and_si128(
            write, _mm_cmpeq_epi16(_mm_subs_epu16(z.high, stored), _mm_setzero_si128()));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(depth),
                         _mm_or_si128(_mm_and_si128(pass, z.high), _mm_andnot_si128(pass, stored)));
        write = pass;
        z.Next();
        depth += 8;
      }
      __m128i texel = _mm_setzero_si128();
      if constexpr (V::tex) {
        const __m128i column = _mm_mulhi_epu16(u, lastColumn);
        const __m128i row = _mm_sub_epi16(lastRow, _mm_mulhi_epu16(v, lastRow));
        alignas(16) int32_t index[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(index),
                        _mm_madd_epi16(_mm_unpacklo_epi16(column, row), indexFactors));
        _mm_store_si128(reinterpret_cast<__m128i*>(index + 4),
                        _mm_madd_epi16(_mm_unpackhi_epi16(column, row), indexFactors));
        texel = _mm_insert_epi16(texel, f.texels[index[0]], 0);
        texel = _mm_insert_epi16(texel, f.texels[index[1]], 1);
        texel = _mm_insert_epi16(texel, f.texels[index[2]], 2);
        texel = _mm_insert_epi16(texel, f.texels[index[3]], 3);
        texel = _mm_insert_epi16(texel, f.texels[index[4]], 4);
        texel = _mm_insert_epi16(texel, f.texels[index[5]], 5);
        texel = _mm_insert_epi16(texel, f.texels[index[6]], 6);
        texel = _mm_insert_epi16(texel, f.texels[index[7]], 7);
        write = _mm_andnot_si128(_mm_and_si128(_mm_cmpeq_epi16(texel, key), keyOn), write);
        u = _mm_add_epi16(u, uStep);
        v = _mm_add_epi16(v, vStep);
      }
      __m128i pixel;
      if constexpr (V::color) {
        __m128i red, green, blue;
        if constexpr (V::tex) {
          red = ScaleChannel(_mm_srli_epi16(texel, 11), r);
          green = ScaleChannel(_mm_and_si128(_mm_srli_epi16(texel, 5), _mm_set1_epi16(0x3F)), g);
          blue = ScaleChannel(_mm_and_si128(texel, _mm_set1_epi16(0x1F)), b);
        } else {
          // (255 * c) >> 16 stays below 2^16 for c below 2^24, so the further shift is exact.
          const __m128i full = _mm_set1_epi16(255);
          red = _mm_srli_epi16(ScaleChannel(full, r), 3);
          green = _mm_srli_epi16(ScaleChannel(full, g), 2);
          blue = _mm_srli_epi16(ScaleChannel(full, b), 3);
        }
        pixel =
            _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(red, 11), _mm_slli_epi16(green, 5)), blue);
        r.Next();
        g.Next();
        b.Next();
      } else {
        pixel = texel;
      }
      const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(color));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(color),
                       _mm_or_si128(_mm_and_si128(write, pixel), _mm_andnot_si128(write, old)));
    }
  }
}

}  // namespace swr::detail
