// A stand-in for the rasterizer that records what the geometry stage hands it: the kind of each
// primitive, its vertices as passed, and, when the vertices live in a geometry processor's batch,
// their slot numbers.
#pragma once

#include <cstdint>
#include <vector>

#include "fixgl/geometry_processor.h"
#include "swr/raster_records.h"
#include "swr/rasterizer.h"

namespace fixgl_test {

struct Primitive {
  char kind;  // 'T', 'L' or 'P'
  std::vector<swr::RasterVertex> vertices;
  std::vector<int32_t> slots;  // -1 where the vertex is not a batch slot
};

class RecordingRasterizer : public swr::IRasterizer {
 public:
  int32_t GetVaryingCount() override { return varyingCount; }
  void SetClipRect(int32_t, int32_t, int32_t, int32_t) override {}
  void DrawTriangle(const swr::RasterVertex& a, const swr::RasterVertex& b,
                    const swr::RasterVertex& c) override {
    Record('T', {&a, &b, &c});
  }
  void DrawLine(const swr::RasterVertex& a, const swr::RasterVertex& b) override {
    Record('L', {&a, &b});
  }
  void DrawPoint(const swr::RasterVertex& a) override { Record('P', {&a}); }

  int32_t varyingCount = 0;
  const swr::GeometryProcessor* batchOwner = nullptr;
  std::vector<Primitive> drawn;

 private:
  void Record(char kind, std::initializer_list<const swr::RasterVertex*> vertices) {
    Primitive p{kind, {}, {}};
    for (const swr::RasterVertex* v : vertices) {
      p.vertices.push_back(*v);
      int32_t slot = -1;
      if (batchOwner != nullptr && v >= batchOwner->vertexSlots &&
          v < batchOwner->vertexSlots + swr::GeometryProcessor::kMaxSlots) {
        slot = static_cast<int32_t>(v - batchOwner->vertexSlots);
      }
      p.slots.push_back(slot);
    }
    drawn.push_back(std::move(p));
  }
};

}  // namespace fixgl_test
