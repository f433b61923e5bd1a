// Meshes: the normal table, quantisation, expansion into triangles, vertex lists, bounds and
// generated normals.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "fixgl/fixed_math.h"
#include "scene3d/mesh.h"
#include "scene3d_test_util.h"

namespace mesh_test {

using namespace scene3d_test;

namespace {

// Linear search for an entry within 2e-6 on every axis. The entries are typed to six decimals, so
// a negated or permuted copy may differ from its partner in the last digit.
bool InTable(float x, float y, float z) {
  for (const auto& t : VertexNormalTable) {
    if (std::fabs(t[0] - x) < 2e-6f && std::fabs(t[1] - y) < 2e-6f && std::fabs(t[2] - z) < 2e-6f)
      return true;
  }
  return false;
}

}  // namespace

// The table is typed in; its symmetry (the geodesic sphere is closed under sign changes of each
// axis and under cyclic permutation of the axes) catches a mistyped entry.
TEST(VertexNormalTableTest, UnitVectorsOfASymmetricSet) {
  // Two entries are pinned by value because the symmetry checks alone would also pass for a table
  // that was negated or permuted as a whole.
  EXPECT_FLOAT_EQ(VertexNormalTable[0][0], -0.525731f);
  EXPECT_FLOAT_EQ(VertexNormalTable[0][2], 0.850651f);
  EXPECT_FLOAT_EQ(VertexNormalTable[161][0], -0.688191f);
  EXPECT_FLOAT_EQ(VertexNormalTable[161][1], -0.587785f);
  EXPECT_FLOAT_EQ(VertexNormalTable[161][2], -0.425325f);
  for (int i = 0; i < kNormalCount; ++i) {
    const float* t = VertexNormalTable[i];
    // The length is summed in float and compared as double; 1e-5 allows for entries typed to six
    // decimals.
    EXPECT_NEAR(std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]), 1.0, 1e-5) << i;
    EXPECT_TRUE(InTable(-t[0], t[1], t[2])) << i;
    EXPECT_TRUE(InTable(t[0], -t[1], t[2])) << i;
    EXPECT_TRUE(InTable(t[0], t[1], -t[2])) << i;
    // One cyclic shift is enough: applied to every entry, it also yields the shift by two.
    EXPECT_TRUE(InTable(t[1], t[2], t[0])) << i;
    // Each entry must be its own nearest, which fails if two entries coincide, since both cannot
    // win.
    EXPECT_EQ(NearestTableNormal(t[0], t[1], t[2]), i);
    EXPECT_EQ(NearestTableNormal(t[0] * 3, t[1] * 3, t[2] * 3), i) << "normalised first";
  }
  // The zero vector has no direction; the search falls back to index 0 rather than failing.
  EXPECT_EQ(NearestTableNormal(0, 0, 0), 0);
}

TEST(QuantisationTest, WorkedNumbers) {
  MeshObjectX mesh;
  // Worked numbers for x, which spans -1 to 1. The scale is 2 / 255 and decoding is (byte −
  // offset) × scale, so the offset 127.5 (rounded to 127.49999) is the byte of 0. Encoding, value
  // / scale + offset, truncates: 0 gives 127.49999 → 127, 0.5 gives 191.25 → 191, and 1 gives
  // 254.99999 → 254. So no encoded vertex reaches byte 255.
  MakeMesh(mesh, {Vertex(-1, 5, 0), Vertex(0, 5, 0), Vertex(0.5f, 5, 0), Vertex(1, 5, 0)});
  const MeshFrame& f = mesh.frames.items[0];
  EXPECT_EQ(f.quantScale[0], 0.0078431377f);
  EXPECT_EQ(f.quantOffset[0], 127.49999f);
  const int expected[] = {0, 127, 191, 254};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(f.packed.items[k].x, expected[k]) << k;
  // All vertices in the plane y = 5: scale 1, offset -5, byte 0, decoded back to 5.
  EXPECT_EQ(f.quantScale[1], 1.0f);
  EXPECT_EQ(f.quantOffset[1], -5.0f);
  EXPECT_EQ(f.packed.items[2].y, 0);
  EXPECT_EQ(mesh.Decode(f, 2).y, 5.0f);
  // Byte 255 is set by hand on a copy: (255 − 127.49999) × 2/255 decodes to one float step above
  // 1.
  MeshFrame top = f;
  top.packed.items[0].x = 255;
  EXPECT_EQ(mesh.Decode(top, 0).x, 1.0000001f);
  // Packing leaves the normals open to generation and empties the source records it consumed.
  EXPECT_EQ(mesh.normalsFinal, 0);
  EXPECT_EQ(f.source.count, 0);

  // A frame of breaks only has no vertex to bound.
  MakeMesh(mesh, {Break(StripBreak), Break(FanBreak)});
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(mesh.frames.items[0].quantScale[a], 1.0f);
    // The offset must be −0.0, with its sign bit set; EXPECT_EQ on floats could not tell it from
    // +0.0, hence bit_cast.
    EXPECT_EQ(std::bit_cast<uint32_t>(mesh.frames.items[0].quantOffset[a]), 0x80000000u);
  }
}

