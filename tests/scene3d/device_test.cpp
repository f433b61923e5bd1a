// The 3D device: construction, the transform stack, camera and projection, building, loading and
// drawing objects, and the object queries, with the GL front end and the 2D device recorded.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "scene3d/commands3d.h"
#include "scene3d/device3d.h"
#include "scene3d_test_util.h"

using namespace scene3d_test;

using Device3DTest = DeviceFixture;

namespace {

Vec3 Apply(const float* m, Vec3 v) { return TransformPoint(m, v); }

void ExpectNear(const Vec3& got, const Vec3& want, const char* name) {
  EXPECT_NEAR(got.x, want.x, 1e-5) << name;
  EXPECT_NEAR(got.y, want.y, 1e-5) << name;
  EXPECT_NEAR(got.z, want.z, 1e-5) << name;
}

// Builds object n by hand from triangles given as separate-triangle breaks.
void BuildTriangles(int32_t n, const std::vector<Vec3>& corners, uint32_t colour = 0x00FFFFFF) {
  Device3D->BeginBuild(n, 0);
  for (const Vec3& c : corners) Device3D->AppendVertex(c.x, c.y, c.z, 0, 0, colour);
  Device3D->FinishBuild();
}

}  // namespace

TEST_F(Device3DTest, ConstructionAndSwitches) {
  EXPECT_EQ(device->objectTable.count, kObjectCount);
  ObjectTableEntry* last = device->Object(4095);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->loaded, 0);
  EXPECT_EQ(last->meshes.count, 0);
  EXPECT_EQ(device->Object(4096), nullptr);
  EXPECT_EQ(device->Object(-1), nullptr);
  EXPECT_EQ(device->normalMode, 2);
  EXPECT_EQ(device->currentTransform, 0);
  EXPECT_EQ(device->transforms[0].upToDate, 1);
  EXPECT_EQ(device->up[1], 1.0f);
  device->RenderObject(4095, 0, 0, 0, false);
  EXPECT_TRUE(Take().empty()) << "an empty object draws nothing";

  device->SetActiveFlag(0x102);
  EXPECT_EQ(device->activeFlag, 2);
  device->SetFaceCulling(5);
  EXPECT_EQ(device->cullMode, 5);
  device->SetFaceCulling(-1);
  device->SetFaceCulling(0);
  device->SetFaceCulling(1);
  EXPECT_EQ(Take(), (std::vector<std::string>{"cull 1028", "cull 0", "cull 1029"}));
  device->ClearDepthBuffer();
  EXPECT_EQ(Take(), std::vector<std::string>{"cleardepth"});
}

struct TransformCase {
  const char* name;
  std::function<void()> commands;
  Vec3 in, out;
};

TEST_F(Device3DTest, TransformStackTable) {
  const std::vector<TransformCase> cases = {
      {"translation", [] { SetTranslation(1, 2, 3); }, {0, 0, 0}, {1, 2, 3}},
      {"rotation about +z", [] { QueueRotation(90, 0, 0, 5); }, {1, 0, 0}, {0, 1, 0}},
      {"rotation about -z", [] { QueueRotation(90, 0, 0, -5); }, {1, 0, 0}, {0, -1, 0}},
      {"zero axis skipped", [] { QueueRotation(90, 0, 0, 0); }, {1, 0, 0}, {1, 0, 0}},
      {"short axis skipped", [] { QueueRotation(90, 5e-5, 5e-5, 0); }, {1, 0, 0}, {1, 0, 0}},
      {"one short component is an axis", [] { QueueRotation(90, 5e-5, 0, 0); }, {0, 1, 0}, {0, 0, 1}},
      {"general axis", [] { QueueRotation(120, 1, 1, 1); }, {1, 0, 0}, {0, 1, 0}},
      {"first rotation acts first",
       [] {
         QueueRotation(90, 0, 0, 1);
         QueueRotation(90, 1, 0, 0);
       },
       {1, 0, 0},
       {0, 0, 1}},
      {"scale then translation",
       [] {
         SetScale(2, 2, 2);
         SetTranslation(1, 0, 0);
       },
       {1, 0, 0},
       {3, 0, 0}},
      {"scale drops queued rotations",
       [] {
         QueueRotation(90, 0, 0, 1);
         SetScale(1, 1, 1);
       },
       {1, 0, 0},
       {1, 0, 0}},
      {"child under parent",
       [] {
         SetTranslation(1, 0, 0);
         PushTransform();
         SetTranslation(0, 1, 0);
       },
       {0, 0, 0},
       {1, 1, 0}},
      {"pop returns to the parent",
       [] {
         SetTranslation(1, 0, 0);
         PushTransform();
         SetTranslation(0, 1, 0);
         Device3D->BuildMatrix();
         PopTransform();
       },
       {0, 0, 0},
       {1, 0, 0}},
      {"rotation after a build applies everything again",
       [] {
         SetTranslation(1, 0, 0);
         Device3D->BuildMatrix();
         QueueRotation(90, 0, 0, 1);
       },
       {1, 0, 0},
       {2, 1, 0}},
      {"queued matrix",
       [] {
         NumberArray m;
         m.Dimension(16);
         const double values[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1};
         for (int i = 0; i < 16; ++i) *m.At(i) = values[i];
         MultiplyTransform(m);
       },
       {0, 0, 0},
       {4, 5, 6}},
      {"pop at 0 twice resets",
       [] {
         SetTranslation(7, 7, 7);
         PopTransform();
         PopTransform();
       },
       {1, 0, 0},
       {1, 0, 0}},
  };
  for (const TransformCase& c : cases) {
    device->EmptyTransformStack();
    c.commands();
    device->BuildMatrix();
    ExpectNear(Apply(device->Current().model, c.in), c.out, c.name);
    const std::vector<float> once(device->Current().model, device->Current().model + 16);
    device->BuildMatrix();
    EXPECT_EQ(std::vector<float>(device->Current().model, device->Current().model + 16), once) << c.name;
  }
}

