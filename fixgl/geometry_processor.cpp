#include "fixgl/geometry_processor.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "fixgl/fixed_math.h"
#include "swr/wide_int.h"

// x86-64 processors with AVX2 transform and project a run's vertices eight at a time; elsewhere,
// the console among them, one at a time.
#if defined(__x86_64__) && defined(__GNUC__)
#define QB_WIDE_GEOMETRY 1
#include <immintrin.h>
#endif

namespace swr {

using fixgl::FixedMul;
using fixgl::FixedProduct;
using fixgl::FixedSum;
using fixgl::Wrap32;

namespace {

// Signed distance of a clip-space vertex to plane p (bit order of the outcode); inside when >= 0.
// 64 bits: w +- x of extreme coordinates would wrap in 32.
int64_t PlaneDistance(const RasterVertex& v, int plane) {
  const int64_t w = v.w;
  switch (plane) {
    case 0: return w - v.x;
    case 1: return w + v.x;
    case 2: return w - v.y;
    case 3: return w + v.y;
    case 4: return w - v.z;
    default: return w + v.z;
  }
}

int32_t Outcode(const RasterVertex& v) {
  int32_t code = 0;
  for (int p = 0; p < 6; ++p) {
    if (PlaneDistance(v, p) < 0) code |= 1 << p;
  }
  return code;
}

// d / (d - e) in 8.24 through the seeded reciprocal, held to [0, 1.0]: for tiny differences the
// reciprocal is far off and would otherwise place the vertex beyond the edge's ends.
Fixed8_24 EdgeParameter(int64_t d, int64_t e) {
  int64_t diff = d - e;
  while (diff > INT32_MAX || diff < -INT32_MAX) {
    d >>= 1;
    diff >>= 1;
  }
  const int64_t t = (d * fixgl::FixedReciprocal(static_cast<int32_t>(diff))) >> 8;
  return static_cast<Fixed8_24>(std::clamp<int64_t>(t, 0, 0x1000000));
}

// Screen-orientation value of three projected vertices; > 0 is counter-clockwise on the screen.
// Coordinate differences reach 33 bits with viewports far past the screen, so the products then
// take 128; differences within 32 bits, the usual case, take two 32 x 32 to 64-bit products.
[[gnu::always_inline]] inline bool CounterClockwise(const RasterVertex& a, const RasterVertex& b,
                                                    const RasterVertex& c) {
  const int64_t abx = int64_t{a.x} - b.x, aby = int64_t{a.y} - b.y;
  const int64_t cbx = int64_t{c.x} - b.x, cby = int64_t{c.y} - b.y;
  auto fits = [](int64_t v) { return v == static_cast<int32_t>(v); };
  if (fits(abx) && fits(aby) && fits(cbx) && fits(cby)) {
    return int64_t{static_cast<int32_t>(abx)} * static_cast<int32_t>(cby) -
               int64_t{static_cast<int32_t>(aby)} * static_cast<int32_t>(cbx) >
           0;
  }
  return swr::MulWide(abx, cby) > swr::MulWide(aby, cbx);
}

}  // namespace

void GeometryProcessor::SetAttribute(int32_t n, int32_t stride, const void* base) {
  if (n < 0 || n >= 8) return;
  attributes[n] = {stride, base};
}

RasterVertex* GeometryProcessor::AllocVertex() {
  if (vertexCount >= kMaxSlots) return nullptr;
  return &vertexSlots[vertexCount++];
}

void GeometryProcessor::SetViewport(int32_t x, int32_t y, int32_t w, int32_t h) {
  viewportCentreX = (static_cast<int64_t>(x) + w / 2) * 65536;
  viewportCentreY = (static_cast<int64_t>(y) + h / 2) * 65536;
  viewportHalfWidth = w / 2;
  viewportHalfHeight = h / 2;
}

void GeometryProcessor::SetDepthRange(int32_t nearDepth, int32_t farDepth) {
  depthCentre = static_cast<int32_t>((static_cast<int64_t>(nearDepth) + farDepth) / 2);
  depthHalfRange = static_cast<int32_t>((static_cast<int64_t>(farDepth) - nearDepth) / 2);
}

void GeometryProcessor::SetCullMode(int32_t mode) { cullMode = mode; }

void GeometryProcessor::DrawTriangles(int32_t count, const int32_t* indices) {
  drawMode = 0;
  if (vertexProcessor != nullptr) (this->*vertexProcessor)(count, indices);
}

void GeometryProcessor::DrawLines(int32_t count, const int32_t* indices) {
  drawMode = 1;
  if (vertexProcessor != nullptr) (this->*vertexProcessor)(count, indices);
}

void GeometryProcessor::DrawPoints(int32_t count, const int32_t* indices) {
  drawMode = 2;
  if (vertexProcessor != nullptr) (this->*vertexProcessor)(count, indices);
}

void GeometryProcessor::DrawTriangleList(int32_t triangles, const int32_t* indices) {
  drawMode = 0;
  if (triangleListProcessor != nullptr) (this->*triangleListProcessor)(triangles, indices);
}

int32_t GeometryProcessor::PushIndex(int32_t slot) {
  indexList[indexCount++] = slot;
  switch (drawMode) {
    case 0:
      if (indexCount > kTriangleFlushAbove) {
        FlushTriangles();
        return 1;
      }
      break;
    case 1:
      if (indexCount > kLineFlushAbove) {
        FlushLines();
        return 1;
      }
      break;
    case 2:
      if (indexCount > kPointFlushAbove) {
        FlushPoints();
        return 1;
      }
      break;
    default:
      // No flush drains an unknown mode; keep the batch inside its arrays.
      if (indexCount >= kTriangleFlushAbove) {
        vertexCount = 0;
        indexCount = 0;
        return 1;
      }
      break;
  }
  return 0;
}

namespace {

struct ClipPosition {
  int32_t x, y, z, w;
};

// The vertex shader's parts, inlined into the processors: their per-vertex loops are where the
// time goes.
[[gnu::always_inline]] inline int32_t TransformRow(const fixgl::FixedVertex& in,
                                                   const Fixed16_16* row) {
  return FixedSum(FixedProduct(row[0], in.x) + FixedProduct(row[1], in.y) +
                  FixedProduct(row[2], in.z) + FixedProduct(row[3], 0x10000));
}

[[gnu::always_inline]] inline ClipPosition Transform(const fixgl::FixedVertex& in,
                                                     const Fixed16_16* m) {
  return {TransformRow(in, m), TransformRow(in, m + 4), TransformRow(in, m + 8),
          TransformRow(in, m + 12)};
}

// Outcode bits (see Outcode) of a clip position.
[[gnu::always_inline]] inline int32_t OutcodeOf(const ClipPosition& p) {
  const int64_t w = p.w, x = p.x, y = p.y, z = p.z;
  auto out = [](int64_t d) { return static_cast<uint32_t>(static_cast<uint64_t>(d) >> 63); };
  return static_cast<int32_t>(out(w - x) | out(w + x) << 1 | out(w - y) << 2 | out(w + y) << 3 |
                              out(w - z) << 4 | out(w + z) << 5);
}

template <class V>
[[gnu::always_inline]] inline void CopyVaryings(const fixgl::FixedVertex& in, RasterVertex& out,
                                                const Fixed16_16* light) {
  int n = 0;
  if constexpr (V::tex) {
    out.varyings[n++] = in.u;
    out.varyings[n++] = in.v;
  }
  if constexpr (V::color) {
    out.varyings[n++] = in.r;
    out.varyings[n++] = in.g;
    out.varyings[n++] = in.b;
  }
  if constexpr (V::lit) {
    const Fixed16_16 d = FixedSum(FixedProduct(in.nx, light[0]) + FixedProduct(in.ny, light[1]) +
                                  FixedProduct(in.nz, light[2]));
    const uint32_t half = static_cast<uint32_t>(0x8000 + static_cast<int64_t>(FixedMul(0x8000, d)));
    out.varyings[n++] = static_cast<int32_t>(half * 31u);
  }
}

template <class V>
[[gnu::always_inline]] inline void Shade(const fixgl::FixedVertex& in, RasterVertex& out,
                                         const Fixed16_16* m, const Fixed16_16* light) {
  const ClipPosition p = Transform(in, m);
  out.x = p.x;
  out.y = p.y;
  out.z = p.z;
  out.w = p.w;
  CopyVaryings<V>(in, out, light);
}

}  // namespace

template <class V>
void ShadeVertex(const fixgl::FixedVertex& in, RasterVertex& out, const Fixed16_16* m,
                 const Fixed16_16* light) {
  Shade<V>(in, out, m, light);
}

namespace {

// The viewport and depth range as the projection reads them, copied out of the processor so that
// the compiler need not read them again after every store into a vertex.
struct Projection {
  explicit Projection(const GeometryProcessor& g)
      : centreX(g.viewportCentreX),
        centreY(g.viewportCentreY),
        halfWidth(g.viewportHalfWidth),
        halfHeight(g.viewportHalfHeight),
        depthCentre(g.depthCentre),
        depthHalfRange(g.depthHalfRange) {}
  int64_t centreX, centreY;
  int32_t halfWidth, halfHeight, depthCentre, depthHalfRange;
};

// A clip-space position to screen position and window depth, in `out` (w kept as given).
[[gnu::always_inline]] inline void ProjectTo(const Projection& g, int32_t x, int32_t y, int32_t z,
                                             int32_t w, RasterVertex& out) {
  const Fixed16_16 r = fixgl::FixedReciprocal(w);
  const int64_t xn = FixedMul(x, r);
  const int64_t yn = FixedMul(y, r);
  const Fixed16_16 zn = FixedMul(z, r);
  out.x = Wrap32((g.centreX + g.halfWidth * xn) >> 12);
  out.y = Wrap32((g.centreY + g.halfHeight * -yn) >> 12);
  out.z = static_cast<int32_t>(static_cast<uint32_t>(g.depthCentre) +
                               static_cast<uint32_t>(FixedMul(zn, g.depthHalfRange)));
  out.w = w;
}

// Negative when the position is outside some plane: the OR of the six distances then has the
// sign bit.
[[gnu::always_inline]] inline int64_t OutsideSome(const ClipPosition& p) {
  const int64_t w = p.w, x = p.x, y = p.y, z = p.z;
  return (w - x) | (w + x) | (w - y) | (w + y) | (w - z) | (w + z);
}

#if QB_WIDE_GEOMETRY

// A read of the processor model that the run-time library fills in before main runs (and before
// any draw): no first-use guard.
bool HasWideGeometry() { return __builtin_cpu_supports("avx2") != 0; }

constexpr int32_t kRunVertices = 3 * GeometryProcessor::kStageTriangles;
static_assert(kRunVertices % 8 == 0, "runs are taken eight vertices at a time");

// A run's vertices one array per coordinate: the model positions in, the clip positions and whether
// each lies outside some plane (all ones) or not (0) out.
struct WideRun {
  alignas(32) int32_t x[kRunVertices], y[kRunVertices], z[kRunVertices];
  alignas(32) int32_t cx[kRunVertices], cy[kRunVertices], cz[kRunVertices], cw[kRunVertices];
  alignas(32) int32_t outside[kRunVertices];
};

// Eight 32-bit values to a vector. A 64-bit product takes the even values as they lie and the odd
// ones shifted down; Join puts the 32 bits of each kept back in their places.

[[gnu::target("avx2")]] inline __m256i Odd(__m256i v) { return _mm256_srli_epi64(v, 32); }

// Bits `shift` to `shift` + 31 of each 64-bit result, the even values' and the odd values'.
template <int shift>
[[gnu::target("avx2")]] inline __m256i Join(__m256i even, __m256i odd) {
  return _mm256_blend_epi32(_mm256_srli_epi64(even, shift), _mm256_slli_epi64(odd, 32 - shift),
                            0xAA);
}

// FixedMul of eight pairs.
[[gnu::target("avx2")]] inline __m256i MulWide(__m256i a, __m256i b) {
  return Join<16>(_mm256_mul_epi32(a, b), _mm256_mul_epi32(Odd(a), Odd(b)));
}

// TransformRow of eight vertices; `odd` holds the odd ones' coordinates shifted down.
[[gnu::target("avx2")]] inline __m256i TransformRowWide(const Fixed16_16* row, const __m256i* even,
                                                        const __m256i* odd) {
  const __m256i last = _mm256_set1_epi64x(static_cast<int64_t>(row[3]) * 0x10000);
  __m256i sumEven = last, sumOdd = last;
  for (int k = 0; k < 3; ++k) {
    const __m256i entry = _mm256_set1_epi32(row[k]);
    sumEven = _mm256_add_epi64(sumEven, _mm256_mul_epi32(entry, even[k]));
    sumOdd = _mm256_add_epi64(sumOdd, _mm256_mul_epi32(entry, odd[k]));
  }
  return Join<16>(sumEven, sumOdd);
}

// FixedReciprocal of eight values, bit for bit.
[[gnu::target("avx2")]] inline __m256i ReciprocalWide(__m256i x) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i m = _mm256_abs_epi32(x);  // the magnitude, unsigned (that of INT32_MIN included)
  // The leading one's position from the float's exponent, one lower where rounding carried into
  // the next power of two; 0 comes out below -32, so its count is held to 32.
  __m256i e = _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(m)), 23);
  e = _mm256_sub_epi32(_mm256_and_si256(e, _mm256_set1_epi32(0xFF)), _mm256_set1_epi32(127));
  e = _mm256_add_epi32(e, _mm256_cmpeq_epi32(_mm256_srlv_epi32(m, e), zero));
  const __m256i n =
      _mm256_min_epu32(_mm256_sub_epi32(_mm256_set1_epi32(31), e), _mm256_set1_epi32(32));
  const __m256i index = _mm256_add_epi32(
      _mm256_slli_epi32(n, 3),
      _mm256_and_si256(_mm256_srli_epi32(_mm256_sllv_epi32(m, n), 28), _mm256_set1_epi32(7)));
  __m256i y = _mm256_i32gather_epi32(
      reinterpret_cast<const int*>(fixgl::detail::kReciprocalStarts.at), index, 4);
  // m reaches 2^31, beyond a signed multiply: its product with y is taken unsigned and, where y is
  // negative, m * 2^32 taken back off (m * 2^16 in the bits kept).
  const __m256i mOdd = Odd(m);
  const __m256i mHigh = _mm256_slli_epi32(m, 16);
  const __m256i two = _mm256_set1_epi32(0x20000);
  for (int step = 0; step < 2; ++step) {
    const __m256i unsignedProduct =
        Join<16>(_mm256_mul_epu32(m, y), _mm256_mul_epu32(mOdd, Odd(y)));
    const __m256i my =
        _mm256_sub_epi32(unsignedProduct, _mm256_and_si256(_mm256_cmpgt_epi32(zero, y), mHigh));
    y = MulWide(y, _mm256_sub_epi32(two, my));
  }
  const __m256i r = _mm256_sign_epi32(y, x);  // 0 where x is 0, replaced below
  return _mm256_blendv_epi8(r, _mm256_set1_epi32(0x7FFFFFFF), _mm256_cmpeq_epi32(x, zero));
}

