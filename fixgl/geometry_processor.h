// The geometry stage between the GL front end and the rasterizer.
//
// A vertex processor (one per vertex-shader tag: Plain, Lit, Color, ColorLit, Tex, TexLit,
// TexColor, TexColorLit) reads FixedVertex records through attribute source 0, transforms each
// through the front end's combined matrix into clip space, copies the varyings the tag needs and
// collects the results in a fixed batch: vertexSlots with vertexCount, and indexList (three slots
// per triangle, two per line, one per point) with indexCount. A flush clips the batch against
// -w <= x, y, z <= w (new vertices appended as slots, dropped primitives marked -1, extra fan
// triangles appended to the index list), projects each used slot once to 28.4 screen positions and
// window depth, culls triangles by screen orientation and hands the rest, counter-clockwise on the
// screen, to the rasterizer one by one in index order. Every draw call ends with a flush, so the
// batch is empty between draws. The object owns no heap memory.
#pragma once

#include <cstdint>

#include "fixgl/fixed_vertex.h"
#include "swr/fixed_units.h"
#include "swr/raster_records.h"
#include "swr/rasterizer.h"
#include "swr/shader_variant.h"

namespace swr {

class GeometryProcessor {
 public:
  static constexpr int32_t kMaxSlots = 480;
  static constexpr int32_t kMaxIndices = 480;
  // A batch is flushed once it holds more indices than these, by draw mode.
  static constexpr int32_t kTriangleFlushAbove = 95;
  static constexpr int32_t kLineFlushAbove = 63;
  static constexpr int32_t kPointFlushAbove = 31;

  using VertexProcessor = void (GeometryProcessor::*)(int32_t count, const int32_t* indices);
  struct Attribute {
    int32_t stride;
    const void* base;
  };

  // Cull mode 2, depth range centre and half range 0x1FFFFFFF, no vertex processor, empty batch.
  constexpr explicit GeometryProcessor(IRasterizer* rasterizer)
      : rasterizer(rasterizer), combined(kZeros), lightDirection(kZeros) {}
  GeometryProcessor(const GeometryProcessor&) = delete;
  GeometryProcessor& operator=(const GeometryProcessor&) = delete;

  void SetAttribute(int32_t n, int32_t stride, const void* base);
  template <class V>
  void SetVertexShader() {
    vertexProcessor = &GeometryProcessor::ProcessVertices<V>;
  }
  // The next free slot, or null when all kMaxSlots are taken.
  RasterVertex* AllocVertex();
  // Whole pixels; halves truncated toward zero. Never overflows: the centre is held in 64 bits.
  void SetViewport(int32_t x, int32_t y, int32_t w, int32_t h);
  // Raw window-depth units.
  void SetDepthRange(int32_t nearDepth, int32_t farDepth);
  // 0 culls nothing; 1 drops triangles counter-clockwise on the screen; 2 those clockwise or
  // without area.
  void SetCullMode(int32_t mode);

  // Set the draw mode (0, 1, 2), then run the installed vertex processor, if any.
  void DrawTriangles(int32_t count, const int32_t* indices);
  void DrawLines(int32_t count, const int32_t* indices);
  void DrawPoints(int32_t count, const int32_t* indices);

  void BeginBatch() {}
  // Appends a slot index; flushes when the batch is full for the draw mode. Returns 1 when it
  // flushed (the batch is then empty), else 0.
  int32_t PushIndex(int32_t slot);

  // Vertex processor of tag V (a variant without the depth bit): 16-entry direct-mapped cache by
  // index, shading on a miss, a final flush.
  template <class V>
  void ProcessVertices(int32_t count, const int32_t* indices);

  // Fills slot vertexCount with a + t (b - a) over x, y, z, w and the rasterizer's varyings.
  // Returns the new slot, or -1 when the slots are used up.
  int32_t InterpolateVertex(Fixed8_24 t, int32_t a, int32_t b);
  void ClipPoints();
  void ClipLines();
  void ClipTriangles();
  void ProjectVertices();
  void FlushTriangles();
  void FlushLines();
  void FlushPoints();
  void Flush();

  Attribute attributes[8] = {};
  VertexProcessor vertexProcessor = nullptr;
  int32_t drawMode = 0;
  RasterVertex vertexSlots[kMaxSlots] = {};
  int32_t vertexCount = 0;
  int32_t indexList[kMaxIndices] = {};
  int32_t indexCount = 0;
  // 16.16 pixels, 64 bits wide so that clip windows of any size keep their centre.
  int64_t viewportCentreX = 0;
  int64_t viewportCentreY = 0;
  int32_t viewportHalfWidth = 0;
  int32_t viewportHalfHeight = 0;
  int32_t depthHalfRange = 0x1FFFFFFF;
  int32_t depthCentre = 0x1FFFFFFF;
  int32_t cullMode = 2;
  IRasterizer* rasterizer;
  // What the vertex shaders read: the front end's combined matrix (16 entries, row-major, acting
  // on column vectors) and light direction (x, y, z). Zero until the owner points them elsewhere.
  const Fixed16_16* combined;
  const Fixed16_16* lightDirection;

 private:
  static constexpr Fixed16_16 kZeros[16] = {};
};

// The vertex processors of the eight tags, indexed by the key without its depth bit (key >> 1).
extern const GeometryProcessor::VertexProcessor kVertexProcessors[8];

// The vertex shader of tag V: clip position through `combined`, varyings u, v, r, g, b, intensity
// packed from index 0 as V has them; intensity = (0.5 + 0.5 N.L) * 31, unclamped.
template <class V>
void ShadeVertex(const fixgl::FixedVertex& in, RasterVertex& out, const Fixed16_16* combined,
                 const Fixed16_16* lightDirection);

}  // namespace swr