TEST_F(Device3DTest, TransformLimits) {
  for (int i = 0; i < 17; ++i) QueueRotation(10, 0, 0, 1);
  EXPECT_EQ(device->Current().rotationCount, 16);
  EXPECT_EQ(device->Current().upToDate, 0);
  NumberArray m;
  m.Dimension(16);
  for (int i = 0; i < 17; ++i) MultiplyTransform(m);
  EXPECT_EQ(device->Current().matrixCount, 16);
  device->EmptyTransformStack();
  for (int i = 0; i < 20; ++i) PushTransform();
  EXPECT_EQ(device->currentTransform, 15) << "pushes beyond the 16 entries are ignored";
  const float model14 = device->transforms[15].model[14];
  SetTranslation(0, 0, 9);
  device->BuildMatrix();
  EXPECT_EQ(device->transforms[15].model[14], model14 + 9.0f);
}

TEST_F(Device3DTest, CameraAndProjection) {
  SetUpVector(0, 0, 1);
  device->SetupPerspective(1, 100, 40);
  EXPECT_EQ(perspective, (std::vector<float>{40, 1.3333334f, 1, 100}));
  EXPECT_NEAR(device->viewTangent, 1.0, 1e-6);
  EXPECT_EQ(device->up[2], 0.0f);
  EXPECT_EQ(device->up[1], 1.0f);
  EXPECT_EQ(Take(), (std::vector<std::string>{"perspective", "depth 1", "cull 0", "bind -1 -1 0"}));
  clipWidth = 160;
  device->SetupPerspective(1, 100, 84);
  EXPECT_EQ(perspective[1], 0.6666667f);
  EXPECT_NEAR(device->viewTangent, 57.29, 0.01);
  device->SetupPerspective(1, 100, 120);
  EXPECT_NEAR(device->viewTangent, 57.29, 0.01);
  EXPECT_EQ(perspective[0], 120.0f);

  PushTransform();
  PushTransform();
  PushTransform();
  SetTranslation(3, 3, 3);
  device->PlaceCamera(1, 2, 3, 4, 5, 6);
  EXPECT_EQ(device->currentTransform, 0);
  EXPECT_EQ(device->transforms[0].upToDate, 1);
  EXPECT_EQ(device->transforms[3].translation[0], 3.0f) << "entries above 0 keep their contents";
  EXPECT_EQ(lookAt, (std::vector<float>{1, 2, 3, 4, 5, 6, 0, 1, 0}));
}

