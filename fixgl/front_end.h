// The fixed-point GL front end: a small OpenGL-like interface in integer arithmetic over the
// software rasterizer. The 2D device resets it when the screen opens, hands it each new back
// buffer, sets a viewport and an orthographic projection for every clip window and draws its
// polygons and tiles with DrawArrays; the 3D device adds a perspective camera, the depth test,
// model matrices and recorded vertex lists.
//
// All state lives in the one FrontEndState record (front_end_state.h). The front end borrows the
// colour buffer, the depth buffer and the texels (their owners keep them alive while bound) and
// owns its vertex lists. Floats enter only here: times 65536 and truncated, saturating at the
// 32-bit limits, NaN giving 0. No call reports an error; out-of-range list numbers are skipped.
#pragma once

#include <cstdint>

namespace fixgl {

// Start-up: builds the state (rasterizer, geometry stage) and registers ReleaseStatics at exit.
void InitStatics();
// Frees every vertex list and the table.
void ReleaseStatics();

// --- State and render target ---

// Prepares a new screen: the target becomes (colour, depth, pitch) with `height` rows, the colour
// key 0xF810 is on, every vertex list is freed and none is open, the depth test is off and
// triangles take the affine path from now on. Texture, matrices, viewport, clip rectangle and cull
// mode stay.
void Reset(uint16_t* colorBuffer, uint16_t* depthBuffer, int32_t pitch, int32_t height);
// The next draws write these buffers; pitch and height stay.
void SetDrawBuffers(uint16_t* colorBuffer, uint16_t* depthBuffer);
// Normalised -1..1 maps to x..x+w, and +1..-1 to y..y+h (rows grow downward); drawing is clipped
// to the rectangle, cut to the render target.
void Viewport(int32_t x, int32_t y, int32_t w, int32_t h);
// Depth test on for any non-zero flag.
void SetDepthTest(int32_t flag);
// 0x404 drops triangles clockwise on the screen and those without area, 0x405 those
// counter-clockwise; any other value culls nothing.
void CullFace(int32_t face);
// Null pixels (with 0, 0) unbinds: textured lists then draw untextured. The colour key stays.
void BindTexture(const uint16_t* pixels, int32_t width, int32_t height);
// While enabled, texels equal to the key are not drawn.
void SetColorKey(uint16_t key, uint8_t enabled);

// --- Matrices: a stack of 16 model-view matrices and one projection ---

void LoadIdentity();
// Copies the current entry to the next and makes it current; with the stack full nothing changes.
void PushMatrix();
// Back to the previous entry; at the bottom nothing changes.
void PopMatrix();
// current = current x m, m 16 floats column by column (row r, column c at m[4c + r]).
void MultMatrix(const float m[16]);
// Replaces the current entry with a camera at eye looking at centre.
void LookAt(float eyeX, float eyeY, float eyeZ, float centreX, float centreY, float centreZ,
            float upX, float upY, float upZ);
// Each replaces the projection. Bounds that meet (zero width, height or depth) keep the previous
// projection.
void Ortho(int32_t left, int32_t right, int32_t bottom, int32_t top, float nearPlane,
           float farPlane);
void Frustum(float left, float right, float bottom, float top, float nearPlane, float farPlane);
// fovy: full vertical field of view in degrees. A zero depth range, sine or aspect gives the
// identity.
void Perspective(float fovy, float aspect, float nearPlane, float farPlane);

// --- Vertex lists and drawing ---

// Appends n empty lists; returns the number of the first.
int32_t GenLists(int32_t n);
// Empties list n and records into it.
void BeginList(int32_t n);
void EndList();
// Draws lists first .. first + count - 1 in order.
void CallLists(int32_t first, int32_t count);
// count vertices of interleaved floats: x, y; z [hasZ]; nx, ny [hasNormal]; nz [hasNormal and
// hasZ]; u, v (always present, read when hasTexture); r, g, b, a [hasColor or colorSlots; read
// when hasColor, a never]. Without colour the vertices are white. Mode 4 draws separate
// triangles, 5 a strip, 6 a fan; any other mode nothing. Drawn at once when no list is open,
// otherwise they replace the open list's contents. The data is copied.
void DrawArrays(int32_t mode, int32_t count, const float* data, int32_t hasZ, int32_t hasNormal,
                int32_t hasTexture, int32_t hasColor, int32_t colorSlots);
// Frees DrawArrays' own list; run at exit.
void FreeImmediateArrays();

// --- For the depth buffer's owner ---

// A count that moves at every Reset and at every draw with the depth test on: while it stands
// still, nothing the front end does can have written a depth buffer, so one that was filled stays
// filled.
uint64_t DepthWriteCount();

}  // namespace fixgl