// Bits 12 to 43 of centre + half * v, v and half signed 32-bit (half * v taken off when `minus`).
template <bool minus>
[[gnu::target("avx2")]] inline __m256i ScreenWide(__m256i centre, __m256i half, __m256i v) {
  const __m256i even = _mm256_mul_epi32(half, v), odd = _mm256_mul_epi32(half, Odd(v));
  if constexpr (minus) {
    return Join<12>(_mm256_sub_epi64(centre, even), _mm256_sub_epi64(centre, odd));
  } else {
    return Join<12>(_mm256_add_epi64(centre, even), _mm256_add_epi64(centre, odd));
  }
}

[[gnu::target("avx2")]] inline __m256i LoadWide(const int32_t* a) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(a));
}

[[gnu::target("avx2")]] inline void StoreWide(int32_t* a, __m256i v) {
  _mm256_store_si256(reinterpret_cast<__m256i*>(a), v);
}

// Screen x, y, depth and w of eight vertices into the first four fields of out[0..7].
[[gnu::target("avx2")]] inline void StoreProjected(RasterVertex* out, __m256i x, __m256i y,
                                                   __m256i z, __m256i w) {
  const __m256i xyLow = _mm256_unpacklo_epi32(x, y), xyHigh = _mm256_unpackhi_epi32(x, y);
  const __m256i zwLow = _mm256_unpacklo_epi32(z, w), zwHigh = _mm256_unpackhi_epi32(z, w);
  // Vertices k and k + 4 of each: the 128-bit halves hold vertices 0 to 3 and 4 to 7.
  const __m256i vertex[4] = {
      _mm256_unpacklo_epi64(xyLow, zwLow), _mm256_unpackhi_epi64(xyLow, zwLow),
      _mm256_unpacklo_epi64(xyHigh, zwHigh), _mm256_unpackhi_epi64(xyHigh, zwHigh)};
  for (int k = 0; k < 4; ++k) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&out[k].x), _mm256_castsi256_si128(vertex[k]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&out[k + 4].x),
                     _mm256_extracti128_si256(vertex[k], 1));
  }
}

