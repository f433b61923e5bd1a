// The GL front end's one state record. It holds the rasterizer and, built with a pointer to it,
// the geometry stage; the rasterizer is bound to this record's target and texture and the
// geometry stage to its combined matrix and light direction, so both always work with what is
// current here.
//
// Matrices are 16 Fixed16_16 values row by row (entry 4r + c) acting on column vectors. All of
// them are zero until someone loads the identity or a projection.
#pragma once

#include <cstdint>

#include "fixgl/geometry_processor.h"
#include "fixgl/vertex_list.h"
#include "runtime/grow_vector.h"
#include "swr/raster_records.h"
#include "swr/rasterizer.h"

namespace fixgl {

inline constexpr int32_t kModelViewDepth = 16;

// The vertex lists, numbered from 0, kept in blocks of kListBlock lists: the table grows a block
// at a time, so it never holds much more room than its lists, and never holds an old and a new
// copy of them at once, as one array doubling its storage would (a load may make 65,536 lists).
class ListTable {
 public:
  static constexpr int32_t kListBlock = 256;

  constexpr ListTable() = default;
  // The blocks are the table's own: a program that never released its statics frees them here.
  ~ListTable() { Free(); }
  ListTable(const ListTable&) = delete;
  ListTable& operator=(const ListTable&) = delete;

  int32_t Count() const { return count; }
  // List n, for 0 <= n < Count().
  VertexList& operator[](int32_t n) { return blocks.items[n / kListBlock][n % kListBlock]; }
  // Appends one empty list.
  void Append();
  // Frees every list (last first) and the table.
  void Free();

 private:
  GrowVector<VertexList*> blocks{16, 16};
  int32_t count = 0;
};

struct FrontEndState {
  constexpr FrontEndState()
      : target{nullptr, nullptr, 0, 0},
        rasterizer(&target, nullptr),
        geometry(&rasterizer),
        texture{nullptr, 0, 0, 0, 0} {
    rasterizer.texture = &texture;
    geometry.combined = combined;
    geometry.lightDirection = lightDirection;
  }
  FrontEndState(const FrontEndState&) = delete;
  FrontEndState& operator=(const FrontEndState&) = delete;

  swr::RasterTarget target;
  swr::RasterizerSubdivAffine rasterizer;
  swr::GeometryProcessor geometry;
  Fixed16_16 projection[16] = {};
  Fixed16_16 modelViewStack[kModelViewDepth][16] = {};
  Fixed16_16 combined[16] = {};
  Fixed16_16 lightDirection[3] = {};
  int32_t lightingEnabled = 0;
  int32_t depthTestEnabled = 0;
  uint64_t depthWrites = 0;  // see DepthWriteCount
  int32_t modelViewIndex = 0;
  int32_t currentList = -1;
  ListTable lists;
  TextureBinding texture;
};

// The one instance. It is constant-initialised, so it is there before any code runs and no use of
// it waits on a first-use guard (a library call at every use on ARMv5 and older).
FrontEndState& State();

// Frees every list (last first) and the table.
void FreeLists(FrontEndState& state);

}  // namespace fixgl
