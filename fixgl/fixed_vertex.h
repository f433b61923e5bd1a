// The front end's stored vertex: what a vertex list holds and the geometry stage reads.
#pragma once

#include "swr/fixed_units.h"

namespace fixgl {

// Eleven 16.16 values. Colour 1.0 per channel when the vertices carry none; fields of absent
// attributes are 0 and never read.
struct FixedVertex {
  Fixed16_16 x, y, z;
  Fixed16_16 nx, ny, nz;
  Fixed16_16 r, g, b;
  Fixed16_16 u, v;
};

}  // namespace fixgl
