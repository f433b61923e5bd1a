// Vertex lists: what the front end draws. A list is an array of FixedVertex, three vertex indices
// per triangle in drawing order, and flags saying which attributes the vertices carry. Lists are
// owned by the front end's table (front_end_state.h), numbered from 0, and freed only by
// fixgl::Reset and at exit.
#pragma once

#include <cstdint>

#include "fixgl/fixed_vertex.h"
#include "runtime/grow_vector.h"

namespace fixgl {

struct VertexList {
  GrowVector<FixedVertex> vertices{128, 512};
  GrowVector<int32_t> indices{128, 512};
  int32_t hasTexture = 0;
  int32_t hasColor = 0;
  int32_t hasNormal = 0;

  // Draws the list with the current state: chooses the shader variant (texture when the list has
  // texture coordinates and a texture is bound, colour, lighting, depth test), installs it in the
  // rasterizer and the geometry stage, forms projection x model view and hands the triangles to
  // the geometry stage, which draws them one at a time, in index order. A trailing incomplete
  // triple is ignored.
  void Draw() const;
};

}  // namespace fixgl
