// The software triangle rasterizer: one object that draws points, lines and triangles into the
// render target with the installed fragment-shader variant.
//
// The object holds the clip rectangle, the row-skip test, the installed variant's drawers (pointers
// to member functions, one indirect call per primitive) with its varying count, and the choice
// between perspective-correct spans and the affine row loop. It holds no buffer: it reads the
// render target and the bound texture through the two pointers it was built with, as they stand at
// each draw. Every drawer also keeps its writes inside the target's pitch x height, whatever the
// clip rectangle says.
#pragma once

#include <cstdint>

#include "swr/raster_records.h"
#include "swr/shader_variant.h"

namespace swr {

class IRasterizer {
 public:
  virtual ~IRasterizer();
  virtual int32_t GetVaryingCount() = 0;
  virtual void SetClipRect(int32_t x, int32_t y, int32_t w, int32_t h) = 0;
  virtual void DrawTriangle(const RasterVertex& a, const RasterVertex& b,
                            const RasterVertex& c) = 0;
  virtual void DrawLine(const RasterVertex& a, const RasterVertex& b) = 0;
  virtual void DrawPoint(const RasterVertex& a) = 0;
};

class RasterizerTemplateShaderBase : public IRasterizer {
 public:
  using LineDrawer = void (RasterizerTemplateShaderBase::*)(const RasterVertex&,
                                                            const RasterVertex&);
  using PointDrawer = void (RasterizerTemplateShaderBase::*)(const RasterVertex&);

  constexpr RasterizerTemplateShaderBase(RasterTarget* target, const TextureBinding* texture)
      : target(target), texture(texture) {}
  ~RasterizerTemplateShaderBase() override;

  int32_t GetVaryingCount() override;
  // Maxima exclusive; x + w and y + h are formed without overflow.
  void SetClipRect(int32_t x, int32_t y, int32_t w, int32_t h) override;
  void DrawLine(const RasterVertex& a, const RasterVertex& b) override;
  void DrawPoint(const RasterVertex& a) override;

  // Stores V's line and point drawers and varying count; the triangle drawer stays.
  template <class V>
  void SetShader();

  template <class V>
  void RasterizeLine(const RasterVertex& a, const RasterVertex& b);
  template <class V>
  void RasterizePoint(const RasterVertex& a);

  int32_t clipMinX = 0;
  int32_t clipMinY = 0;
  int32_t clipMaxX = 0;
  int32_t clipMaxY = 0;
  // Row y is drawn only when ((y + rowSkipOffset) & rowSkipMask) == 0.
  int32_t rowSkipOffset = 0;
  int32_t rowSkipMask = 0;
  int32_t varyingCount = 0;
  LineDrawer lineDrawer = nullptr;
  PointDrawer pointDrawer = nullptr;

  RasterTarget* target;
  const TextureBinding* texture;

 protected:
  // The clip rectangle as the drawers use it: the stored one cut to the render target. Empty when
  // the target has no colour buffer.
  struct ClipBox {
    int32_t minX, minY, maxX, maxY;
  };
  ClipBox EffectiveClip() const;
  bool RowPasses(int32_t y) const {
    return ((static_cast<uint32_t>(y) + static_cast<uint32_t>(rowSkipOffset)) &
            static_cast<uint32_t>(rowSkipMask)) == 0;
  }
  // Whether the buffers and texture that variant V reads are there at all.
  template <class V>
  bool VariantInputsPresent() const {
    if constexpr (V::depth) {
      if (target->depthBuffer == nullptr) return false;
    }
    if constexpr (V::tex) {
      if (texture->pixels == nullptr || texture->width < 1 || texture->height < 1) return false;
    }
    return true;
  }
};

class RasterizerSubdivAffine : public RasterizerTemplateShaderBase {
 public:
  using TriangleDrawer = void (RasterizerSubdivAffine::*)(const RasterVertex&, const RasterVertex&,
                                                          const RasterVertex&);