TEST_F(Device3DTest, BuildingObjects) {
  device->BeginBuild(7, 1);
  device->AppendVertex(0, 0, 0, 0, 0, 0x0000FF);
  device->AppendVertex(1, 0, 0, 0, 0, 0xFFFFFFFE);
  const GrowVector<RenderVertex>& source = device->Object(7)->meshes.items[0].frames.items[0].source;
  ASSERT_EQ(source.count, 3);
  EXPECT_EQ(source.items[0].colorCode, StripBreak);
  EXPECT_EQ(std::vector<float>({source.items[1].r, source.items[1].g, source.items[1].b}),
            std::vector<float>({1, 0, 0}));
  EXPECT_EQ(std::vector<float>({source.items[2].r, source.items[2].g, source.items[2].b}),
            std::vector<float>({1, 1, 1}));
  device->BeginBuild(7, 1);
  device->AppendVertex(0, 0, 0, 0, 0, 0x0000FF);
  device->AppendVertex(1, 0, 0, 0, 0, 0xFFFFFF);
  device->AppendVertex(0, 1, 0, 0, 0, 0xFFFFFF);
  device->FinishBuild();
  ObjectTableEntry& e = *device->Object(7);
  EXPECT_EQ(e.loaded, 1);
  EXPECT_EQ(e.isScene, 0);
  ASSERT_EQ(e.meshes.count, 1);
  EXPECT_EQ(e.meshes.items[0].frames.items[0].triangles.count, 3);
  device->AppendVertex(5, 5, 5, 0, 0, 0);
  device->FinishBuild();
  EXPECT_EQ(e.meshes.items[0].frames.items[0].source.count, 0) << "appends and finishes while idle do nothing";

  const int modes[] = {0, 1, 2, 7};
  const uint32_t codes[] = {ListBreak, StripBreak, FanBreak, StripBreak};
  for (int i = 0; i < 4; ++i) {
    device->BeginBuild(8, modes[i]);
    EXPECT_EQ(device->Object(8)->meshes.items[0].frames.items[0].source.items[0].colorCode, codes[i]);
  }
  device->AppendVertex(0, 0, 0, 0, 0, 0);
  device->AppendVertex(1, 0, 0, 0, 0, 0);
  device->FinishBuild();
  EXPECT_EQ(device->Object(8)->loaded, 1);
  EXPECT_EQ(device->Object(8)->meshes.items[0].frames.items[0].triangles.count, 0);
  device->BeginBuild(9, 1);
  device->FinishBuild();
  EXPECT_EQ(device->Object(9)->loaded, 1);
  EXPECT_EQ(device->Object(9)->meshes.items[0].frames.count, 0);

  // A new build of an object outside the table still ends the build before it, which keeps what
  // it had and gets none of the new build's vertices.
  device->BeginBuild(9, 1);
  device->AppendVertex(0, 0, 0, 0, 0, 0);
  device->BeginBuild(4096, 1);
  device->AppendVertex(1, 0, 0, 0, 0, 0);
  device->AppendVertex(0, 1, 0, 0, 0, 0);
  device->FinishBuild();
  EXPECT_EQ(Rainbows3D::CurrentBuildObject, -1);
  EXPECT_EQ(device->Object(9)->meshes.items[0].frames.items[0].source.count, 2);
  EXPECT_EQ(device->Object(9)->loaded, 0);
}

// A load into the object being built leaves the build going on whatever the load left: a scene
// without meshes, or a failed mesh load's empty mesh. Appends then have no frame to go to.
TEST_F(Device3DTest, LoadIntoTheObjectBeingBuilt) {
  TempDir dir;
  StdoutCapture quiet;
  WriteFile(dir / "scene.txt", ";QMW");
  for (const std::string name : {"scene.txt", "missing.qmd"}) {
    device->BeginBuild(1, 1);
    device->AppendVertex(0, 0, 0, 0, 0, 0xFF);
    device->LoadModelFile((dir / name).c_str(), 1);
    device->AppendVertex(1, 0, 0, 0, 0, 0xFF);
    device->AppendPrimitiveBreak(1);
    device->AppendVertex(0, 1, 0, 0, 0, 0xFF);
    device->FinishBuild();
    EXPECT_EQ(Rainbows3D::CurrentBuildObject, -1) << name;
    EXPECT_EQ(device->Object(1)->loaded, 1) << name;
    EXPECT_EQ(CountModelFaces(1), 0.0) << name;
    RenderModel(1, 0);
  }
}

