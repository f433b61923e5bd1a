// The GL front end's one state record: the render target, the one rasterizer object, the depth-test
// and lighting flags and the bound texture. The rasterizer is built bound to this record's target
// and texture, so it always draws with what is current here.
#pragma once

#include <cstdint>

#include "swr/raster_records.h"
#include "swr/rasterizer.h"

namespace fixgl {

struct FrontEndState {
  FrontEndState();
  FrontEndState(const FrontEndState&) = delete;
  FrontEndState& operator=(const FrontEndState&) = delete;

  swr::RasterTarget target;
  swr::RasterizerSubdivAffine rasterizer;
  int32_t lightingEnabled = 0;
  int32_t depthTestEnabled = 0;
  int32_t currentList = -1;
  TextureBinding texture;
};

// The one instance, built on first use.
FrontEndState& State();

}  // namespace fixgl
