// Vertex lists and the draw entry: triangles made per mode, the slots read from the interleaved
// floats, recording into lists, the variant chosen, list numbers out of range, and one tile drawn
// end to end through the real rasterizer.
#include "fixgl/vertex_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "fixgl/fixed_math.h"
#include "fixgl/front_end.h"
#include "fixgl/front_end_state.h"
#include "recording_rasterizer.h"

namespace vertex_list_test {

namespace {

using fixgl_test::RecordingRasterizer;
constexpr int32_t kOne = 0x10000;

// Routes the geometry stage's output to a recording rasterizer for the test's lifetime; the
// variant is still installed in the real rasterizer, where the tests read it.
struct Recording {
  Recording() {
    fixgl::FrontEndState& s = fixgl::State();
    saved = s.geometry.rasterizer;
    s.geometry.rasterizer = &fake;
    fake.batchOwner = &s.geometry;
    fixgl::Reset(color.data(), depth.data(), 64, 64);
    fixgl::CullFace(0);
    fixgl::LoadIdentity();
    fixgl::Viewport(-32, -32, 64, 64);
    fixgl::Ortho(-32, 32, 32, -32, -1.0f, 1.0f);  // pixels straight through
    fixgl::BindTexture(nullptr, 0, 0);
  }
  ~Recording() { fixgl::State().geometry.rasterizer = saved; }
  std::vector<uint16_t> color = std::vector<uint16_t>(64 * 64);
  std::vector<uint16_t> depth = std::vector<uint16_t>(64 * 64);
  RecordingRasterizer fake;
  swr::IRasterizer* saved;
};

std::vector<int32_t> Indices(const fixgl::VertexList& list) {
  return {list.indices.items, list.indices.items + list.indices.count};
}

TEST(VertexList, TrianglesPerMode) {
  Recording r;
  const struct {
    int32_t mode, count;
    std::vector<int32_t> indices;
  } cases[] = {
      {6, 4, {0, 1, 2, 0, 2, 3}},
      {6, 2, {}},
      {4, 5, {0, 1, 2}},
      {4, 6, {0, 1, 2, 3, 4, 5}},
      {5, 5, {0, 1, 2, 2, 1, 3, 2, 3, 4}},
      {7, 5, {}},
      {4, 0, {}},
      {4, -3, {}},
  };
  std::vector<float> data(4 * 8, 0.5f);
  const int32_t list = fixgl::GenLists(1);
  for (const auto& c : cases) {
    fixgl::BeginList(list);
    fixgl::DrawArrays(c.mode, c.count, data.data(), 0, 0, 1, 0, 0);
    fixgl::EndList();
    EXPECT_EQ(Indices(fixgl::State().lists[list]), c.indices) << c.mode << " " << c.count;
  }
  EXPECT_TRUE(r.fake.drawn.empty());  // recorded, not drawn
}

TEST(VertexList, ReadsTheInterleavedSlots) {
  Recording r;
  const int32_t list = fixgl::GenLists(1);
  auto record = [&](const std::vector<float>& data, int hasZ, int hasNormal, int hasTexture,
                    int hasColor, int colorSlots) {
    fixgl::BeginList(list);
    fixgl::DrawArrays(6, 2, data.data(), hasZ, hasNormal, hasTexture, hasColor, colorSlots);
    fixgl::EndList();
    return fixgl::State().lists[list].vertices.items[1];
  };
  // A tile: x, y, u, v.
  fixgl::FixedVertex v = record({0, 0, 0, 0, 1, 2, 0.25f, 0.5f}, 0, 0, 1, 0, 0);
  EXPECT_EQ(v.x, kOne);
  EXPECT_EQ(v.y, 2 * kOne);
  EXPECT_EQ(v.z, 0);
  EXPECT_EQ(v.u, kOne / 4);
  EXPECT_EQ(v.v, kOne / 2);
  EXPECT_EQ(v.r, kOne);
  EXPECT_EQ(v.b, kOne);
  // A polygon: x, y, u, v, r, g, b, a; without a sprite u and v are skipped.
  v = record({0, 0, 0, 0, 0, 0, 0, 0, 3, 4, 9, 9, 0.5f, 0.25f, 0.125f, 7}, 0, 0, 0, 1, 1);
  EXPECT_EQ(v.x, 3 * kOne);
  EXPECT_EQ(v.u, 0);
  EXPECT_EQ(v.r, kOne / 2);
  EXPECT_EQ(v.g, kOne / 4);
  EXPECT_EQ(v.b, kOne / 8);
  EXPECT_EQ(fixgl::State().lists[list].hasColor, 1);
  EXPECT_EQ(fixgl::State().lists[list].hasTexture, 0);
  // Colour slots without colour: skipped, the vertex is white.
  v = record({0, 0, 0, 0, 0, 0, 0, 0, 5, 6, 0, 0, 0.5f, 0.5f, 0.5f, 0.5f}, 0, 0, 0, 0, 1);
  EXPECT_EQ(v.x, 5 * kOne);
  EXPECT_EQ(v.g, kOne);
  // A mesh: x, y, z, nx, ny, nz, u, v, r, g, b, a.
  v = record(
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 0, 0, -1, 0.5f, 0.75f, 0.25f, 0.5f, 1, 0}, 1, 1,
      1, 1, 1);
  EXPECT_EQ(v.z, 3 * kOne);
  EXPECT_EQ(v.nz, -kOne);
  EXPECT_EQ(v.u, kOne / 2);
  EXPECT_EQ(v.v, 3 * kOne / 4);
  EXPECT_EQ(v.r, kOne / 4);
  EXPECT_EQ(v.b, kOne);
  // A normal without z: two slots, nz left 0.
  v = record({0, 0, 0, 0, 0, 0, 8, 9, 0, 1, 0.5f, 0.5f}, 0, 1, 1, 0, 0);
  EXPECT_EQ(v.x, 8 * kOne);
  EXPECT_EQ(v.ny, kOne);
  EXPECT_EQ(v.nz, 0);
  EXPECT_EQ(v.u, kOne / 2);
}

TEST(VertexList, RecordingKeepsTheLastCallAndDrawsNothing) {
  Recording r;
  const int32_t list = fixgl::GenLists(2) + 1;
  const std::vector<float> first = {0, 0, 0, 0, 10, 0, 0, 0, 0, 10, 0, 0, 10, 10, 0, 0};
  const std::vector<float> second = {0, 0, 0, 0, -10, 0, 0, 0, 0, -10, 0, 0};
  fixgl::BeginList(list);
  fixgl::DrawArrays(6, 4, first.data(), 0, 0, 1, 0, 0);
  fixgl::DrawArrays(4, 3, second.data(), 0, 0, 0, 0, 0);
  fixgl::EndList();
  EXPECT_TRUE(r.fake.drawn.empty());
  const fixgl::VertexList& l = fixgl::State().lists[list];
  EXPECT_EQ(l.vertices.count, 3);
  EXPECT_EQ(Indices(l), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(l.vertices.items[1].x, -10 * kOne);
  EXPECT_EQ(l.hasTexture, 0);

  fixgl::CallLists(list, 1);
  ASSERT_EQ(r.fake.drawn.size(), 1u);
  // Through the pixel-exact projection around the origin: (-10, 0) lands at column -10.
  EXPECT_EQ(r.fake.drawn[0].vertices[1].x, -10 * 16);

  r.fake.drawn.clear();
  fixgl::CallLists(list, 0);
  fixgl::CallLists(list, -5);
  fixgl::CallLists(-3, 2);       // lists -3 and -2: none exist
  fixgl::CallLists(list, 1000);  // only the existing ones are drawn
  fixgl::BeginList(-1);
  fixgl::BeginList(1 << 30);
  EXPECT_EQ(fixgl::State().currentList, -1);
  EXPECT_EQ(r.fake.drawn.size(), 1u);
}

TEST(VertexList, ImmediateDrawAfterItsStorageIsFreed) {
  Recording r;
  const std::vector<float> tri = {0, 0, 0, 0, 0, 5, 0, 0, 5, 0, 0, 0};
  fixgl::FreeImmediateArrays();
  fixgl::DrawArrays(4, 3, tri.data(), 0, 0, 0, 0, 0);
  ASSERT_EQ(r.fake.drawn.size(), 1u);
  EXPECT_EQ(r.fake.drawn[0].vertices[2].x, 5 * 16);
}

TEST(VertexList, ChoosesTheVariantFromFlagsTextureAndDepth) {
  Recording r;
  const std::vector<uint16_t> texel = {0x1234};
  const std::vector<float> tri = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const struct {
    int tex, bound, color, normal, depth, key;
  } cases[] = {
      {0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0},  {1, 1, 0, 0, 0, 8},  {0, 1, 0, 0, 0, 0},
      {0, 0, 1, 0, 0, 4}, {1, 1, 1, 0, 0, 12}, {1, 1, 1, 1, 0, 12}, {1, 1, 1, 0, 1, 13},
      {0, 0, 0, 1, 1, 1}, {0, 0, 1, 0, 1, 5},
  };
  fixgl::FrontEndState& s = fixgl::State();
  for (const auto& c : cases) {
    fixgl::BindTexture(c.bound ? texel.data() : nullptr, c.bound, c.bound);
    fixgl::SetDepthTest(c.depth);
    fixgl::DrawArrays(4, 3, tri.data(), 1, c.normal, c.tex, c.color, 1);
    EXPECT_EQ(s.rasterizer.triangleDrawer, swr::kShaderTable[c.key].triangleDrawer) << c.key;
    EXPECT_EQ(s.rasterizer.varyingCount, swr::kShaderTable[c.key].varyingCount) << c.key;
    EXPECT_EQ(s.geometry.vertexProcessor, swr::kVertexProcessors[c.key >> 1]) << c.key;
  }
  // Lighting on with normals selects the lit variants.
  s.lightingEnabled = 1;
  fixgl::DrawArrays(4, 3, tri.data(), 1, 1, 0, 1, 1);
  EXPECT_EQ(s.rasterizer.triangleDrawer, swr::kShaderTable[5 + 2].triangleDrawer);
  s.lightingEnabled = 0;
  fixgl::SetDepthTest(0);
  fixgl::BindTexture(nullptr, 0, 0);
}

// The depth buffer's owner skips its clears while this count stands still: every draw with the
// depth test on, at once or from a list, and every Reset must move it, and nothing else need.
TEST(VertexList, DepthWriteCountMovesAtDepthTestedDrawsAndResets) {
  Recording r;
  const std::vector<float> tri = {0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 5, 0, 0, 0};
  uint64_t count = fixgl::DepthWriteCount();
  fixgl::DrawArrays(4, 3, tri.data(), 1, 0, 0, 0, 0);
  EXPECT_EQ(fixgl::DepthWriteCount(), count);
  fixgl::SetDepthTest(1);
  fixgl::DrawArrays(4, 3, tri.data(), 1, 0, 0, 0, 0);
  EXPECT_GT(fixgl::DepthWriteCount(), count);
  count = fixgl::DepthWriteCount();
  const int32_t list = fixgl::GenLists(1);
  fixgl::BeginList(list);
  fixgl::DrawArrays(4, 3, tri.data(), 1, 0, 0, 0, 0);
  fixgl::EndList();
  EXPECT_EQ(fixgl::DepthWriteCount(), count);  // recorded, not drawn
  fixgl::CallLists(list, 1);
  EXPECT_GT(fixgl::DepthWriteCount(), count);
  fixgl::SetDepthTest(0);
  count = fixgl::DepthWriteCount();
  fixgl::CallLists(list, 1);
  EXPECT_EQ(fixgl::DepthWriteCount(), count);
  fixgl::Reset(r.color.data(), r.depth.data(), 64, 64);
  EXPECT_GT(fixgl::DepthWriteCount(), count);
}

TEST(VertexList, ResetFreesListsAndGrowthKeepsThem) {
  Recording r;
  EXPECT_EQ(fixgl::GenLists(3), 0);
  EXPECT_EQ(fixgl::GenLists(2), 3);
  // Lists past the table's first block keep those before as they were.
  const std::vector<float> tri = {1, 2, 0, 0, 3, 4, 0, 0, 5, 6, 0, 0};
  fixgl::BeginList(4);
  fixgl::DrawArrays(4, 3, tri.data(), 0, 0, 0, 0, 0);
  fixgl::EndList();
  EXPECT_EQ(fixgl::GenLists(600), 5);
  const fixgl::VertexList& moved = fixgl::State().lists[4];
  EXPECT_EQ(moved.vertices.count, 3);
  EXPECT_EQ(moved.vertices.items[2].y, 6 * kOne);
  EXPECT_EQ(Indices(moved), (std::vector<int32_t>{0, 1, 2}));

  fixgl::BeginList(2);
  fixgl::Reset(r.color.data(), r.depth.data(), 64, 64);
  EXPECT_EQ(fixgl::State().lists.Count(), 0);
  EXPECT_EQ(fixgl::State().currentList, -1);
  EXPECT_EQ(fixgl::GenLists(1), 0);
}

// --- End to end through the real rasterizer ---

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kGuardRows = 8;
constexpr uint16_t kGuard = 0x5A5A;

struct Screen {
  Screen() : colorStore(kWidth * (kHeight + 2 * kGuardRows), kGuard), depthStore(colorStore) {
    std::fill_n(Color(), kWidth * kHeight, 0);
    std::fill_n(Depth(), kWidth * kHeight, 0xFFFF);
    fixgl::Reset(Color(), Depth(), kWidth, kHeight);
  }
  uint16_t* Color() { return colorStore.data() + kGuardRows * kWidth; }
  uint16_t* Depth() { return depthStore.data() + kGuardRows * kWidth; }
  // The 2D device's clip-window sequence.
  static void ClipWindow(int x, int y, int w, int h) {
    fixgl::CullFace(0x404);
    fixgl::LoadIdentity();
    fixgl::SetDepthTest(0);
    fixgl::Viewport(x, y, w, h);
    fixgl::Ortho(0, w, h, 0, -1.0f, 1.0f);
  }
  bool GuardsIntact() const {
    for (int i = 0; i < kGuardRows * kWidth; ++i) {
      const size_t j = colorStore.size() - 1 - i;
      if (colorStore[i] != kGuard || colorStore[j] != kGuard) return false;
      if (depthStore[i] != kGuard || depthStore[j] != kGuard) return false;
    }
    return true;
  }
  // The bounding box of pixels that are not 0, as {minX, minY, maxX, maxY}, or all -1.
  std::vector<int> Covered() {
    std::vector<int> box = {-1, -1, -1, -1};
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        if (Color()[y * kWidth + x] != 0) {
          if (box[0] < 0 || x < box[0]) box[0] = x;
          if (box[1] < 0) box[1] = y;
          box[2] = std::max(box[2], x);
          box[3] = y;
        }
    return box;
  }
  std::vector<uint16_t> colorStore;
  std::vector<uint16_t> depthStore;
};

void DrawTile(float x0, float y0, float x1, float y1) {
  // Top left, bottom left, bottom right, top right: counter-clockwise on the screen.
  const float tile[16] = {x0, y0, 0, 0, x0, y1, 0, 1, x1, y1, 1, 1, x1, y0, 1, 0};
  fixgl::DrawArrays(6, 4, tile, 0, 0, 1, 0, 0);
}

TEST(VertexList, TileDrawnEndToEndCoversItsRectangle) {
  Screen screen;
  Screen::ClipWindow(0, 0, kWidth, kHeight);
  const std::vector<uint16_t> texels(4, 0x07E0);
  fixgl::BindTexture(texels.data(), 2, 2);
  DrawTile(100, 50, 116, 66);
  // 2 / 320 truncates to 409 / 65536: the right edge lands at 115.8.
  EXPECT_EQ(screen.Covered(), (std::vector<int>{100, 50, 115, 65}));
  for (int y = 50; y <= 65; ++y)
    for (int x = 100; x <= 115; ++x)
      ASSERT_EQ(screen.Color()[y * kWidth + x], 0x07E0) << x << "," << y;

  // Clockwise on the screen: culled by the 2D set-up.
  std::fill_n(screen.Color(), kWidth * kHeight, 0);
  const float cw[16] = {10, 10, 0, 0, 30, 10, 1, 0, 30, 30, 1, 1, 10, 30, 0, 1};
  fixgl::DrawArrays(6, 4, cw, 0, 0, 1, 0, 0);
  EXPECT_EQ(screen.Covered(), (std::vector<int>{-1, -1, -1, -1}));
  fixgl::BindTexture(nullptr, 0, 0);
}

TEST(VertexList, ClipWindowsPastTheScreenNeverWriteOutside) {
  Screen screen;
  const std::vector<uint16_t> texels(4, 0xFFFF);
  fixgl::BindTexture(texels.data(), 2, 2);
  const struct {
    int x, y, w, h;
  } windows[] = {
      {300, 200, 100, 100}, {0, 0, 400, 300},     {-50, -50, 500, 500},
      {0, 0, 65536, 65536}, {100, 100, 70000, 3}, {-70000, 0, 140000, 240},
  };
  for (const auto& w : windows) {
    Screen::ClipWindow(w.x, w.y, w.w, w.h);
    DrawTile(-1000, -1000, 100000, 100000);  // far past every edge
    DrawTile(0, 0, 200, 200);
    // NaN enters as 0, infinities and huge values saturate.
    DrawTile(std::nanf(""), -INFINITY, INFINITY, 3e38f);
    DrawTile(-3e38f, -3e38f, 3e38f, std::nanf(""));
    EXPECT_TRUE(screen.GuardsIntact()) << w.x << "," << w.y << " " << w.w << "x" << w.h;
  }
  // The first window draws only inside the screen's corner.
  std::fill_n(screen.Color(), kWidth * kHeight, 0);
  Screen::ClipWindow(300, 200, 100, 100);
  DrawTile(0, 0, 100, 100);
  EXPECT_EQ(screen.Covered(), (std::vector<int>{300, 200, 319, 239}));
  fixgl::BindTexture(nullptr, 0, 0);
}

}  // namespace

}  // namespace vertex_list_test
