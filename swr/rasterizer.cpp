/*
 * Holds the rasterizer's non-template members: storing the clip rectangle, cutting it to the
 * render target for the drawers, and passing each primitive through the member-function pointers
 * that SetShader or InstallShader copy from kShaderTable. The draw calls do nothing until a
 * variant is installed, since every drawer pointer starts null.
 */
#include "swr/rasterizer.h"

#include <algorithm>

namespace swr {

namespace {

// Adds in 64 bits so the sum cannot overflow, then clamps it into 0..INT32_MAX. For example, start
// -10 and size 4 give 0, and start 2147483000 with size 1000 gives INT32_MAX.
int32_t ClampedEnd(int32_t start, int32_t size) {
  const int64_t end = static_cast<int64_t>(start) + size;
  return static_cast<int32_t>(std::clamp<int64_t>(end, 0, INT32_MAX));
}

}  // namespace

IRasterizer::~IRasterizer() = default;

RasterizerTemplateShaderBase::~RasterizerTemplateShaderBase() = default;

int32_t RasterizerTemplateShaderBase::GetVaryingCount() { return varyingCount; }

void RasterizerTemplateShaderBase::SetClipRect(int32_t x, int32_t y, int32_t w, int32_t h) {
  // An origin left of or above 0 is moved to 0. If the end also falls at or before 0, the minimum
  // is not below the maximum, and the drawers treat the box as empty.
  clipMinX = std::max(x, 0);
  clipMinY = std::max(y, 0);
  clipMaxX = ClampedEnd(x, w);
  clipMaxY = ClampedEnd(y, h);
}

void RasterizerTemplateShaderBase::DrawLine(const RasterVertex& a, const RasterVertex& b) {
  if (lineDrawer != nullptr) (this->*lineDrawer)(a, b);
}

void RasterizerTemplateShaderBase::DrawPoint(const RasterVertex& a) {
  if (pointDrawer != nullptr) (this->*pointDrawer)(a);
}

RasterizerTemplateShaderBase::ClipBox RasterizerTemplateShaderBase::EffectiveClip() const {
  // The clip rectangle comes from viewports and clip windows that may reach past the screen; the
  // buffers end at pitch x height.
  if (target->colorBuffer == nullptr || target->pitch <= 0 || target->height <= 0) {
    return {0, 0, 0, 0};
  }
  // The clip fields are public, so the minima are cut to 0 here as well as in SetClipRect.
  return {std::max(clipMinX, 0), std::max(clipMinY, 0), std::min(clipMaxX, target->pitch),
          std::min(clipMaxY, target->height)};
}

RasterizerSubdivAffine::~RasterizerSubdivAffine() = default;

void RasterizerSubdivAffine::DrawTriangle(const RasterVertex& a, const RasterVertex& b,
                                          const RasterVertex& c) {
  if (triangleDrawer != nullptr) (this->*triangleDrawer)(a, b, c);
}

void InstallShader(RasterizerSubdivAffine& rasterizer, ShaderVariant key) {
  // Masking with 15 keeps any key inside the sixteen entries; key 17, for example, installs
  // variant 1.
  const ShaderEntry& entry = kShaderTable[key & 15];
  rasterizer.triangleDrawer = entry.triangleDrawer;
  rasterizer.lineDrawer = entry.lineDrawer;
  rasterizer.pointDrawer = entry.pointDrawer;
  rasterizer.varyingCount = entry.varyingCount;
}

}  // namespace swr
