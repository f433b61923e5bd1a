/*
 * Forwards the 2D device's GL needs to the fixgl front end; the set-up chains five state calls and
 * the fan draw turns its two flags into 0 or 1.
 */
#include "graphics2d/gl_bridge.h"

#include "fixgl/front_end.h"
#include "graphics2d/colour565.h"

// A new screen's key in the front end is the 2D side's default transparent colour.
static_assert(fixgl::kResetColorKey == kDefaultKey565);

void GlSetUp2D(int32_t x, int32_t y, int32_t w, int32_t h) {
  fixgl::CullFace(fixgl::kFaceFront);
  fixgl::LoadIdentity();
  fixgl::SetDepthTest(0);
  fixgl::Viewport(x, y, w, h);
  // Top edge 0 and bottom h, so y grows downward from the window's corner.
  fixgl::Ortho(0, w, h, 0, -1.0f, 1.0f);
}

void GlBindTexture(const uint16_t* pixels, int32_t width, int32_t height) {
  fixgl::BindTexture(pixels, width, height);
}

void GlSetColorKey(uint16_t key, uint8_t enabled) { fixgl::SetColorKey(key, enabled); }

void GlDrawFan(const float* data, int32_t count, bool textured, bool coloured) {
  fixgl::DrawArrays(6, count, data, 0, 0, textured ? 1 : 0, coloured ? 1 : 0, coloured ? 1 : 0);
}