TEST_F(Device3DTest, NormalModesOnTwoStripsMeetingAtACorner) {
  auto build = [&](int32_t mode) {
    device->normalMode = mode;
    device->BeginBuild(1, 1);
    device->AppendVertex(0, 0, 0, 0, 0, 0xFFFFFF);  // the shared corner, strip in z = 0
    device->AppendVertex(1, 0, 0, 0, 0, 0xFFFFFF);
    device->AppendVertex(0, 1, 0, 0, 0, 0xFFFFFF);
    device->AppendPrimitiveBreak(1);
    device->AppendVertex(0, 0, 0, 0, 0, 0xFFFFFF);  // the same corner, strip in x = 0
    device->AppendVertex(0, 1, 0, 0, 0, 0xFFFFFF);
    device->AppendVertex(0, 0, 1, 0, 0, 0xFFFFFF);
    device->FinishBuild();
    const GrowVector<PackedVertex>& p = device->Object(1)->meshes.items[0].frames.items[0].packed;
    return std::make_pair(p.items[1].normal, p.items[5].normal);
  };
  const auto byPosition = build(2);
  EXPECT_EQ(byPosition.first, byPosition.second);
  const auto byIndex = build(1);
  EXPECT_NE(byIndex.first, byIndex.second);
  const auto none = build(0);
  EXPECT_EQ(none.first, 0);
  EXPECT_EQ(none.second, 0);
}

TEST_F(Device3DTest, DrawingAndListReuse) {
  BuildTriangles(3, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  EXPECT_EQ(lists.next, 101) << "one list for one frame";
  Take();
  SetTranslation(1, 0, 0);
  RenderModel(3, 0);
  EXPECT_EQ(Take(), (std::vector<std::string>{"bind -1 -1 0", "push", "mult", "call 100 1", "pop"}));
  EXPECT_EQ(lastMatrix[12], 1.0f);
  RenderModel(3, 1);
  RenderModel(3, -1);
  RenderModel(5000, 0);
  EXPECT_EQ(Take(), (std::vector<std::string>{"bind -1 -1 0", "bind -1 -1 0", "bind -1 -1 0"}))
      << "frames and objects outside their tables draw nothing";
  for (int i = 0; i < 50; ++i) BuildTriangles(3, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, {2, 0, 0}});
  EXPECT_EQ(lists.next, 101) << "rebuilding recompiles the same list";
}

TEST_F(Device3DTest, LoadingAndSaving) {
  TempDir dir;
  StdoutCapture quiet;
  EXPECT_EQ(device->LoadModelFile((dir / "missing.qmd").c_str(), 2), 0);
  ASSERT_EQ(device->Object(2)->meshes.count, 1);
  EXPECT_EQ(device->Object(2)->loaded, 0);
  // A text mesh whose only frame is empty loads nothing, and drawing it stays harmless.
  WriteFile(dir / "empty.txt", "QMDA 1 0 0 1 0");
  EXPECT_EQ(device->LoadModelFile((dir / "empty.txt").c_str(), 2), 0);
  EXPECT_EQ(device->Object(2)->meshes.items[0].frames.count, 0);
  RenderModel(2, 0);

  BuildTriangles(4, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 0x0000FF);
  EXPECT_EQ(device->SaveModelFile((dir / "tri.qmd").c_str(), 4), 1);
  EXPECT_EQ(device->SaveModelFile((dir / "never.qmd").c_str(), 4000), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "never.qmd"));
  EXPECT_EQ(device->SaveModelFile((dir / "no/dir/x.qmd").c_str(), 4), 0);
  EXPECT_EQ(device->LoadModelFile((dir / "tri.qmd").c_str(), 2), 1);
  ObjectTableEntry& e = *device->Object(2);
  EXPECT_EQ(e.loaded, 1);
  EXPECT_EQ(e.meshes.items[0].frames.items[0].triangles.count, 3);
  EXPECT_EQ(e.meshes.items[0].frames.items[0].triangles.items[0].r, 1.0f);

  // The scene test is the exact first four bytes.
  WriteFile(dir / "scene.txt", ";QMW");
  EXPECT_EQ(device->LoadModelFile((dir / "scene.txt").c_str(), 2), 1);
  EXPECT_EQ(e.isScene, 1);
  EXPECT_EQ(e.loaded, 1);
  EXPECT_EQ(e.meshes.count, 0);
  WriteFile(dir / "scene.txt", ";QMX");
  EXPECT_EQ(device->LoadModelFile((dir / "scene.txt").c_str(), 2), 0);
  EXPECT_EQ(e.isScene, 0);
}

