#include "fixgl/front_end_state.h"

#include "fixgl/front_end.h"

namespace fixgl {

FrontEndState::FrontEndState()
    : target{nullptr, nullptr, 0, 0}, rasterizer(&target, nullptr), texture{nullptr, 0, 0, 0, 0} {
  rasterizer.texture = &texture;
}

FrontEndState& State() {
  static FrontEndState state;
  return state;
}

void Reset(uint16_t* colorBuffer, uint16_t* depthBuffer, int32_t pitch, int32_t height) {
  FrontEndState& s = State();
  s.texture.colorKey = 0xF810;
  s.texture.keyEnabled = 1;
  s.currentList = -1;
  s.target = {depthBuffer, colorBuffer, pitch, height};
  s.depthTestEnabled = 0;
  s.rasterizer.perspectiveCorrect = 0;
}

void SetDrawBuffers(uint16_t* colorBuffer, uint16_t* depthBuffer) {
  FrontEndState& s = State();
  s.target.colorBuffer = colorBuffer;
  s.target.depthBuffer = depthBuffer;
}

void SetDepthTest(int32_t flag) { State().depthTestEnabled = flag != 0 ? 1 : 0; }

void BindTexture(const uint16_t* pixels, int32_t width, int32_t height) {
  TextureBinding& t = State().texture;
  t.pixels = pixels;
  t.width = width;
  t.height = height;
}

void SetColorKey(uint16_t key, uint8_t enabled) {
  TextureBinding& t = State().texture;
  t.colorKey = key;
  t.keyEnabled = enabled;
}

}  // namespace fixgl
