// The GL front end's one state record, as far as the rasterizer needs it: the render target, the
// one rasterizer object, and the bound texture. The rasterizer is built bound to this record's
// target and texture, so it always draws with what is current here. The geometry stage, the
// matrices, the lighting and depth-test settings and the vertex lists sit between the rasterizer
// and the texture and come with the front end itself.
#pragma once

#include "fixgl/raster_records.h"
#include "swr/rasterizer.h"

namespace fixgl {

struct FrontEndState {
  FrontEndState()
      : target{nullptr, nullptr, 0, 0}, rasterizer(&target, nullptr), texture{nullptr, 0, 0, 0, 0} {
    rasterizer.texture = &texture;
  }
  FrontEndState(const FrontEndState&) = delete;
  FrontEndState& operator=(const FrontEndState&) = delete;

  swr::RasterTarget target;
  swr::RasterizerSubdivAffine rasterizer;
  TextureBinding texture;
};

}  // namespace fixgl
