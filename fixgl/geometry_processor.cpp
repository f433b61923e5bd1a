#include "fixgl/geometry_processor.h"

#include <algorithm>
#include <cstring>

#include "fixgl/fixed_math.h"
#include "swr/wide_int.h"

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
    case 0:
      return w - v.x;
    case 1:
      return w + v.x;
    case 2:
      return w - v.y;
    case 3:
      return w + v.y;
    case 4:
      return w - v.z;
    default:
      return w + v.z;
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
bool CounterClockwise(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c) {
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

template <class V>
void ShadeVertex(const fixgl::FixedVertex& in, RasterVertex& out, const Fixed16_16* m,
                 const Fixed16_16* light) {
  int32_t* position[4] = {&out.x, &out.y, &out.z, &out.w};
  for (int r = 0; r < 4; ++r) {
    const Fixed16_16* row = m + 4 * r;
    *position[r] = FixedSum(FixedProduct(row[0], in.x) + FixedProduct(row[1], in.y) +
                            FixedProduct(row[2], in.z) + FixedProduct(row[3], 0x10000));
  }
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
      ShadeVertex<V>(in, *out, combined, lightDirection);
      cacheKey[e] = k;
      cacheSlot[e] = slot;
    }
    if (PushIndex(cacheSlot[e]) != 0) std::fill(cacheKey, cacheKey + 16, -1);
  }
  Flush();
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
  bool done[kMaxSlots];
  std::fill_n(done, vertexCount, false);
  for (int32_t i = 0; i < indexCount; ++i) {
    const int32_t s = indexList[i];
    if (s < 0 || s >= vertexCount || done[s]) continue;
    RasterVertex& v = vertexSlots[s];
    const Fixed16_16 r = fixgl::FixedReciprocal(v.w);
    const int64_t xn = FixedMul(v.x, r);
    const int64_t yn = FixedMul(v.y, r);
    const Fixed16_16 zn = FixedMul(v.z, r);
    v.x = Wrap32((viewportCentreX + viewportHalfWidth * xn) >> 12);
    v.y = Wrap32((viewportCentreY + viewportHalfHeight * -yn) >> 12);
    v.z = static_cast<int32_t>(static_cast<uint32_t>(depthCentre) +
                               static_cast<uint32_t>(FixedMul(zn, depthHalfRange)));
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
      if (cullMode != 1) rasterizer->DrawTriangle(a, b, c);
    } else if (cullMode != 2) {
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
    case 0:
      FlushTriangles();
      break;
    case 1:
      FlushLines();
      break;
    case 2:
      FlushPoints();
      break;
    default:
      break;
  }
}

#define QB_VERTEX_TAG(Tag)                                                                    \
  template void ShadeVertex<Tag>(const fixgl::FixedVertex&, RasterVertex&, const Fixed16_16*, \
                                 const Fixed16_16*);                                          \
  template void GeometryProcessor::ProcessVertices<Tag>(int32_t, const int32_t*);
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

}  // namespace swr
