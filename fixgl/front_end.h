// The fixed-point GL front end: a small OpenGL-like interface in integer arithmetic over the
// software rasterizer. The 2D device resets it when the screen opens, hands it each new back buffer
// and draws its polygons and tiles through it; the 3D device adds a perspective camera, the depth
// test and vertex lists.
//
// All state lives in the one FrontEndState record (front_end_state.h). The front end borrows the
// colour buffer, the depth buffer and the texels: their owners keep them alive while bound. No
// call reports an error.
#pragma once

#include <cstdint>

namespace fixgl {

// Prepares a new screen: the target becomes (colour, depth, pitch) with `height` rows, the colour
// key 0xF810 is on, every vertex list is freed and none is open, the depth test is off and
// triangles take the affine path from now on. Texture, matrices, viewport, clip rectangle and cull
// mode stay. The clip rectangle never reaches past pitch x height.
void Reset(uint16_t* colorBuffer, uint16_t* depthBuffer, int32_t pitch, int32_t height);

// The next draws write these buffers; pitch and height stay.
void SetDrawBuffers(uint16_t* colorBuffer, uint16_t* depthBuffer);

// Depth test on for any non-zero flag.
void SetDepthTest(int32_t flag);

// Null pixels (with 0, 0) unbinds: textured lists then draw untextured. The colour key stays.
void BindTexture(const uint16_t* pixels, int32_t width, int32_t height);

// While enabled, texels equal to the key are not drawn.
void SetColorKey(uint16_t key, uint8_t enabled);

}  // namespace fixgl
