// The pictures the 2D benchmarks draw, made in code.
#pragma once

#include <cstdint>

#include "graphics2d/picture_files.h"

namespace bench_pictures {

// A w x h picture of varied colours; when `keyed`, transparent (alpha 0) where (x + y) % 10 < 3:
// about 30 %.
inline void MakePicture(RgbaImage& image, int w, int h, bool keyed = false) {
  image.SetUp(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = image.data + (y * w + x) * 4;
      p[0] = static_cast<uint8_t>(x * 8);
      p[1] = static_cast<uint8_t>(y * 8);
      p[2] = static_cast<uint8_t>(x * y);
      p[3] = keyed && (x + y) % 10 < 3 ? 0 : 255;
    }
}

}  // namespace bench_pictures