TEST_F(Device3DTest, ScenesAndSingleMeshObjectsDrawTheirMeshes) {
  for (int n : {10, 11}) BuildTriangles(n, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  // Object 12 holds two meshes: copies of objects 10 and 11.
  ObjectTableEntry& e = *device->Object(12);
  ResizeMeshVector(e.meshes, 2);
  e.meshes.count = 2;
  e.meshes.items[0] = device->Object(10)->meshes.items[0];
  e.meshes.items[1] = device->Object(11)->meshes.items[0];
  e.loaded = 1;
  Take();
  RenderModel(12, 0);
  EXPECT_EQ(Take(), (std::vector<std::string>{"bind -1 -1 0", "push", "mult", "call 100 1", "pop"}));
  e.isScene = 1;
  SelectTextures(4, 5);
  Take();
  RenderModel(12, 0);
  EXPECT_EQ(Take(), (std::vector<std::string>{"bind 4 5 0", "bind -1 -1 0", "push", "mult", "call 100 1", "pop",
                                              "bind -1 -1 0", "push", "mult", "call 101 1", "pop"}));
  e.textureSlots.Append(0);
  RenderModel(12, 0);
  EXPECT_EQ(Take(), (std::vector<std::string>{"bind 4 5 0", "push", "mult", "call 100 1", "pop", "push", "mult",
                                              "call 101 1", "pop"}));
}

TEST_F(Device3DTest, QueriesAgainstAPlacedObject) {
  BuildTriangles(1, {{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}});
  SetTranslation(10, 0, 0);
  EXPECT_EQ(TestSphereHit(1, 0, 0.5, 10, 0, 0.2), 1.0);
  EXPECT_EQ(TestSphereHit(1, 0, 0.5, 0, 0, 0.2), 0.0);
  EXPECT_EQ(TestSphereHit(1, 0, -5, 10, 0, 0), 0.0) << "a negative radius holds nothing";
  EXPECT_EQ(TestSphereHit(1, -1, 0.5, 10, 0, 0.2), 0.0);
  EXPECT_EQ(TestSphereHit(1, 1, 0.5, 10, 0, 0.2), 0.0);
  EXPECT_EQ(TestSphereHit(9999, 0, 0.5, 10, 0, 0.2), 0.0);
  // The box's half axes are (w/2, 0, 0), (0, 0, w/2) and (0, h/2, 0).
  EXPECT_EQ(TestBoxHit(1, 0, 10, 2.9, 0, 0.2, 4), 1.0);
  EXPECT_EQ(TestBoxHit(1, 0, 10, 2.9, 0, 0.2, 3), 0.0);
  EXPECT_EQ(TestBoxHit(1, 0, 10, 0, 0.9, 2, 0.2), 1.0);
  EXPECT_EQ(TestBoxHit(1, 0, 10, 0, 0.9, 1.6, 0.2), 0.0);

  device->EmptyTransformStack();
  BuildTriangles(2, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  EXPECT_EQ(CastRayAtModel(2, 0, 0.25, 0.25, 5, 0, 0, -10), 5.0);
  EXPECT_EQ(CastRayAtModel(2, 0, 0.25, 0.25, 5, 0, 0, 10), -5.0);
  EXPECT_EQ(CastRayAtModel(2, 0, 3, 3, 5, 0, 0, -1), 0.0);
  // Regression: a hand-built sliver rounds the determinant to 0; no false hit.
  BuildTriangles(5, {{0, 0, 0}, {1, 0, 0}, {1, 1e-4f, 0}});
  EXPECT_EQ(CastRayAtModel(5, 0, 3, 0, 1, 0, 0, -1), 0.0);

  // Two meshes: the nearest positive hit wins; without one, the negative nearest zero.
  BuildTriangles(6, {{0, 0, 3}, {1, 0, 3}, {0, 1, 3}});
  ObjectTableEntry& both = *device->Object(7);
  ResizeMeshVector(both.meshes, 2);
  both.meshes.count = 2;
  both.meshes.items[0] = device->Object(2)->meshes.items[0];
  both.meshes.items[1] = device->Object(6)->meshes.items[0];
  EXPECT_NEAR(CastRayAtModel(7, 0, 0.25, 0.25, 6, 0, 0, -1), 3.0, 1e-5);
  EXPECT_NEAR(CastRayAtModel(7, 0, 0.25, 0.25, 1, 0, 0, -1), 1.0, 1e-5);
  EXPECT_NEAR(CastRayAtModel(7, 0, 0.25, 0.25, 5, 0, 0, 1), -2.0, 1e-5);
}

TEST_F(Device3DTest, BoxRejectIsConservative) {
  // Regression: the box [0.477, 2.477]^3 holds the first vertex, but |s|^2 + R^2 is below the
  // squared distance of the centres, which the sum of squares would take for a miss.
  BuildTriangles(1, {{0.57735f, 0.57735f, 0.57735f}, {-0.57735f, 0.57735f, -0.57735f}, {0, -1.1547f, 0}});
  EXPECT_EQ(TestBoxHit(1, 0, 1.47735, 1.47735, 1.47735, 2, 2), 1.0);
  EXPECT_EQ(TestBoxHit(1, 0, 3, 3, 3, 2, 2), 0.0);
}

TEST_F(Device3DTest, ConeQueryAndItsReject) {
  BuildTriangles(1, {{-1, -1, 5}, {1, -1, 5}, {0, 1, 5}});
  EXPECT_EQ(device->ConeTestObject(1, 0, 0, 0, 0, 0, 0, 1, 30), 1.0f);
  EXPECT_EQ(device->ConeTestObject(1, 0, 0, 0, 0, 0, 0, -1, 30), 0.0f);
  EXPECT_EQ(device->ConeTestObject(1, 0, 0, 0, 0, 0, 0, 7, 30), 1.0f) << "the axis is normalised";
  EXPECT_EQ(device->ConeTestObject(1, 0, 0, 0, 0, 0, 0, 1, -30), 1.0f) << "the cone of half angle 30 degrees";
  // The cone follows the object's placement into its coordinates.
  SetTranslation(10, 0, 0);
  EXPECT_EQ(device->ConeTestObject(1, 0, 10, 0, 0, 0, 0, 1, 30), 1.0f);
  EXPECT_EQ(device->ConeTestObject(1, 0, 0, 0, 0, 0, 0, 1, 30), 0.0f);
}

// Random rigid placements: the query, which carries the shape into the mesh, against the mesh's
// triangles carried into the world in long double.
TEST_F(Device3DTest, QueriesUnderRigidTransformsAgainstWorldGeometry) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> u(-3, 3);
  std::uniform_real_distribution<float> ang(-180, 180);
  int compared = 0, hits = 0;
  for (int i = 0; i < 300; ++i) {
    BuildTriangles(1, {{u(rng), u(rng), u(rng)}, {u(rng), u(rng), u(rng)}, {u(rng), u(rng), u(rng)}});
    device->EmptyTransformStack();
    SetTranslation(u(rng), u(rng), u(rng));
    QueueRotation(ang(rng), u(rng), u(rng), u(rng));
    device->BuildMatrix();
    const float* m = device->Current().model;
    const MeshFrame& f = device->Object(1)->meshes.items[0].frames.items[0];
    long double w[3][3];
    for (int k = 0; k < 3; ++k) {
      const RenderVertex& v = f.triangles.items[k];
      for (int r = 0; r < 3; ++r) w[k][r] = (long double)m[r] * v.x + (long double)m[4 + r] * v.y + (long double)m[8 + r] * v.z + m[12 + r];
    }
    // Distance from a random centre to the world triangle, by dense barycentric sampling refined
    // with the plane distance where the projection falls inside.
    const Vec3 c{u(rng), u(rng), u(rng)};
    long double best = 1e30L;
    const int steps = 200;
    for (int a = 0; a <= steps; ++a) {
      for (int b = 0; a + b <= steps; ++b) {
        const long double s = (long double)a / steps, t = (long double)b / steps;
        long double d2 = 0;
        for (int r = 0; r < 3; ++r) {
          const long double p = w[0][r] + s * (w[1][r] - w[0][r]) + t * (w[2][r] - w[0][r]);
          const long double cr = r == 0 ? c.x : (r == 1 ? c.y : c.z);
          d2 += (p - cr) * (p - cr);
        }
        best = std::min(best, d2);
      }
    }
    const long double dist = std::sqrt(best);
    const float radius = 1.5f;
    if (std::fabs(dist - radius) < 0.15L) continue;
    ++compared;
    const bool hit = dist < radius;
    hits += hit;
    EXPECT_EQ(TestSphereHit(1, 0, radius, c.x, c.y, c.z), hit ? 1.0 : 0.0) << i;
  }
  EXPECT_GT(compared, 200);
  EXPECT_GT(hits, 20);
}