// Transform, plane test and projection (as Transform, OutsideSome and ProjectTo) of the first n
// vertices of `r`, n a multiple of 8, the projected positions into out[0..n-1].
[[gnu::target("avx2")]] void TransformAndProjectWide(WideRun& r, int32_t n, const Fixed16_16* m,
                                                     const Projection& g, RasterVertex* out) {
  const __m256i centreX = _mm256_set1_epi64x(g.centreX);
  const __m256i centreY = _mm256_set1_epi64x(g.centreY);
  const __m256i halfWidth = _mm256_set1_epi32(g.halfWidth);
  const __m256i halfHeight = _mm256_set1_epi32(g.halfHeight);
  const __m256i depthHalfRange = _mm256_set1_epi32(g.depthHalfRange);
  const __m256i depthCentre = _mm256_set1_epi32(g.depthCentre);
  for (int32_t i = 0; i < n; i += 8) {
    const __m256i even[3] = {LoadWide(r.x + i), LoadWide(r.y + i), LoadWide(r.z + i)};
    const __m256i odd[3] = {Odd(even[0]), Odd(even[1]), Odd(even[2])};
    const __m256i x = TransformRowWide(m, even, odd);
    const __m256i y = TransformRowWide(m + 4, even, odd);
    const __m256i z = TransformRowWide(m + 8, even, odd);
    const __m256i w = TransformRowWide(m + 12, even, odd);
    StoreWide(r.cx + i, x);
    StoreWide(r.cy + i, y);
    StoreWide(r.cz + i, z);
    StoreWide(r.cw + i, w);
    // Outside where w - c < 0 (c > w) or w + c < 0 (not w > ~c, as ~c = -c - 1), c = x, y, z.
    const __m256i beyondHigh =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi32(x, w), _mm256_cmpgt_epi32(y, w)),
                        _mm256_cmpgt_epi32(z, w));
    const __m256i ones = _mm256_set1_epi32(-1);
    const __m256i withinLow =
        _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(w, _mm256_xor_si256(x, ones)),
                                          _mm256_cmpgt_epi32(w, _mm256_xor_si256(y, ones))),
                         _mm256_cmpgt_epi32(w, _mm256_xor_si256(z, ones)));
    StoreWide(r.outside + i, _mm256_or_si256(beyondHigh, _mm256_xor_si256(withinLow, ones)));

    const __m256i reciprocal = ReciprocalWide(w);
    StoreProjected(out + i, ScreenWide<false>(centreX, halfWidth, MulWide(x, reciprocal)),
                   ScreenWide<true>(centreY, halfHeight, MulWide(y, reciprocal)),
                   _mm256_add_epi32(depthCentre, MulWide(MulWide(z, reciprocal), depthHalfRange)),
                   w);
  }
}

