// The geometry stage through a recording rasterizer: the batch and its vertex cache, clipping
// against every plane, projection to the viewport and depth range, culling.
#include "fixgl/geometry_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fixgl/fixed_vertex.h"
#include "recording_rasterizer.h"
#include "swr/shader_variant.h"

namespace geometry_processor_test {

namespace {

using fixgl_test::RecordingRasterizer;
using swr::GeometryProcessor;
using swr::RasterVertex;

constexpr int32_t kOne = 0x10000;

struct Stage {
  Stage() : geometry(std::make_unique<GeometryProcessor>(&fake)) {
    fake.batchOwner = geometry.get();
  }
  // Puts clip-space vertices into the batch as slots 0.. and the given index entries.
  void Batch(const std::vector<RasterVertex>& slots, const std::vector<int32_t>& indices) {
    geometry->vertexCount = 0;
    for (const RasterVertex& v : slots) *geometry->AllocVertex() = v;
    geometry->indexCount = 0;
    for (int32_t i : indices) geometry->indexList[geometry->indexCount++] = i;
  }
  std::vector<int32_t> Indices() const {
    return {geometry->indexList, geometry->indexList + geometry->indexCount};
  }
  RecordingRasterizer fake;
  std::unique_ptr<GeometryProcessor> geometry;
};

RasterVertex Clip(int32_t x, int32_t y, int32_t z = 0, int32_t w = kOne,
                  std::initializer_list<int32_t> varyings = {}) {
  RasterVertex v{x, y, z, w, {}};
  int i = 0;
  for (int32_t value : varyings) v.varyings[i++] = value;
  return v;
}

TEST(GeometryProcessor, DefaultsAndSettings) {
  Stage s;
  GeometryProcessor& g = *s.geometry;
  EXPECT_EQ(g.cullMode, 2);
  EXPECT_EQ(g.depthCentre, 0x1FFFFFFF);
  EXPECT_EQ(g.depthHalfRange, 0x1FFFFFFF);
  EXPECT_EQ(g.vertexProcessor, nullptr);
  EXPECT_EQ(g.vertexCount, 0);
  EXPECT_EQ(g.indexCount, 0);
  EXPECT_EQ(g.drawMode, 0);

  g.SetViewport(0, 0, 321, 241);
  EXPECT_EQ(g.viewportCentreX, 160 * 65536);
  EXPECT_EQ(g.viewportCentreY, 120 * 65536);
  EXPECT_EQ(g.viewportHalfWidth, 160);
  EXPECT_EQ(g.viewportHalfHeight, 120);
  g.SetViewport(-10, -5, 20, 10);
  EXPECT_EQ(g.viewportCentreX, 0);
  EXPECT_EQ(g.viewportCentreY, 0);
  EXPECT_EQ(g.viewportHalfWidth, 10);
  EXPECT_EQ(g.viewportHalfHeight, 5);
  // A window 65536 wide keeps its centre (it would wrap in 32 bits).
  g.SetViewport(300, 0, 65536, 10);
  EXPECT_EQ(g.viewportCentreX, int64_t{300 + 32768} * 65536);

  g.SetDepthRange(0, 0x3FFFFFFE);
  EXPECT_EQ(g.depthCentre, 0x1FFFFFFF);
  EXPECT_EQ(g.depthHalfRange, 0x1FFFFFFF);

  EXPECT_EQ(g.AllocVertex(), &g.vertexSlots[0]);
  EXPECT_EQ(g.AllocVertex(), &g.vertexSlots[1]);
  g.vertexCount = GeometryProcessor::kMaxSlots - 1;
  EXPECT_NE(g.AllocVertex(), nullptr);
  EXPECT_EQ(g.AllocVertex(), nullptr);
  EXPECT_EQ(g.vertexCount, GeometryProcessor::kMaxSlots);
}

TEST(GeometryProcessor, DrawWithoutProcessorOnlySetsTheMode) {
  Stage s;
  const int32_t indices[3] = {0, 1, 2};
  s.geometry->drawMode = 2;
  s.geometry->DrawTriangles(3, indices);
  EXPECT_EQ(s.geometry->drawMode, 0);
  s.geometry->DrawLines(2, indices);
  EXPECT_EQ(s.geometry->drawMode, 1);
  s.geometry->DrawPoints(1, indices);
  EXPECT_EQ(s.geometry->drawMode, 2);
  EXPECT_TRUE(s.fake.drawn.empty());
  EXPECT_EQ(s.geometry->indexCount, 0);
}

// Vertices in a plane where the identity combined matrix and a 128 x 128 viewport centred on the
// origin put vertex (px, py) at pixel (px, py): clip x = px / 64, clip y = -py / 64.
fixgl::FixedVertex At(int32_t px, int32_t py) {
  fixgl::FixedVertex v{};
  v.x = px * 1024;
  v.y = -py * 1024;
  v.r = v.g = v.b = kOne;
  return v;
}

struct ProcessorStage : Stage {
  ProcessorStage() {
    std::fill(identity, identity + 16, 0);
    identity[0] = identity[5] = identity[10] = identity[15] = kOne;
    geometry->combined = identity;
    geometry->SetViewport(-64, -64, 128, 128);
    geometry->SetCullMode(0);
  }
  int32_t identity[16];
};

TEST(GeometryProcessor, VertexCacheSharesSlotsWithinABatch) {
  ProcessorStage s;
  std::vector<fixgl::FixedVertex> vertices(20);
  for (int i = 0; i < 20; ++i) vertices[i] = At(i, i % 3);
  s.geometry->SetAttribute(0, sizeof(fixgl::FixedVertex), vertices.data());
  s.geometry->SetVertexShader<swr::Plain>();

  const struct {
    std::vector<int32_t> indices;
    std::vector<int32_t> slots;
  } cases[] = {
      {{5, 5, 5}, {0, 0, 0}},   // one slot pushed three times
      {{3, 19, 3}, {2, 1, 0}},  // 3 and 19 share cache entry 3: vertex 3 is shaded twice
      {{1, 2, 1}, {0, 1, 0}},   // slots start at 0 again in every batch
  };
  for (const auto& c : cases) {
    s.fake.drawn.clear();
    s.geometry->DrawTriangles(3, c.indices.data());
    ASSERT_EQ(s.fake.drawn.size(), 1u);
    EXPECT_EQ(s.fake.drawn[0].slots, c.slots);
    EXPECT_EQ(s.geometry->vertexCount, 0);  // flushed at the end
  }
}

// A list of triangles handed over at once draws exactly what one DrawTriangles call per triangle
// draws: more triangles than one run holds, on a coarse grid so that vertices lie exactly on planes
// (and at w = 0), with repeated indices, triangles cut, beyond a plane and facing either way; eight
// vertices at a time and one at a time.
TEST(GeometryProcessor, TriangleListDrawsWhatSingleTrianglesDraw) {
  std::vector<fixgl::FixedVertex> vertices(64);
  uint32_t seed = 12345;
  auto next = [&](int32_t n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int32_t>((seed >> 16) % static_cast<uint32_t>(n));
  };
  for (fixgl::FixedVertex& v : vertices) {
    v = {(next(9) - 4) * kOne / 2,
         (next(9) - 4) * kOne / 2,
         (next(9) - 4) * kOne / 2,
         next(3) * kOne,
         0,
         kOne - next(2 * kOne),
         next(kOne),
         next(kOne),
         next(kOne),
         next(4 * kOne),
         next(4 * kOne)};
  }
  std::vector<int32_t> indices;
  for (int t = 0; t < 3 * GeometryProcessor::kStageTriangles + 5; ++t) {
    const int32_t a = next(64);
    indices.insert(indices.end(), {a, next(5) == 0 ? a : next(64), next(64)});
  }
  // w = z / 2 + 1: from 0 at the back of the grid to 2 at the front.
  const int32_t perspective[16] = {kOne, 0, 0,    0, 0, kOne, 0,        0,
                                   0,    0, kOne, 0, 0, 0,    kOne / 2, kOne};
  const int32_t light[3] = {kOne / 3, -kOne / 2, kOne};
  const int32_t triangles = static_cast<int32_t>(indices.size() / 3);
  for (const bool tex : {false, true}) {
    for (int32_t cull = 0; cull < 3; ++cull) {
      auto draw = [&](bool asList, bool oneAtATime) {
        ProcessorStage s;
        s.geometry->oneVertexAtATime = oneAtATime;
        s.fake.varyingCount = tex ? 6 : 3;
        s.geometry->combined = perspective;
        s.geometry->lightDirection = light;
        s.geometry->SetCullMode(cull);
        s.geometry->SetAttribute(0, sizeof(fixgl::FixedVertex), vertices.data());
        if (tex) {
          s.geometry->SetVertexShader<swr::TexColorLit>();
        } else {
          s.geometry->SetVertexShader<swr::Color>();
        }
        if (asList) {
          s.geometry->DrawTriangleList(triangles, indices.data());
        } else {
          for (int32_t t = 0; t < triangles; ++t) s.geometry->DrawTriangles(3, &indices[3 * t]);
        }
        std::vector<int32_t> values;
        for (const auto& p : s.fake.drawn) {
          values.push_back(p.kind);
          for (const RasterVertex& v : p.vertices) {
            values.insert(values.end(), {v.x, v.y, v.z, v.w});
            values.insert(values.end(), v.varyings, v.varyings + s.fake.varyingCount);
          }
        }
        return std::make_pair(s.fake.drawn.size(), values);
      };
      const auto want = draw(false, false);
      EXPECT_GT(want.first, 20u) << tex << cull;  // the scene draws something
      EXPECT_EQ(draw(true, false), want) << tex << cull;
      EXPECT_EQ(draw(true, true), want) << tex << cull;
    }
  }
}

// Vertices packed at a stride that is no multiple of 4, starting at an odd address, draw as the
// same vertices in aligned storage do.
// The list's projection matches the batch's bit for bit at every magnitude of w (each leading-zero
// count, the reciprocal's seed rounding included), for viewports and depth ranges at the ends of
// their ranges, with vertices read aligned and from odd bytes, and with triangles that planes cut
// or that lie beyond one mixed in; eight vertices at a time and one at a time.
TEST(GeometryProcessor, TriangleListProjectsEveryMagnitudeAsTheBatchDoes) {
  uint32_t seed = 777;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  // x' = x, y' = y, z' = 3 (x + y) / 4, w' = z: any w, with x', y' inside -w..w and z' mostly
  // inside, beyond the near or far plane alone now and then.
  const int32_t matrix[16] = {kOne,         0, 0, 0, 0, kOne, 0, 0, kOne * 3 / 4,
                              kOne * 3 / 4, 0, 0, 0, 0, kOne, 0};
  std::vector<fixgl::FixedVertex> vertices(3 * 400);
  for (size_t i = 0; i < vertices.size(); ++i) {
    const int bits = static_cast<int>(i / 3 % 32);
    const uint32_t ones = bits == 31 ? 0x7FFFFFFFu : (1u << bits) - 1;
    // All ones below the top bit round up to the next power of two in a float.
    int32_t w = static_cast<int32_t>(next() % 4 == 0 ? ones : next() & ones);
    w |= static_cast<int32_t>((ones + 1) >> 1);
    auto within = [&] {
      return w == 0 ? 0 : static_cast<int32_t>(static_cast<int64_t>(next() % (2u * w + 1)) - w);
    };
    fixgl::FixedVertex& v = vertices[i];
    v = {within(), within(), w, 0, 0, 0, static_cast<int32_t>(next()), 0, 0, 0, 0};
    if (next() % 23 == 0) v.x = static_cast<int32_t>(next());  // often outside a side plane
    if (next() % 41 == 0) v.z = -v.z;                          // behind the eye
  }
  std::vector<int32_t> indices(vertices.size());
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<int32_t>(i);
  const int32_t triangles = static_cast<int32_t>(indices.size() / 3);

  const int32_t stride = sizeof(fixgl::FixedVertex) + 1;
  std::vector<unsigned char> packed(1 + vertices.size() * stride);
  for (size_t i = 0; i < vertices.size(); ++i) {
    std::memcpy(&packed[1 + i * stride], &vertices[i], sizeof(fixgl::FixedVertex));
  }
  const struct {
    int32_t x, y, w, h, nearDepth, farDepth;
  } views[] = {
      {0, 0, 320, 240, 0, 0xFFFF},
      {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MAX},
      {INT32_MIN, INT32_MAX, -7, INT32_MIN, INT32_MAX, INT32_MIN},
  };
  for (const auto& view : views) {
    for (const bool aligned : {true, false}) {
      auto draw = [&](bool asList, bool oneAtATime) {
        ProcessorStage s;
        s.geometry->oneVertexAtATime = oneAtATime;
        s.fake.varyingCount = 3;
        s.geometry->combined = matrix;
        s.geometry->SetViewport(view.x, view.y, view.w, view.h);
        s.geometry->SetDepthRange(view.nearDepth, view.farDepth);
        if (aligned) {
          s.geometry->SetAttribute(0, sizeof(fixgl::FixedVertex), vertices.data());
        } else {
          s.geometry->SetAttribute(0, stride, &packed[1]);
        }
        s.geometry->SetVertexShader<swr::Color>();
        if (asList) {
          s.geometry->DrawTriangleList(triangles, indices.data());
        } else {
          for (int32_t t = 0; t < triangles; ++t) s.geometry->DrawTriangles(3, &indices[3 * t]);
        }
        std::vector<int32_t> values;
        for (const auto& p : s.fake.drawn) {
          for (const RasterVertex& v : p.vertices) {
            values.insert(values.end(), {v.x, v.y, v.z, v.w, v.varyings[0]});
          }
        }
        return values;
      };
      const std::vector<int32_t> want = draw(false, false);
      EXPECT_GT(want.size(), 15u * 300) << view.x << aligned;
      EXPECT_EQ(draw(true, false), want) << view.x << aligned;
      EXPECT_EQ(draw(true, true), want) << view.x << aligned;
    }
  }
}

TEST(GeometryProcessor, UnalignedStridesReadWholeVertices) {
  std::vector<fixgl::FixedVertex> vertices = {At(-20, -10), At(30, -5), At(0, 25)};
  for (size_t i = 0; i < vertices.size(); ++i)
    vertices[i].r = 0x12345 * static_cast<int32_t>(i + 1);
  const int32_t indices[3] = {0, 1, 2};
  auto draw = [&](int32_t stride, const void* base) {
    ProcessorStage s;
    s.fake.varyingCount = 3;
    s.geometry->SetAttribute(0, stride, base);
    s.geometry->SetVertexShader<swr::Color>();
    s.geometry->DrawTriangles(3, indices);
    EXPECT_EQ(s.fake.drawn.size(), 1u);
    return s.fake.drawn.empty() ? std::vector<RasterVertex>{} : s.fake.drawn[0].vertices;
  };
  const std::vector<RasterVertex> want = draw(sizeof(fixgl::FixedVertex), vertices.data());
  ASSERT_EQ(want.size(), 3u);

  const int32_t stride = sizeof(fixgl::FixedVertex) + 2;
  std::vector<unsigned char> packed(1 + 3 * stride);
  for (size_t i = 0; i < vertices.size(); ++i) {
    std::memcpy(&packed[1 + i * stride], &vertices[i], sizeof(fixgl::FixedVertex));
  }
  const std::vector<RasterVertex> got = draw(stride, &packed[1]);
  ASSERT_EQ(got.size(), 3u);
  for (int v = 0; v < 3; ++v) {
    EXPECT_EQ(got[v].x, want[v].x) << v;
    EXPECT_EQ(got[v].y, want[v].y) << v;
    EXPECT_EQ(got[v].varyings[0], want[v].varyings[0]) << v;
  }
}

TEST(GeometryProcessor, LinesAndPointsRunThroughTheVertexProcessor) {
  // 40 lines and 40 points: more than one batch of each, so the cache is reset mid-run. Every
  // primitive must carry its own vertices' colours, in input order.
  ProcessorStage s;
  s.fake.varyingCount = 3;
  std::vector<fixgl::FixedVertex> vertices(80);
  for (int i = 0; i < 80; ++i) {
    vertices[i] = At(i % 60 - 30, i % 7);
    vertices[i].r = i;
  }
  s.geometry->SetAttribute(0, sizeof(fixgl::FixedVertex), vertices.data());
  s.geometry->SetVertexShader<swr::Color>();
  // Vertices recur, so the cache hits within a batch. The second batch (from line 32) mixes new
  // vertices, which take its first slots, with ones the first batch held in those slots: a cache
  // kept across the flush would hand out overwritten slots.
  std::vector<int32_t> indices;
  for (int k = 0; k < 40; ++k) {
    indices.push_back(k % 5 + 5 * (k / 32));
    indices.push_back(70 + k % 7);
  }
  s.geometry->DrawLines(static_cast<int32_t>(indices.size()), indices.data());
  ASSERT_EQ(s.fake.drawn.size(), 40u);
  for (int k = 0; k < 40; ++k) {
    const auto& line = s.fake.drawn[k];
    EXPECT_EQ(line.kind, 'L');
    EXPECT_EQ(line.vertices[0].varyings[0], indices[2 * k]) << k;
    EXPECT_EQ(line.vertices[1].varyings[0], 70 + k % 7) << k;
    EXPECT_EQ(line.vertices[1].x >> 4, (70 + k % 7) % 60 - 30) << k;
  }
  EXPECT_EQ(s.geometry->indexCount, 0);

  s.fake.drawn.clear();
  s.geometry->DrawPoints(40, indices.data());
  ASSERT_EQ(s.fake.drawn.size(), 40u);
  for (int k = 0; k < 40; ++k) {
    EXPECT_EQ(s.fake.drawn[k].kind, 'P');
    EXPECT_EQ(s.fake.drawn[k].vertices[0].varyings[0], indices[k]) << k;
  }
  EXPECT_EQ(s.geometry->vertexCount, 0);
}

TEST(GeometryProcessor, BatchFlushesAtItsLimitPerMode) {
  Stage s;
  GeometryProcessor& g = *s.geometry;
  *g.AllocVertex() = Clip(0, 0);
  g.SetCullMode(0);
  g.drawMode = 0;
  for (int i = 0; i < 95; ++i) EXPECT_EQ(g.PushIndex(0), 0);
  EXPECT_EQ(g.PushIndex(0), 1);  // the 96th
  EXPECT_EQ(g.indexCount, 0);
  EXPECT_EQ(g.vertexCount, 0);
  EXPECT_EQ(s.fake.drawn.size(), 32u);  // zero-area triangles are passed on except in mode 2
  EXPECT_EQ(s.fake.drawn[0].kind, 'T');

  s.fake.drawn.clear();
  *g.AllocVertex() = Clip(0, 0);
  g.drawMode = 2;
  for (int i = 0; i < 31; ++i) EXPECT_EQ(g.PushIndex(0), 0);
  EXPECT_EQ(g.PushIndex(0), 1);  // the 32nd
  EXPECT_EQ(s.fake.drawn.size(), 32u);
  EXPECT_EQ(s.fake.drawn[0].kind, 'P');

  *g.AllocVertex() = Clip(0, 0);
  g.drawMode = 1;
  for (int i = 0; i < 63; ++i) EXPECT_EQ(g.PushIndex(0), 0);
  EXPECT_EQ(g.PushIndex(0), 1);  // the 64th
}

TEST(GeometryProcessor, ShadeVertexTransformsAndPacksVaryings) {
  // A matrix with every entry in use, against a double-precision product.
  const int32_t m[16] = {70000, -3000, 12345,  5 * kOne, -1000, 60000, 2000, -kOne,
                         300,   400,   -65536, 123456,   7,     -9,    11,   kOne};
  const int32_t light[3] = {0, 0, kOne};
  fixgl::FixedVertex in{3 * kOne + 5, -2 * kOne, kOne / 3, 0, 0, kOne, 11, 12, 13, 14, 15};
  RasterVertex out{};
  swr::ShadeVertex<swr::TexColorLit>(in, out, m, light);
  const int32_t got[4] = {out.x, out.y, out.z, out.w};
  for (int r = 0; r < 4; ++r) {
    const double want =
        (static_cast<double>(m[4 * r]) * in.x + static_cast<double>(m[4 * r + 1]) * in.y +
         static_cast<double>(m[4 * r + 2]) * in.z + m[4 * r + 3] * 65536.0) /
        65536.0;
    EXPECT_EQ(got[r], static_cast<int32_t>(std::floor(want))) << "row " << r;
  }
  EXPECT_EQ(std::vector<int32_t>(out.varyings, out.varyings + 6),
            (std::vector<int32_t>{14, 15, 11, 12, 13, 31 * kOne}));

  const struct {
    int32_t nz;
    int32_t intensity;
  } lit[] = {{kOne, 31 * kOne}, {-kOne, 0}, {0, 0xF8000}};
  for (const auto& c : lit) {
    in.nz = c.nz;
    swr::ShadeVertex<swr::Lit>(in, out, m, light);
    EXPECT_EQ(out.varyings[0], c.intensity) << c.nz;
  }
  // Varyings start at index 0 whatever the tag leaves out.
  swr::ShadeVertex<swr::Color>(in, out, m, light);
  EXPECT_EQ(out.varyings[0], 11);
  swr::ShadeVertex<swr::TexLit>(in, out, m, light);
  EXPECT_EQ(out.varyings[1], 15);
  EXPECT_EQ(out.varyings[2], 0xF8000);
}

// --- Clipping ---

TEST(GeometryProcessor, ClipsTrianglesAgainstEachPlane) {
  const int32_t in = kOne / 2;
  const int32_t out = 3 * kOne;
  struct Case {
    const char* what;
    std::vector<RasterVertex> slots;
    std::vector<int32_t> indices;
    std::vector<int32_t> wantIndices;
    int32_t wantSlots;
  };
  const Case cases[] = {
      {"inside", {Clip(0, 0), Clip(in, 0), Clip(0, in)}, {0, 1, 2}, {0, 1, 2}, 3},
      {"one beyond x = w",
       {Clip(0, 0), Clip(out, 0), Clip(0, in)},
       {0, 1, 2},
       {0, 3, 4, 0, 4, 2},
       5},
      {"one beyond -w <= x",
       {Clip(0, 0), Clip(-out, 0), Clip(0, in)},
       {0, 1, 2},
       {0, 3, 4, 0, 4, 2},
       5},
      {"one beyond y = w",
       {Clip(0, 0), Clip(0, out), Clip(in, 0)},
       {0, 1, 2},
       {0, 3, 4, 0, 4, 2},
       5},
      {"one beyond -w <= y",
       {Clip(0, 0), Clip(0, -out), Clip(in, 0)},
       {0, 1, 2},
       {0, 3, 4, 0, 4, 2},
       5},
      {"one beyond z = w",
       {Clip(0, 0), Clip(0, 0, out), Clip(in, 0)},
       {0, 1, 2},
       {0, 3, 4, 0, 4, 2},
       5},
      {"one beyond -w <= z",
       {Clip(0, 0), Clip(0, 0, -out), Clip(in, 0)},
       {0, 1, 2},
       {0, 3, 4, 0, 4, 2},
       5},
      {"all beyond one plane",
       {Clip(out, 0), Clip(out, in), Clip(out + in, 0)},
       {0, 1, 2},
       {-1, -1, -1},
       3},
      {"two outside, one inside",
       {Clip(0, 0), Clip(out, 0), Clip(out, in)},
       {0, 1, 2},
       {0, 3, 4},
       5},
      {"first of two stays",
       {Clip(0, 0), Clip(in, 0), Clip(0, in), Clip(out, 0)},
       {0, 1, 2, 0, 3, 2},
       {0, 1, 2, 0, 4, 5, 0, 5, 2},
       6},
  };
  for (const Case& c : cases) {
    Stage s;
    s.Batch(c.slots, c.indices);
    s.geometry->ClipTriangles();
    EXPECT_EQ(s.Indices(), c.wantIndices) << c.what;
    EXPECT_EQ(s.geometry->vertexCount, c.wantSlots) << c.what;
  }
}

TEST(GeometryProcessor, NewVerticesLieOnThePlaneAndCarryVaryings) {
  Stage s;
  s.fake.varyingCount = 2;
  s.Batch({Clip(0, 0, 0, kOne, {0, 100}), Clip(3 * kOne, 0, 0, kOne, {3 * kOne, 100}),
           Clip(0, kOne / 2, 0, kOne, {0, 100})},
          {0, 1, 2});
  s.geometry->vertexSlots[3].varyings[2] = 12345;
  s.geometry->ClipTriangles();
  const RasterVertex& cut = s.geometry->vertexSlots[3];  // on edge 0-1, where x = w
  EXPECT_NEAR(cut.x, kOne, 2);
  EXPECT_NEAR(cut.varyings[0], kOne, 2);
  EXPECT_EQ(cut.varyings[1], 100);
  EXPECT_EQ(cut.varyings[2], 12345);  // beyond the varying count: untouched
}

TEST(GeometryProcessor, SharedEdgeGivesTheSameVertexBothWays) {
  Stage s;
  s.fake.varyingCount = 1;
  // Triangles (0, 1, 2) and (1, 0, 3) share edge 0-1, which crosses x = w.
  s.Batch({Clip(kOne / 3, 100, 0, kOne, {7}), Clip(5 * kOne / 2, 777, 0, kOne, {kOne}),
           Clip(0, -kOne / 2), Clip(0, kOne / 2)},
          {0, 1, 2, 1, 0, 3});
  s.geometry->ClipTriangles();
  std::vector<RasterVertex> onEdge;
  for (int32_t slot = 4; slot < s.geometry->vertexCount; ++slot) {
    const RasterVertex& v = s.geometry->vertexSlots[slot];
    if (v.y > 0 && v.y < 777) onEdge.push_back(v);
  }
  ASSERT_EQ(onEdge.size(), 2u);
  EXPECT_EQ(onEdge[0].x, onEdge[1].x);
  EXPECT_EQ(onEdge[0].y, onEdge[1].y);
  EXPECT_EQ(onEdge[0].w, onEdge[1].w);
  EXPECT_EQ(onEdge[0].varyings[0], onEdge[1].varyings[0]);
}

TEST(GeometryProcessor, TinyDistanceDifferenceNeverExtrapolates) {
  // Edge P -> Q against x = w with distances 2 and 0: the seeded reciprocal of 2 is far off. The
  // new vertex must stay between P and Q.
  Stage s;
  const RasterVertex p = Clip(kOne - 2, 0);
  const RasterVertex q = Clip(kOne, kOne / 2);
  const RasterVertex r = Clip(2 * kOne, 0);  // outside, so the plane takes part
  s.Batch({p, q, r}, {0, 1, 2});
  s.geometry->ClipTriangles();
  for (int32_t slot = 3; slot < s.geometry->vertexCount; ++slot) {
    const RasterVertex& v = s.geometry->vertexSlots[slot];
    EXPECT_LE(v.x, s.geometry->vertexSlots[slot].w) << slot;
    EXPECT_GE(v.y, 0) << slot;
    EXPECT_LE(v.y, kOne / 2) << slot;
  }
  ASSERT_GT(s.geometry->vertexCount, 3);
}

TEST(GeometryProcessor, ClipsLinesAndPoints) {
  const int32_t out = 3 * kOne;
  {
    Stage s;  // both ends beyond x = w: dropped
    s.Batch({Clip(out, 0), Clip(out, kOne / 2)}, {0, 1});
    s.geometry->ClipLines();
    EXPECT_EQ(s.Indices(), (std::vector<int32_t>{-1, -1}));
  }
  {
    Stage s;  // crossing once: the inside end keeps its slot, one new slot at x = w
    s.Batch({Clip(0, 0), Clip(out, 0)}, {0, 1});
    s.geometry->ClipLines();
    EXPECT_EQ(s.Indices(), (std::vector<int32_t>{0, 2}));
    EXPECT_NEAR(s.geometry->vertexSlots[2].x, kOne, 2);
  }
  {
    Stage s;  // passes outside the corner x = w, y = w: the two cuts overlap
    s.Batch({Clip(kOne + kOne / 2, 3 * kOne / 4), Clip(3 * kOne / 4, kOne + kOne / 2)}, {0, 1});
    s.geometry->ClipLines();
    EXPECT_EQ(s.Indices(), (std::vector<int32_t>{-1, -1}));
  }
  {
    Stage s;  // points: outside dropped; w = 0 at the origin counts as inside
    s.Batch({Clip(0, 0, 0, 0), Clip(out, 0), Clip(0, 0)}, {0, 1, 2});
    s.geometry->ClipPoints();
    EXPECT_EQ(s.Indices(), (std::vector<int32_t>{0, -1, 2}));
  }
}

TEST(GeometryProcessor, FullBatchOfLargeTrianglesStaysInsideItsArrays) {
  // 32 triangles reaching past every side and the near and far planes; many vertices also sit
  // exactly on planes. Whatever no longer fits is dropped, nothing is written past the arrays.
  Stage s;
  std::vector<RasterVertex> slots;
  std::vector<int32_t> indices;
  for (int t = 0; t < 32; ++t) {
    const int32_t k = (t % 2 == 0) ? kOne : 5 * kOne;
    slots.push_back(Clip(-k, -k, -k));
    slots.push_back(Clip(5 * kOne, 0, 5 * kOne));
    slots.push_back(Clip(0, 5 * kOne, 0));
    for (int j = 0; j < 3; ++j) indices.push_back(3 * t + j);
  }
  s.Batch(slots, indices);
  s.geometry->ClipTriangles();
  EXPECT_LE(s.geometry->vertexCount, GeometryProcessor::kMaxSlots);
  EXPECT_LE(s.geometry->indexCount, GeometryProcessor::kMaxIndices);
  int32_t kept = 0;
  for (int32_t i = 0; i < s.geometry->indexCount; i += 3) kept += s.geometry->indexList[i] >= 0;
  EXPECT_GT(kept, 32);
}

// --- Projection and culling ---

TEST(GeometryProcessor, ProjectsToTheViewportAndDepthRange) {
  struct Case {
    int32_t vx, vy, vw, vh;
    RasterVertex clip;
    int32_t x, y;
    int32_t z;
  };
  const Case cases[] = {
      {0, 0, 320, 240, Clip(0, 0), 2560, 1920, 0x1FFFFFFF},
      {0, 0, 320, 240, Clip(kOne, kOne), 5120, 0, 0x1FFFFFFF},
      {0, 0, 321, 241, Clip(kOne, 0), 320 * 16, 1920, 0x1FFFFFFF},
      {0, 0, 320, 240, Clip(0, 0, -kOne), 2560, 1920, 0},
      {0, 0, 320, 240, Clip(0, 0, kOne), 2560, 1920, 0x3FFFFFFE},
      // Divided by w = 2: half way to the corner.
      {0, 0, 320, 240, Clip(2 * kOne, 2 * kOne, 0, 4 * kOne), 2560 + 1280, 960, 0x1FFFFFFF},
      // A window far wider than 32767 pixels.
      {0, 0, 131072, 240, Clip(kOne, 0), 131072 * 16, 1920, 0x1FFFFFFF},
  };
  for (const Case& c : cases) {
    Stage s;
    s.geometry->SetViewport(c.vx, c.vy, c.vw, c.vh);
    s.Batch({c.clip}, {0});
    s.geometry->ProjectVertices();
    const RasterVertex& v = s.geometry->vertexSlots[0];
    EXPECT_EQ(v.x, c.x) << c.vw << " " << c.clip.x;
    EXPECT_EQ(v.y, c.y) << c.vw << " " << c.clip.y;
    EXPECT_EQ(v.z, c.z) << c.clip.z;
    EXPECT_EQ(v.w, c.clip.w);
  }
}

TEST(GeometryProcessor, SharedVertexIsProjectedOnce) {
  Stage s;
  s.geometry->SetViewport(0, 0, 320, 240);
  s.Batch({Clip(0, 0), Clip(kOne / 2, 0), Clip(0, kOne / 2), Clip(kOne / 2, kOne / 2)},
          {0, 1, 2, 2, 1, 3});
  s.geometry->ProjectVertices();
  EXPECT_EQ(s.geometry->vertexSlots[1].x, 2560 + 1280);  // not projected a second time
  EXPECT_EQ(s.geometry->vertexSlots[2].y, 1920 - 960);
}

TEST(GeometryProcessor, CullsByScreenOrientation) {
  // Pixel (px, py) through the 128 x 128 viewport centred on the origin.
  auto screen = [](int32_t px, int32_t py) { return Clip(px * 1024, -py * 1024); };
  const RasterVertex ccw[3] = {screen(0, 0), screen(0, 10), screen(10, 0)};
  const RasterVertex cw[3] = {screen(0, 0), screen(10, 0), screen(0, 10)};
  const RasterVertex flat[3] = {screen(3, 3), screen(3, 3), screen(3, 3)};
  struct Case {
    const RasterVertex* tri;
    int32_t mode;
    std::vector<int32_t> slots;  // empty: dropped
  };
  const Case cases[] = {
      {ccw, 0, {0, 1, 2}},  {ccw, 1, {}},         {ccw, 2, {0, 1, 2}},
      {cw, 0, {2, 1, 0}},   {cw, 1, {2, 1, 0}},   {cw, 2, {}},
      {flat, 0, {2, 1, 0}}, {flat, 1, {2, 1, 0}}, {flat, 2, {}},
  };
  for (const Case& c : cases) {
    Stage s;
    s.geometry->SetViewport(-64, -64, 128, 128);
    s.geometry->SetCullMode(c.mode);
    s.Batch({c.tri[0], c.tri[1], c.tri[2]}, {0, 1, 2});
    s.geometry->FlushTriangles();
    if (c.slots.empty()) {
      EXPECT_TRUE(s.fake.drawn.empty()) << c.mode;
    } else {
      ASSERT_EQ(s.fake.drawn.size(), 1u) << c.mode;
      EXPECT_EQ(s.fake.drawn[0].slots, c.slots) << c.mode;
    }
  }
  // The pixel positions themselves.
  Stage s;
  s.geometry->SetViewport(-64, -64, 128, 128);
  s.Batch({ccw[0], ccw[1], ccw[2]}, {0, 1, 2});
  s.geometry->FlushTriangles();
  ASSERT_EQ(s.fake.drawn.size(), 1u);
  EXPECT_EQ(s.fake.drawn[0].vertices[1].y, 160);
  EXPECT_EQ(s.fake.drawn[0].vertices[2].x, 160);

  // A viewport two billion pixels wide: screen positions wrap in 28.4 and their differences
  // outgrow 32 bits; the orientation stays defined.
  Stage huge;
  huge.geometry->SetViewport(-1000000000, -1000000000, 2000000000, 2000000000);
  huge.geometry->SetCullMode(0);
  huge.Batch({Clip(-kOne, -kOne), Clip(kOne, -kOne), Clip(0, kOne)}, {0, 1, 2});
  huge.geometry->FlushTriangles();
  EXPECT_EQ(huge.fake.drawn.size(), 1u);
}

TEST(GeometryProcessor, FlushesLinesAndPointsWithoutCulling) {
  Stage s;
  s.geometry->SetViewport(-64, -64, 128, 128);
  s.Batch({Clip(0, 0), Clip(kOne / 2, 0), Clip(3 * kOne, 0)}, {1, 0, 2, 0});
  s.geometry->drawMode = 1;
  s.geometry->Flush();
  ASSERT_EQ(s.fake.drawn.size(), 2u);
  EXPECT_EQ(s.fake.drawn[0].kind, 'L');
  EXPECT_EQ(s.fake.drawn[0].slots, (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(s.fake.drawn[1].slots, (std::vector<int32_t>{3, 0}));  // clipped end at x = w
  EXPECT_EQ(s.fake.drawn[1].vertices[0].x >> 4, 64);

  s.fake.drawn.clear();
  s.Batch({Clip(0, 0), Clip(3 * kOne, 0)}, {0, 1, 0});
  s.geometry->drawMode = 2;
  s.geometry->Flush();
  ASSERT_EQ(s.fake.drawn.size(), 2u);
  EXPECT_EQ(s.fake.drawn[0].kind, 'P');
  EXPECT_EQ(s.geometry->indexCount, 0);

  s.Batch({Clip(0, 0)}, {0});
  s.geometry->drawMode = 7;  // no flush of that kind
  s.geometry->Flush();
  EXPECT_EQ(s.geometry->indexCount, 1);
}

}  // namespace

}  // namespace geometry_processor_test