  // Clip rectangle empty, no row skipped, no drawer, perspective correction on, threshold 0.
  constexpr RasterizerSubdivAffine(RasterTarget* target, const TextureBinding* texture)
      : RasterizerTemplateShaderBase(target, texture) {}
  ~RasterizerSubdivAffine() override;

  void DrawTriangle(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c) override;

  // Stores all three of V's drawers and its varying count.
  template <class V>
  void SetShader();

  // The vertices must wind so that the doubled area is positive; the other winding draws nothing.
  template <class V>
  void RasterizeTriangle(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c);

  TriangleDrawer triangleDrawer = nullptr;
  // Non-zero: triangles whose doubled area reaches subdivAreaThreshold (28.4 units squared) fill
  // their rows through the perspective-correct spans.
  uint8_t perspectiveCorrect = 1;
  int32_t subdivAreaThreshold = 0;

 private:
  // The rows of an accepted triangle; order holds the indices (into a, b, c) of the top, middle
  // and bottom vertex.
  template <class V, bool Perspective>
  void DrawTriangleRows(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c,
                        int32_t area2, const int order[3], bool middleIsLeft, const ClipBox& clip);
};

// A triangle's gradients: the change of each slot per pixel step in x (dx) and per row (dy).
// Slots: 0 = 1/w (perspective path only), 1 = z, 2.. = the varyings (times 1/w on the
// perspective path). A variant computes only the slots it carries.
struct TriangleGradients {
  int32_t dx[10];
  int32_t dy[10];
  // When set, each interpolated colour channel is kept at or below its largest vertex value, so
  // that interpolation alone never carries into the next colour field.
  bool colorBounded;
  int32_t colorMax[3];
  // The least 1/w of the three vertices (perspective path): no point of the triangle lies deeper.
  int32_t invWMin;
};

// One edge walked row by row with an exact remainder: x is the first column at or right of the
// edge on row y; xError counts sixteenths of xDenominator (16 times the edge height in 28.4).
// values are the slots at pixel (x, y), in the slot order of TriangleGradients.
struct TriangleEdge {
  int32_t x;
  int32_t xStep;
  int32_t xNumerator;
  int32_t xDenominator;
  int32_t xError;
  int32_t y;
  int32_t height;
  int32_t values[10];
  int32_t valueSteps[10];
  const TriangleGradients* gradients;
};

// Fills row left.y from max(left.x, clipMinX) up to min(right.x, clipMaxX) - 1 with
// perspective-correct values, dividing by the interpolated 1/w every 16 pixels. left carries the
// perspective-path slots; of right only x is read. The row's last run ends on its last pixel's
// value when 1/w one column further lies below the gradients' invWMin. The caller has checked the
// row against the clip rectangle, the target and the row-skip test.
template <class V>
void RasterizeSpan(const TriangleEdge& left, const TriangleEdge& right, int32_t clipMinX,
                   int32_t clipMaxX, const RasterTarget& target, const TextureBinding& texture);

// The drawers and varying count of one variant: what installing it stores.
struct ShaderEntry {
  RasterizerSubdivAffine::TriangleDrawer triangleDrawer;
  RasterizerTemplateShaderBase::LineDrawer lineDrawer;
  RasterizerTemplateShaderBase::PointDrawer pointDrawer;
  int32_t varyingCount;
};

// Indexed by ShaderVariant key.
extern const ShaderEntry kShaderTable[kShaderVariantCount];

// Installs the variant of the given key (0 to 15), as SetShader<V> of that variant does; the GL
// front end's list draw chooses the key at run time.
void InstallShader(RasterizerSubdivAffine& rasterizer, ShaderVariant key);

template <class V>
void RasterizerTemplateShaderBase::SetShader() {
  const ShaderEntry& entry = kShaderTable[V::key];
  lineDrawer = entry.lineDrawer;
  pointDrawer = entry.pointDrawer;
  varyingCount = entry.varyingCount;
}

template <class V>
void RasterizerSubdivAffine::SetShader() {
  triangleDrawer = kShaderTable[V::key].triangleDrawer;
  RasterizerTemplateShaderBase::SetShader<V>();
}

}  // namespace swr