#endif  // QB_WIDE_GEOMETRY

}  // namespace

template <class V>
void GeometryProcessor::ProcessVertices(int32_t count, const int32_t* indices) {
  int32_t cacheKey[16];
  int32_t cacheSlot[16] = {};
  std::fill(cacheKey, cacheKey + 16, -1);
  BeginBatch();
  const auto* base = static_cast<const unsigned char*>(attributes[0].base);
  const int64_t stride = attributes[0].stride;
  // The stride is the caller's, so a vertex may start at any byte. ARMv4 and v5 load a rotated word
  // from an address that is not a multiple of 4 (silently), so such vertices are copied out.
  const bool aligned = (reinterpret_cast<uintptr_t>(base) | static_cast<uintptr_t>(stride)) %
                           alignof(fixgl::FixedVertex) ==
                       0;
  fixgl::FixedVertex copy;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t k = indices[i];
    const int e = k & 15;
    if (cacheKey[e] != k) {
      const int32_t slot = vertexCount;
      RasterVertex* out = AllocVertex();
      if (out == nullptr) continue;  // cannot happen: the batch flushes long before
      const unsigned char* at = base + k * stride;
      if (!aligned) std::memcpy(&copy, at, sizeof copy);
      const auto& in = aligned ? *reinterpret_cast<const fixgl::FixedVertex*>(at) : copy;
      Shade<V>(in, *out, combined, lightDirection);
      cacheKey[e] = k;
      cacheSlot[e] = slot;
    }
    if (PushIndex(cacheSlot[e]) != 0) std::fill(cacheKey, cacheKey + 16, -1);
  }
  Flush();
}

