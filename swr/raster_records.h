// Records the GL front end hands to the rasterizer: the projected vertex, the render target and the
// bound texture. The front end fills them and the rasterizer only reads them; they sit here, with
// no link dependency, so that the front end builds on the rasterizer and never the other way.
#pragma once

#include <cstdint>

#include "swr/fixed_units.h"

namespace swr {

// The geometry stage's vertex. Before projection x, y, z, w are clip-space 16.16; after it x and y
// are 28.4 screen positions (rows grow downward), z is the window depth (the drawers read it
// unsigned: z >> 16 is the 16-bit depth) and w is left as it was. The varyings hold the installed
// variant's values from index 0 in the order u, v, red, green, blue, intensity, each only where the
// variant has the feature.
struct RasterVertex {
  Fixed28_4 x;
  Fixed28_4 y;
  int32_t z;
  Fixed16_16 w;
  Fixed16_16 varyings[8];
};

// Where the drawers write: pixel (x, y) is element y * pitch + x of both buffers. The depth buffer
// holds 16-bit depths, larger farther; the colour buffer RGB565 words. `height` is the number of
// rows both buffers hold: the drawers never write outside pitch x height, whatever the clip
// rectangle says.
struct RasterTarget {
  uint16_t* depthBuffer;
  uint16_t* colorBuffer;
  int32_t pitch;
  int32_t height;
};

}  // namespace swr

// The front end's one current texture: `height` rows of `width` RGB565 texels, the first stored
// row first; `pixels` null means no texture. Texels equal to `colorKey` are not drawn while
// `keyEnabled` is non-zero. The front end keeps pointers to memory the 2D device owns.
struct TextureBinding {
  const uint16_t* pixels;
  uint16_t colorKey;
  uint8_t keyEnabled;
  int32_t width;
  int32_t height;
};
