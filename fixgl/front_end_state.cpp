/*
 * Holds the front end's single state record and the calls that set its target, viewport, culling,
 * depth test and texture. Every call reaches the record through State(). The vertex lists live in
 * a ListTable that grows by whole blocks. Reset and ReleaseStatics both empty that table through
 * FreeLists.
 */
#include "fixgl/front_end_state.h"

#include <algorithm>
#include <cstdlib>

#include "fixgl/front_end.h"

namespace fixgl {

namespace {
constinit FrontEndState state;
}  // namespace

FrontEndState& State() { return state; }

void ListTable::Append() {
  // A block is added only when count reaches a block boundary with no block left for it: count 256
  // with one block allocated appends the second.
  if (count % kListBlock == 0 && count / kListBlock == blocks.count) {
    blocks.Append(NewArray<VertexList>(kListBlock));
  }
  VertexList& list = (*this)[count];
  // Clears the slot whatever it held before, so an appended list always starts empty.
  list = VertexList{};
  ++count;
}

void ListTable::Free() {
  for (int32_t i = count - 1; i >= 0; --i) {
    (*this)[i].indices.Free();
    (*this)[i].vertices.Free();
  }
  // Blocks go after the lists inside them. With count 0, the next Append starts again from a new
  // first block.
  for (int32_t b = blocks.count - 1; b >= 0; --b) delete[] blocks.items[b];
  blocks.Free();
  count = 0;
}

void FreeLists(FrontEndState& state) { state.lists.Free(); }

void InitStatics() {
  // The state's destructor was registered before main ran, so ReleaseStatics runs before it.
  static bool registered = false;
  // Later calls skip the registration, so ReleaseStatics is registered at most once.
  if (!registered) {
    registered = true;
    std::atexit(ReleaseStatics);
  }
}

void ReleaseStatics() { FreeLists(State()); }

void Reset(uint16_t* colorBuffer, uint16_t* depthBuffer, int32_t pitch, int32_t height) {
  FrontEndState& s = State();
  s.texture.colorKey = kResetColorKey;
  s.texture.keyEnabled = 1;
  s.currentList = -1;
  s.target = {depthBuffer, colorBuffer, pitch, height};
  s.depthTestEnabled = 0;
  ++s.depthWrites;  // a new screen: its depth buffer may hold anything
  // currentList is already -1 by this point, so no open list is left pointing into the freed
  // table.
  FreeLists(s);
  s.rasterizer.perspectiveCorrect = 0;
}

void SetDrawBuffers(uint16_t* colorBuffer, uint16_t* depthBuffer) {
  FrontEndState& s = State();
  s.target.colorBuffer = colorBuffer;
  s.target.depthBuffer = depthBuffer;
}

void Viewport(int32_t x, int32_t y, int32_t w, int32_t h) {
  FrontEndState& s = State();
  s.geometry.SetViewport(x, y, w, h);
  // The geometry viewport may lie partly off the target on purpose; the clip rectangle never
  // reaches past the buffers.
  const int64_t width = std::max(s.target.pitch, 0);
  const int64_t rows = std::max(s.target.height, 0);
  // For pitch 320, height 240 and Viewport(-10, 200, 100, 100), the clip spans x 0 to 90 and y 200
  // to 240. The sums are taken in 64 bits, so x + w cannot overflow.
  s.rasterizer.clipMinX = static_cast<int32_t>(std::clamp<int64_t>(x, 0, width));
  s.rasterizer.clipMinY = static_cast<int32_t>(std::clamp<int64_t>(y, 0, rows));
  s.rasterizer.clipMaxX =
      static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(x) + w, 0, width));
  s.rasterizer.clipMaxY =
      static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(y) + h, 0, rows));
}

uint64_t DepthWriteCount() { return State().depthWrites; }

void SetDepthTest(int32_t flag) { State().depthTestEnabled = flag != 0 ? 1 : 0; }

void CullFace(int32_t face) {
  using swr::GeometryProcessor;
  // kFaceFront drops clockwise triangles and kFaceBack counter-clockwise ones; any other value
  // culls none.
  State().geometry.SetCullMode(face == kFaceFront  ? GeometryProcessor::kCullClockwise
                               : face == kFaceBack ? GeometryProcessor::kCullCounterClockwise
                                                   : GeometryProcessor::kCullNone);
}

void BindTexture(const uint16_t* pixels, int32_t width, int32_t height) {
  TextureBinding& t = State().texture;
  // Only the binding changes; the colour key and its flag stay as set.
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