template <class V>
void GeometryProcessor::ProcessTriangleList(int32_t triangles, const int32_t* indices) {
  const auto* base = static_cast<const unsigned char*>(attributes[0].base);
  const int64_t stride = attributes[0].stride;
  // Local copies: the stores into `stage` cannot touch them, so they need not be read again.
  Fixed16_16 m[16];
  Fixed16_16 light[3];
  std::copy(combined, combined + 16, m);
  std::copy(lightDirection, lightDirection + 3, light);
  const Projection projection(*this);
  const int32_t cull = cullMode;
  enum : uint8_t { kDropped, kAsGiven, kReversed, kCut };
  uint8_t fate[kStageTriangles];

  // Transforms, tests, projects and culls triangles [first, first + run) into `stage` and `fate`.
  // Vertices that may start at any byte are copied out (see ProcessVertices).
  auto prepare = [&](auto alignedVertices, int32_t first, int32_t run) {
    const int32_t* runIndices = indices + 3 * first;
    for (int32_t t = 0; t < run; ++t) {
      const fixgl::FixedVertex* in[3];
      fixgl::FixedVertex copies[3];
      ClipPosition p[3];
      int64_t outside = 0;
      for (int j = 0; j < 3; ++j) {
        const unsigned char* at = base + runIndices[3 * t + j] * stride;
        if constexpr (decltype(alignedVertices)::value) {
          in[j] = reinterpret_cast<const fixgl::FixedVertex*>(at);
        } else {
          std::memcpy(&copies[j], at, sizeof copies[j]);
          in[j] = &copies[j];
        }
        p[j] = Transform(*in[j], m);
        outside |= OutsideSome(p[j]);
      }
      if (outside < 0) {
        // Wholly beyond one plane: every vertex the clipper could make lies beyond it as well (a
        // clamped interpolation between two such vertices stays there, roundings included), so
        // it would drop the triangle.
        const bool beyondOne = (OutcodeOf(p[0]) & OutcodeOf(p[1]) & OutcodeOf(p[2])) != 0;
        fate[t] = beyondOne ? kDropped : kCut;
        continue;
      }
      RasterVertex* v = stage + 3 * t;
      for (int j = 0; j < 3; ++j) {
        ProjectTo(projection, p[j].x, p[j].y, p[j].z, p[j].w, v[j]);
        CopyVaryings<V>(*in[j], v[j], light);
      }
      if (CounterClockwise(v[0], v[1], v[2])) {
        fate[t] = cull != 1 ? kAsGiven : kDropped;
      } else {
        fate[t] = cull != 2 ? kReversed : kDropped;
      }
    }
  };
  const bool aligned = (reinterpret_cast<uintptr_t>(base) | static_cast<uintptr_t>(stride)) %
                           alignof(fixgl::FixedVertex) ==
                       0;
#if QB_WIDE_GEOMETRY
  // As `prepare`, eight vertices at a time; a triangle that some plane touches is projected with
  // the rest, unused.
  auto prepareWide = [&](auto alignedVertices, int32_t first, int32_t run) {
    const int32_t* runIndices = indices + 3 * first;
    const int32_t vertices = 3 * run;
    const int32_t padded = (vertices + 7) & ~7;  // the last group filled up with the first vertex
    WideRun r;
    for (int32_t i = 0; i < padded; ++i) {
      const unsigned char* at = base + runIndices[i < vertices ? i : 0] * stride;
      const fixgl::FixedVertex* in;
      fixgl::FixedVertex copy;
      if constexpr (decltype(alignedVertices)::value) {
        in = reinterpret_cast<const fixgl::FixedVertex*>(at);
      } else {
        std::memcpy(&copy, at, sizeof copy);
        in = &copy;
      }
      r.x[i] = in->x;
      r.y[i] = in->y;
      r.z[i] = in->z;
      CopyVaryings<V>(*in, stage[i], light);
    }
    TransformAndProjectWide(r, padded, m, projection, stage);
    for (int32_t t = 0; t < run; ++t) {
      const int32_t i = 3 * t;
      if ((r.outside[i] | r.outside[i + 1] | r.outside[i + 2]) != 0) {
        auto code = [&](int32_t k) { return OutcodeOf({r.cx[k], r.cy[k], r.cz[k], r.cw[k]}); };
        fate[t] = (code(i) & code(i + 1) & code(i + 2)) != 0 ? kDropped : kCut;
        continue;
      }
      const RasterVertex* v = stage + i;
      if (CounterClockwise(v[0], v[1], v[2])) {
        fate[t] = cull != 1 ? kAsGiven : kDropped;
      } else {
        fate[t] = cull != 2 ? kReversed : kDropped;
      }
    }
  };
  const bool wide = !oneVertexAtATime && HasWideGeometry();
#endif
  for (int32_t first = 0; first < triangles; first += kStageTriangles) {
    const int32_t run = std::min(triangles - first, kStageTriangles);
#if QB_WIDE_GEOMETRY
    if (wide) {
      if (aligned) {
        prepareWide(std::true_type{}, first, run);
      } else {
        prepareWide(std::false_type{}, first, run);
      }
    } else
#endif
        if (aligned) {
      prepare(std::true_type{}, first, run);
    } else {
      prepare(std::false_type{}, first, run);
    }
    for (int32_t t = 0; t < run; ++t) {
      const RasterVertex* v = stage + 3 * t;
      switch (fate[t]) {
        case kAsGiven: rasterizer->DrawTriangle(v[0], v[1], v[2]); break;
        case kReversed: rasterizer->DrawTriangle(v[2], v[1], v[0]); break;
        case kCut: ProcessVertices<V>(3, indices + 3 * (first + t)); break;
        default: break;
      }
    }
  }
}