TEST(QuantisationTest, ColoursBeyond256NeverBecomeBreaks) {
  MeshObjectX mesh;
  std::vector<RenderVertex> source = {Break(StripBreak)};
  // Vertex i carries colour code i, so 300 distinct codes compete for a table that holds at most
  // 256 entries.
  for (uint32_t i = 0; i < 300; ++i) source.push_back(Vertex(static_cast<float>(i), 0, 0, i));
  MakeMesh(mesh, source);
  EXPECT_EQ(mesh.colorTable.count, 256);
  const MeshFrame& f = mesh.frames.items[0];
  // k starts at 1 to skip the break record at index 0.
  for (int k = 1; k < f.packed.count; ++k) {
    const uint32_t code = mesh.colorTable.items[f.packed.items[k].colorIndex];
    // Every vertex must map to a real colour, never to NoColour or any code at or above it.
    ASSERT_LT(code, NoColour) << k;
    // Vertex k has code k − 1, so vertices 1 to 255 keep codes 0 to 254 exactly; beyond that, only
    // vertex 256 is checked below.
    if (k <= 255) {
      EXPECT_EQ(code, k - 1u);
    }
  }
  // Red 255 is missing from the full table; red 254 is its nearest.
  EXPECT_EQ(mesh.colorTable.items[f.packed.items[256].colorIndex], 254u);
}

// A second frame with different u and v shows that the texture tables are built once, from frame 0
// only.
TEST(QuantisationTest, TextureTablesComeFromTheFirstFrame) {
  MeshObjectX mesh;
  mesh.frames.Append(MeshFrame());
  mesh.frames.Append(MeshFrame());
  mesh.frames.items[0].source.Append(Vertex(0, 0, 0, 0xFFFFFF, 0.25f, 0.5f));
  mesh.frames.items[1].source.Append(Vertex(0, 0, 0, 0xFFFFFF, 9.0f, 9.0f));
  mesh.Rebuild();
  ASSERT_EQ(mesh.texU.count, 1);
  EXPECT_EQ(mesh.texU.items[0], 0.25f);
  EXPECT_EQ(mesh.texV.items[0], 0.5f);
}

// Triangles named by the u coordinate of their vertices (1 = A, 2 = B, ...).
struct ExpandCase {
  const char* name;
  std::vector<uint32_t> codes;  // 0 = next vertex, anything else a break code
  // The expected triangles, each given as the u labels of its three corners, in order.
  std::vector<std::vector<int>> triangles;
};

TEST(RenderListTest, ExpansionByBreakCodes) {
  // Traces: a strip turns vertices 1–5 into (1,2,3), then (3,2,4) with the first two corners
  // swapped to keep the winding, then (3,4,5). A fan keeps corner 1 and pairs it with each
  // following edge. A list, like no break at all, takes vertices three at a time and drops the one
  // or two left over.
  const std::vector<ExpandCase> cases = {
      {"no break: separate triangles", {0, 0, 0, 0, 0, 0, 0}, {{1, 2, 3}, {4, 5, 6}}},
      {"strip of five", {StripBreak, 0, 0, 0, 0, 0}, {{1, 2, 3}, {3, 2, 4}, {3, 4, 5}}},
      {"strip restarted",
       {StripBreak, 0, 0, 0, 0, StripBreak, 0, 0, 0},
       {{1, 2, 3}, {3, 2, 4}, {5, 6, 7}}},
      {"fan of five", {FanBreak, 0, 0, 0, 0, 0}, {{1, 2, 3}, {1, 3, 4}, {1, 4, 5}}},
      {"list leftovers dropped", {ListBreak, 0, 0, 0, 0, 0}, {{1, 2, 3}}},
      {"two leftovers dropped", {0, 0}, {}},
  };
  for (const ExpandCase& c : cases) {
    std::vector<RenderVertex> source;
    // next counts only vertices, so break records take no label and u runs 1, 2, 3 over the
    // vertices.
    int next = 1;
    for (uint32_t code : c.codes) {
      source.push_back(
          code == 0 ? Vertex(static_cast<float>(next), 0, 0, 0xFFFFFF, static_cast<float>(next))
                    : Break(code));
      if (code == 0) ++next;
    }
    MeshObjectX mesh;
    MakeMesh(mesh, source);
    mesh.BuildRenderLists();
    const MeshFrame& f = mesh.frames.items[0];
    // Each triangle is three expanded vertices.
    ASSERT_EQ(f.triangles.count, static_cast<int32_t>(c.triangles.size() * 3)) << c.name;
    for (size_t t = 0; t < c.triangles.size(); ++t) {
      for (int i = 0; i < 3; ++i)
        EXPECT_EQ(f.triangles.items[t * 3 + i].u, c.triangles[t][i]) << c.name << " " << t;
    }
    // With a single frame, baseTriangles matches that frame's count.
    EXPECT_EQ(mesh.baseTriangles.count, f.triangles.count) << c.name;
    // Made at its size at once: a list grown append by append is copied over and over. An empty
    // one takes no storage.
    EXPECT_EQ(f.triangles.capacity, f.triangles.count == 0 ? 0 : f.triangles.count + 1) << c.name;
  }
}

