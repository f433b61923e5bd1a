// What the 2D device asks of the GL front end: the 2D set-up of a clip window, the texture, and the
// draw of its fans.
#pragma once

#include <cstdint>

// Culling of clockwise triangles, identity model-view, no depth test, the viewport (x, y, w, h)
// and a pixel projection with y downward: GL coordinates become pixels relative to (x, y).
void GlSetUp2D(int32_t x, int32_t y, int32_t w, int32_t h);
// Pixels null: no texture (the key stays as it was).
void GlBindTexture(const uint16_t* pixels, int32_t width, int32_t height);
void GlSetColorKey(uint16_t key, uint8_t enabled);
// A triangle fan of interleaved floats: x, y, u, v and, with colour, r, g, b and a skipped slot.
void GlDrawFan(const float* data, int32_t count, bool textured, bool coloured);