int32_t GeometryProcessor::InterpolateVertex(Fixed8_24 t, int32_t a, int32_t b) {
  const int32_t slot = vertexCount;
  RasterVertex* out = AllocVertex();
  if (out == nullptr) return -1;
  const RasterVertex& va = vertexSlots[a];
  const RasterVertex& vb = vertexSlots[b];
  out->x = fixgl::FixedInterpolate(t, va.x, vb.x);
  out->y = fixgl::FixedInterpolate(t, va.y, vb.y);
  out->z = fixgl::FixedInterpolate(t, va.z, vb.z);
  out->w = fixgl::FixedInterpolate(t, va.w, vb.w);
  const int32_t n = std::clamp(rasterizer->GetVaryingCount(), 0, 8);
  for (int32_t i = 0; i < n; ++i) {
    out->varyings[i] = fixgl::FixedInterpolate(t, va.varyings[i], vb.varyings[i]);
  }
  return slot;
}

void GeometryProcessor::ClipPoints() {
  if (vertexCount == 0) return;
  int32_t codes[kMaxSlots];
  int32_t batch = 0;
  for (int32_t s = 0; s < vertexCount; ++s) batch |= codes[s] = Outcode(vertexSlots[s]);
  if (batch == 0) return;
  for (int32_t i = 0; i < indexCount; ++i) {
    if (indexList[i] >= 0 && codes[indexList[i]] != 0) indexList[i] = -1;
  }
}