TEST(RenderListTest, DecodedVerticesColoursAndLists) {
  // FreshLists resets the front end, so the mesh's list gets number 0 and is the only one.
  FreshLists gl;
  MeshObjectX mesh;
  // A red vertex, a "no colour" vertex (drawn white) and a white one; v is negated on decoding.
  MakeMesh(mesh,
           {Vertex(0, 0, 0, 0x0000FF, 0.5f, 0.25f), Vertex(1, 0, 0, NoColour), Vertex(0, 1, 0)});
  mesh.BuildRenderLists();
  const MeshFrame& f = mesh.frames.items[0];
  ASSERT_EQ(f.triangles.count, 3);
  EXPECT_EQ(f.triangles.items[0].u, 0.5f);
  EXPECT_EQ(f.triangles.items[0].v, -0.25f);
  // Colour 0x0000FF decodes to red, so the low byte carries red.
  EXPECT_EQ(f.triangles.items[0].r, 1.0f);
  EXPECT_EQ(f.triangles.items[0].g, 0.0f);
  // A NoColour vertex keeps its code but is drawn with white channels.
  EXPECT_EQ(f.triangles.items[1].colorCode, NoColour);
  EXPECT_EQ(f.triangles.items[1].g, 1.0f);
  // A colour other than white or NoColour sets usesColors.
  EXPECT_EQ(mesh.usesColors, 1);
  // One list, recorded as separate triangles with normals, texture coordinates and colours.
  ASSERT_EQ(gl.Count(), 1);
  ASSERT_EQ(mesh.listIds.count, 1);
  EXPECT_EQ(mesh.listIds.items[0], 0);
  const fixgl::VertexList& list = gl.List(0);
  ASSERT_EQ(list.vertices.count, 3);
  EXPECT_EQ(std::vector<int32_t>(list.indices.items, list.indices.items + list.indices.count),
            (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(list.hasColor, 1);
  EXPECT_EQ(list.hasNormal, 1);
  EXPECT_EQ(list.hasTexture, 1);
  const fixgl::FixedVertex& first = list.vertices.items[0];
  const auto fixed = [](float f) { return fixgl::FixedFromFloat(f); };
  // The first corner in fixed point. Its decoded position is exactly 0. Its normal byte is still
  // 0, so it takes table entry 0, whose y component is 0. Its v is the negated −0.25.
  EXPECT_EQ((std::vector<int32_t>{first.x, first.y, first.z, first.nx, first.ny, first.nz, first.u,
                                  first.v, first.r, first.g, first.b}),
            (std::vector<int32_t>{0, 0, 0, fixed(VertexNormalTable[0][0]), 0,
                                  fixed(VertexNormalTable[0][2]), fixed(0.5f), fixed(-0.25f),
                                  fixed(1), 0, 0}));

  // White and "no colour" only: no colour anywhere.
  MakeMesh(mesh, {Vertex(0, 0, 0), Vertex(1, 0, 0, NoColour), Vertex(0, 1, 0)});
  mesh.BuildRenderLists();
  EXPECT_EQ(mesh.usesColors, 0);
  EXPECT_EQ(mesh.listIds.items[0], 0) << "recompiled into the list it had";
  EXPECT_EQ(gl.List(0).hasColor, 0);
  // Without colours, the list's vertices still carry full white.
  EXPECT_EQ(gl.List(0).vertices.items[0].g, fixed(1));
  EXPECT_EQ(gl.Count(), 1) << "no list was leaked";
}

TEST(RenderListTest, FramesGetConsecutiveListsAndALargerLaterFrameFits) {
  FreshLists gl;
  MeshObjectX mesh;
  mesh.frames.Append(MeshFrame());
  mesh.frames.Append(MeshFrame());
  // Frame 0 holds only a list break, so it expands into no triangle.
  mesh.frames.items[0].source.Append(Break(ListBreak));
  for (int i = 0; i < 9; ++i)
    mesh.frames.items[1].source.Append(Vertex(static_cast<float>(i), 0, 0));
  mesh.Rebuild();
  mesh.BuildRenderLists();
  mesh.ComputeBounds();
  ASSERT_EQ(mesh.listIds.count, 2);
  EXPECT_EQ(mesh.listIds.items[0], 0);
  EXPECT_EQ(mesh.listIds.items[1], 1);
  ASSERT_EQ(gl.Count(), 2) << "an empty frame still gets its list";
  EXPECT_EQ(gl.List(0).vertices.count, 0);
  const fixgl::VertexList& nine = gl.List(1);
  ASSERT_EQ(nine.vertices.count, 9);
  // Indices 0 to 8 in order: one index per vertex, with no sharing.
  std::vector<int32_t> separate(9);
  for (int32_t i = 0; i < 9; ++i) separate[static_cast<size_t>(i)] = i;
  EXPECT_EQ(std::vector<int32_t>(nine.indices.items, nine.indices.items + nine.indices.count),
            separate)
      << "recorded as separate triangles";
  EXPECT_EQ(mesh.frames.items[0].radius, 0.0f);
  EXPECT_EQ(mesh.frames.items[0].centroid[0], 0.0f) << "an empty frame's centre is 0, not NaN";
}

TEST(RenderListTest, BoundsOfCoincidentAndSpreadVertices) {
  MeshObjectX mesh;
  // All three vertices coincide. A range of 0 gives scale 1, so each byte 0 decodes exactly to 2
  // and the radius is exactly 0.
  MakeMesh(mesh, {Vertex(2, 2, 2), Vertex(2, 2, 2), Vertex(2, 2, 2)});
  mesh.BuildRenderLists();
  mesh.ComputeBounds();
  EXPECT_EQ(mesh.frames.items[0].radius, 0.0f);
  EXPECT_EQ(mesh.frames.items[0].centroid[0], 2.0f);

  MakeMesh(mesh, {Vertex(0, 0, 0), Vertex(3, 0, 0), Vertex(0, 3, 0)});
  mesh.BuildRenderLists();
  mesh.ComputeBounds();
  const MeshFrame& f = mesh.frames.items[0];
  // x spans 0 to 3, so the scale is 3/255. The vertex at 3 encodes to 254 and decodes to 3 −
  // 3/255, so the mean of 0, 3 − 3/255 and 0 is 1 − 1/255.
  EXPECT_NEAR(f.centroid[0], 1.0f - 1.0f / 255 * 3 / 3, 0.02f);
  // From the centroid near (1, 1, 0), the farthest corners (3,0,0) and (0,3,0) lie at √5; the 0.02
  // tolerance absorbs quantisation.
  EXPECT_NEAR(f.radius, std::sqrt(4.0f + 1.0f), 0.02f);
}

TEST(GenerateNormalsTest, SingleTriangleAndStripSums) {
  MeshObjectX mesh;
  // Triangle in the z = 0 plane, counter-clockwise: the generated normal is -(p1-p0)x(p2-p0) = -z.
  MakeMesh(mesh, {Vertex(0, 0, 0), Vertex(1, 0, 0), Vertex(0, 1, 0)});
  mesh.GenerateNormals(true, false, false);
  const int32_t minusZ = NearestTableNormal(0, 0, -1);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(mesh.frames.items[0].packed.items[k].normal, minusZ);
  // Generating normals marks them final.
  EXPECT_EQ(mesh.normalsFinal, 1);

  // A strip folded along BC: A, B, C in z = 0, D above. B and C take the sum of both triangles.
  MakeMesh(mesh,
           {Break(StripBreak), Vertex(0, 0, 0), Vertex(1, 0, 0), Vertex(0, 1, 0), Vertex(1, 1, 1)});
  mesh.GenerateNormals(true, false, false);
  const MeshFrame& f = mesh.frames.items[0];
  // (c − b) × (b − a) equals −(b − a) × (c − a), the same rule stated for the single triangle.
  auto normalOf = [&](const float* a, const float* b, const float* c) {
    const float e1[3] = {c[0] - b[0], c[1] - b[1], c[2] - b[2]};
    const float e2[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    return std::vector<float>{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                              e1[0] * e2[1] - e1[1] * e2[0]};
  };
  float p[4][3];
  for (int k = 0; k < 4; ++k) {
    // Positions are the decoded ones, read from index k + 1 past the break, so the expected
    // normals come from the same quantised points the mesh used.
    const RenderVertex d = mesh.Decode(f, k + 1);
    p[k][0] = d.x, p[k][1] = d.y, p[k][2] = d.z;
  }
  const std::vector<float> n1 = normalOf(p[0], p[1], p[2]);
  // The corners shift along the strip: the second triangle is walked as (B, C, D), flipped.
  std::vector<float> n2 = normalOf(p[1], p[2], p[3]);
  for (float& v : n2) v = -v;
  // A and D each belong to one triangle only; B and C belong to both, so they take the
  // unnormalised sum.
  EXPECT_EQ(f.packed.items[1].normal, NearestTableNormal(n1[0], n1[1], n1[2]));
  EXPECT_EQ(f.packed.items[4].normal, NearestTableNormal(n2[0], n2[1], n2[2]));
  EXPECT_EQ(f.packed.items[2].normal,
            NearestTableNormal(n1[0] + n2[0], n1[1] + n2[1], n1[2] + n2[2]));
  EXPECT_EQ(f.packed.items[3].normal, f.packed.items[2].normal);
  EXPECT_EQ(f.packed.items[0].normal, 0) << "a break's bytes stay 0";
}

TEST(GenerateNormalsTest, FinalNormalsAreLeftAlone) {
  FreshLists gl;
  MeshObjectX mesh;
  MakeMesh(mesh, {Vertex(0, 0, 0), Vertex(1, 0, 0), Vertex(0, 1, 0)});
  mesh.normalsFinal = 1;
  // With normalsFinal already set, nothing is generated, and the render lists are not built
  // either, so the list table stays empty.
  mesh.GenerateNormals(true, true, false);
  EXPECT_EQ(gl.Count(), 0) << "nothing generated, nothing rebuilt";
  EXPECT_EQ(mesh.frames.items[0].triangles.count, 0);
  // A normal byte still at 0 shows that no normal was written.
  EXPECT_EQ(mesh.frames.items[0].packed.items[0].normal, 0);
}

TEST(MeshRecordTest, ClearAssignAndResize) {
  FreshLists gl;
  MeshObjectX mesh;
  MakeMesh(mesh, {Vertex(0, 0, 0), Vertex(1, 0, 0), Vertex(0, 1, 0)});
  mesh.BuildRenderLists();
  const PackedVertex* storage = mesh.frames.items[0].packed.items;
  // Clear(false) zeroes the count but keeps each frame's storage, which is read here past the
  // count to check it.
  mesh.Clear(false);
  EXPECT_EQ(mesh.frames.count, 0);
  EXPECT_EQ(mesh.listIds.count, 1) << "lists survive a clear";
  EXPECT_EQ(mesh.frames.items[0].packed.items, storage) << "storage kept for reuse";
  // Clear(true) frees the frame array; the compiled lists are kept either way.
  mesh.Clear(true);
  EXPECT_EQ(mesh.frames.items, nullptr);
  EXPECT_EQ(mesh.listIds.count, 1);

  MeshFrame empty, full;
  empty.quantScale[1] = 3.0f;
  full.packed.Append(PackedVertex{});
  full.radius = 7.0f;
  // Assign copies the packed vertices and the quantisation into the target's existing storage, but
  // not the radius or centroid.
  MeshFrame::Assign(full, empty);
  EXPECT_EQ(full.packed.count, 0);
  EXPECT_NE(full.packed.items, nullptr);
  EXPECT_EQ(full.quantScale[1], 3.0f);
  EXPECT_EQ(full.radius, 7.0f) << "bounds are not copied";

  GrowVector<MeshObjectX> meshes(128, 4);
  // A requested size below the current capacity leaves the count untouched.
  ResizeMeshVector(meshes, 1);
  EXPECT_EQ(meshes.count, 0);
  // The count is raised by hand so that item 1 is live when the vector grows.
  meshes.count = 2;
  meshes.items[1].textureA = 5;
  meshes.items[1].texU.Append(1.5f);
  // Growing past capacity moves each mesh along with its own fields and vectors, so textureA and
  // the texU value survive.
  ResizeMeshVector(meshes, 40);
  EXPECT_EQ(meshes.count, 2);
  EXPECT_GT(meshes.capacity, 40);
  EXPECT_EQ(meshes.items[1].textureA, 5);
  EXPECT_EQ(meshes.items[1].texU.items[0], 1.5f);
}

}  // namespace mesh_test