void GeometryProcessor::ClipLines() {
  if (vertexCount == 0) return;
  int32_t codes[kMaxSlots];
  int32_t batch = 0;
  for (int32_t s = 0; s < vertexCount; ++s) batch |= codes[s] = Outcode(vertexSlots[s]);
  if (batch == 0) return;
  for (int32_t k = 0; 2 * k + 1 < indexCount; ++k) {
    const int32_t a = indexList[2 * k];
    const int32_t b = indexList[2 * k + 1];
    indexList[2 * k] = -1;
    indexList[2 * k + 1] = -1;
    if (a < 0 || b < 0) continue;
    Fixed8_24 ta = 0;
    Fixed8_24 tb = 0;
    bool dropped = false;
    for (int p = 0; p < 6 && !dropped; ++p) {
      if ((batch & (1 << p)) == 0) continue;
      const int64_t da = PlaneDistance(vertexSlots[a], p);
      const int64_t db = PlaneDistance(vertexSlots[b], p);
      if (da < 0 && db < 0) {
        dropped = true;
        break;
      }
      if (da < 0) ta = std::max(ta, EdgeParameter(da, db));
      if (db < 0) tb = std::max(tb, EdgeParameter(db, da));
      if (static_cast<int64_t>(ta) + tb > 0xFFFFFF) dropped = true;
    }
    if (dropped) continue;
    int32_t first = a;
    int32_t second = b;
    if (codes[a] != 0) first = InterpolateVertex(ta, a, b);
    if (codes[b] != 0) second = InterpolateVertex(tb, b, a);
    if (first < 0 || second < 0) continue;
    indexList[2 * k] = first;
    indexList[2 * k + 1] = second;
  }
}

void GeometryProcessor::ClipTriangles() {
  if (vertexCount == 0) return;
  int32_t batch = 0;
  for (int32_t s = 0; s < vertexCount; ++s) batch |= Outcode(vertexSlots[s]);
  if (batch == 0) return;
  // A triangle cut by all six planes has at most 15 corners; vertices lying exactly on planes can
  // add copies, and a polygon that would outgrow the buffer is dropped.
  constexpr int kPolygonMax = 32;
  const int32_t n = indexCount;
  for (int32_t t = 0; 3 * t + 3 <= n; ++t) {
    int32_t bufferA[kPolygonMax];
    int32_t bufferB[kPolygonMax];
    int32_t* in = bufferA;
    int32_t* out = bufferB;
    int32_t k = 3;
    for (int j = 0; j < 3; ++j) {
      in[j] = indexList[3 * t + j];
      indexList[3 * t + j] = -1;
    }
    if (in[0] < 0 || in[1] < 0 || in[2] < 0) continue;
    bool dropped = false;
    for (int p = 0; p < 6 && !dropped; ++p) {
      if ((batch & (1 << p)) == 0) continue;
      int32_t m = 0;
      for (int32_t i = 0; i < k && !dropped; ++i) {
        const int32_t slotP = in[i];
        const int32_t slotQ = in[i + 1 < k ? i + 1 : 0];
        const int64_t dP = PlaneDistance(vertexSlots[slotP], p);
        const int64_t dQ = PlaneDistance(vertexSlots[slotQ], p);
        if (dP >= 0) {
          if (m == kPolygonMax) {
            dropped = true;
            break;
          }
          out[m++] = slotP;
        }
        if ((dP > 0 && dQ <= 0) || (dP <= 0 && dQ > 0)) {
          // From the strictly outside end, so a shared edge gives the same vertex both ways.
          const int32_t made = dQ < 0 ? InterpolateVertex(EdgeParameter(dQ, dP), slotQ, slotP)
                                      : InterpolateVertex(EdgeParameter(dP, dQ), slotP, slotQ);
          if (made < 0 || m == kPolygonMax) {
            dropped = true;
            break;
          }
          out[m++] = made;
        }
      }
      if (dropped || m < 3) {
        dropped = true;
        break;
      }
      std::swap(in, out);
      k = m;
    }
    if (dropped) continue;
    if (indexCount + 3 * (k - 3) > kMaxIndices) continue;  // no room for the fan: dropped
    indexList[3 * t] = in[0];
    indexList[3 * t + 1] = in[1];
    indexList[3 * t + 2] = in[2];
    for (int32_t j = 3; j < k; ++j) {
      indexList[indexCount++] = in[0];
      indexList[indexCount++] = in[j - 1];
      indexList[indexCount++] = in[j];
    }
  }
}

void GeometryProcessor::ProjectVertices() {
  const Projection projection(*this);
  bool done[kMaxSlots];
  std::fill_n(done, vertexCount, false);
  for (int32_t i = 0; i < indexCount; ++i) {
    const int32_t s = indexList[i];
    if (s < 0 || s >= vertexCount || done[s]) continue;
    RasterVertex& v = vertexSlots[s];
    ProjectTo(projection, v.x, v.y, v.z, v.w, v);
    done[s] = true;
  }
}


void GeometryProcessor::FlushTriangles() {
  ClipTriangles();
  ProjectVertices();
  for (int32_t t = 0; 3 * t + 3 <= indexCount; ++t) {
    if (indexList[3 * t] < 0) continue;
    const RasterVertex& a = vertexSlots[indexList[3 * t]];
    const RasterVertex& b = vertexSlots[indexList[3 * t + 1]];
    const RasterVertex& c = vertexSlots[indexList[3 * t + 2]];
    if (CounterClockwise(a, b, c)) {
      if (cullMode != kCullCounterClockwise) rasterizer->DrawTriangle(a, b, c);
    } else if (cullMode != kCullClockwise) {
      rasterizer->DrawTriangle(c, b, a);
    }
  }
  vertexCount = 0;
  indexCount = 0;
}

void GeometryProcessor::FlushLines() {
  ClipLines();
  ProjectVertices();
  for (int32_t k = 0; 2 * k + 2 <= indexCount; ++k) {
    if (indexList[2 * k] < 0) continue;
    rasterizer->DrawLine(vertexSlots[indexList[2 * k]], vertexSlots[indexList[2 * k + 1]]);
  }
  vertexCount = 0;
  indexCount = 0;
}

void GeometryProcessor::FlushPoints() {
  ClipPoints();
  ProjectVertices();
  for (int32_t i = 0; i < indexCount; ++i) {
    if (indexList[i] >= 0) rasterizer->DrawPoint(vertexSlots[indexList[i]]);
  }
  vertexCount = 0;
  indexCount = 0;
}

void GeometryProcessor::Flush() {
  switch (drawMode) {
    case 0: FlushTriangles(); break;
    case 1: FlushLines(); break;
    case 2: FlushPoints(); break;
    default: break;
  }
}

#define QB_VERTEX_TAG(Tag)                                                                    \
  template void ShadeVertex<Tag>(const fixgl::FixedVertex&, RasterVertex&, const Fixed16_16*, \
                                 const Fixed16_16*);                                          \
  template void GeometryProcessor::ProcessVertices<Tag>(int32_t, const int32_t*);             \
  template void GeometryProcessor::ProcessTriangleList<Tag>(int32_t, const int32_t*);
QB_VERTEX_TAG(Plain)
QB_VERTEX_TAG(Lit)
QB_VERTEX_TAG(Color)
QB_VERTEX_TAG(ColorLit)
QB_VERTEX_TAG(Tex)
QB_VERTEX_TAG(TexLit)
QB_VERTEX_TAG(TexColor)
QB_VERTEX_TAG(TexColorLit)
#undef QB_VERTEX_TAG

const GeometryProcessor::VertexProcessor kVertexProcessors[8] = {
    &GeometryProcessor::ProcessVertices<Plain>,    &GeometryProcessor::ProcessVertices<Lit>,
    &GeometryProcessor::ProcessVertices<Color>,    &GeometryProcessor::ProcessVertices<ColorLit>,
    &GeometryProcessor::ProcessVertices<Tex>,      &GeometryProcessor::ProcessVertices<TexLit>,
    &GeometryProcessor::ProcessVertices<TexColor>, &GeometryProcessor::ProcessVertices<TexColorLit>,
};

const GeometryProcessor::VertexProcessor kTriangleListProcessors[8] = {
    &GeometryProcessor::ProcessTriangleList<Plain>,
    &GeometryProcessor::ProcessTriangleList<Lit>,
    &GeometryProcessor::ProcessTriangleList<Color>,
    &GeometryProcessor::ProcessTriangleList<ColorLit>,
    &GeometryProcessor::ProcessTriangleList<Tex>,
    &GeometryProcessor::ProcessTriangleList<TexLit>,
    &GeometryProcessor::ProcessTriangleList<TexColor>,
    &GeometryProcessor::ProcessTriangleList<TexColorLit>,
};

}  // namespace swr
