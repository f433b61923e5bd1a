// The 3D device: construction, the transform stack, camera and projection, building, loading and
// drawing objects, and the object queries, through the GL front end and an opened 2D device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "console/console_screen.h"
#include "scene3d/commands3d.h"
#include "scene3d/device3d.h"
#include "scene3d_test_util.h"

namespace device_test {

using namespace scene3d_test;

using Device3DTest = DeviceFixture;

namespace {

// The model matrix is 16 floats with the translation in entries 12 to 14, as the tests here read
// it; TransformPoint applies it to a point.
Vec3 Apply(const float* m, Vec3 v) { return TransformPoint(m, v); }

// Each coordinate may differ by 1e-5, and a failure is tagged with the case name.
void ExpectNear(const Vec3& got, const Vec3& want, const char* name) {
  EXPECT_NEAR(got.x, want.x, 1e-5) << name;
  EXPECT_NEAR(got.y, want.y, 1e-5) << name;
  EXPECT_NEAR(got.z, want.z, 1e-5) << name;
}

// Builds object n by hand from triangles given as separate-triangle breaks.
void BuildTriangles(int32_t n, const std::vector<Vec3>& corners, uint32_t colour = 0x00FFFFFF) {
  // Build mode 0 starts the source with a ListBreak, so each run of three corners is one separate
  // triangle. Every corner gets texture coordinates 0 and the single colour, white unless one is
  // given.
  Device3D->BeginBuild(n, 0);
  for (const Vec3& c : corners) Device3D->AppendVertex(c.x, c.y, c.z, 0, 0, colour);
  Device3D->FinishBuild();
}

}  // namespace

// A fresh device holds kObjectCount entries, indices 0 to 4095. Index 4096 and index -1 give no
// entry at all, so a caller must check for null.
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
  // The model view is kept so the test can show that drawing an empty object leaves it unchanged.
  const std::vector<int32_t> view = ModelView();
  device->RenderObject(4095, 0, 0, 0, false);
  EXPECT_TRUE(TakeDrawn().empty()) << "an empty object draws nothing";
  EXPECT_EQ(ModelView(), view);

  // SetActiveFlag(0x102) keeps 2, and the 2D device's culling reads 2 through the front end.
  device->SetActiveFlag(0x102);
  EXPECT_EQ(device->activeFlag, 2);
  ASSERT_EQ(CullMode(), 2) << "the 2D device's culling, GL 0x404";
  // Only -1, 0 and 1 reach the front end, which gets 2, 0 and 1 for them. Any other mode, such as
  // 5, is stored on the device but leaves the front end's culling alone.
  device->SetFaceCulling(5);
  EXPECT_EQ(device->cullMode, 5);
  EXPECT_EQ(CullMode(), 2) << "other values leave the GL culling as it was";
  const struct { int32_t mode, gl; } culls[] = {{-1, 2}, {0, 0}, {1, 1}, {-1, 2}};
  for (const auto& c : culls) {
    device->SetFaceCulling(c.mode);
    EXPECT_EQ(CullMode(), c.gl) << c.mode;
  }

  // The depth buffer has the console screen's width times height entries, and clearing sets every
  // one of them to 0xFFFF.
  const size_t pixels = static_cast<size_t>(ConsoleScreen::width) * ConsoleScreen::height;
  std::fill(ConsoleScreen::depthBuffer, ConsoleScreen::depthBuffer + pixels, 0x1234);
  device->ClearDepthBuffer();
  EXPECT_EQ(std::count(ConsoleScreen::depthBuffer, ConsoleScreen::depthBuffer + pixels, 0xFFFF),
            static_cast<std::ptrdiff_t>(pixels));
}

// Each case runs its commands on an emptied stack, builds the matrix and checks that the matrix
// maps the point in to out.
struct TransformCase {
  const char* name;
  std::function<void()> commands;
  Vec3 in, out;
};

TEST_F(Device3DTest, TransformStackTable) {
  // An axis need not have unit length: (0, 0, 5) turns x to y as (0, 0, 1) would. Skipping a tiny
  // axis is no plain length limit, since (5e-5, 5e-5, 0) is skipped while the shorter (5e-5, 0, 0)
  // still turns y to z. A turn of 120 degrees about (1, 1, 1) carries x to y.
  const std::vector<TransformCase> cases = {
      {"translation", [] { SetTranslation(1, 2, 3); }, {0, 0, 0}, {1, 2, 3}},
      {"rotation about +z", [] { QueueRotation(90, 0, 0, 5); }, {1, 0, 0}, {0, 1, 0}},
      {"rotation about -z", [] { QueueRotation(90, 0, 0, -5); }, {1, 0, 0}, {0, -1, 0}},
      {"zero axis skipped", [] { QueueRotation(90, 0, 0, 0); }, {1, 0, 0}, {1, 0, 0}},
      {"short axis skipped", [] { QueueRotation(90, 5e-5, 5e-5, 0); }, {1, 0, 0}, {1, 0, 0}},
      {"one short component is an axis",
       [] { QueueRotation(90, 5e-5, 0, 0); },
       {0, 1, 0},
       {0, 0, 1}},
      {"general axis", [] { QueueRotation(120, 1, 1, 1); }, {1, 0, 0}, {0, 1, 0}},
      {"first rotation acts first",
       [] {
         // (1, 0, 0) turns to (0, 1, 0) about z first, and then to (0, 0, 1) about x.
         QueueRotation(90, 0, 0, 1);
         QueueRotation(90, 1, 0, 0);
       },
       {1, 0, 0},
       {0, 0, 1}},
      {"scale then translation",
       [] {
         // The scale acts before the translation: 1 scaled by 2 is 2, then 1 is added, giving 3.
         SetScale(2, 2, 2);
         SetTranslation(1, 0, 0);
       },
       {1, 0, 0},
       {3, 0, 0}},
      {"scale drops queued rotations",
       [] {
         // SetScale drops the queued rotation, so x stays where it was.
         QueueRotation(90, 0, 0, 1);
         SetScale(1, 1, 1);
       },
       {1, 0, 0},
       {1, 0, 0}},
      {"child under parent",
       [] {
         // The pushed entry inherits the parent's translation of 1 along x and adds its own 1
         // along y, giving (1, 1, 0).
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
         // The child is built before the pop, yet after the pop the parent's model, with only x
         // translated by 1, is the current one.
         Device3D->BuildMatrix();
         PopTransform();
       },
       {0, 0, 0},
       {1, 0, 0}},
      {"rotation after a build applies everything again",
       [] {
         SetTranslation(1, 0, 0);
         Device3D->BuildMatrix();
         // The expected (2, 1, 0) is (1, 0, 0) turned to (0, 1, 0), plus twice the translation of
         // 1 along x.
         QueueRotation(90, 0, 0, 1);
       },
       {1, 0, 0},
       {2, 1, 0}},
      {"queued matrix",
       [] {
         NumberArray m;
         m.Dimension(16);
         // 4, 5 and 6 at entries 12 to 14 form a translation in the model matrix's own layout, so
         // the origin lands on (4, 5, 6).
         const double values[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1};
         for (int i = 0; i < 16; ++i) *m.At(i) = values[i];
         MultiplyTransform(m);
       },
       {0, 0, 0},
       {4, 5, 6}},
      {"pop at 0 twice resets",
       [] {
         // Popping entry 0 twice resets it, so the translation by 7 is gone and the point stays
         // where it was.
         SetTranslation(7, 7, 7);
         PopTransform();
         PopTransform();
       },
       {1, 0, 0},
       {1, 0, 0}},
  };
  for (const TransformCase& c : cases) {
    // The stack is emptied before each case, so no case inherits another's state.
    device->EmptyTransformStack();
    c.commands();
    device->BuildMatrix();
    ExpectNear(Apply(device->Current().model, c.in), c.out, c.name);
    // A second build with nothing new queued must leave the model bit for bit the same.
    const std::vector<float> once(device->Current().model, device->Current().model + 16);
    device->BuildMatrix();
    EXPECT_EQ(std::vector<float>(device->Current().model, device->Current().model + 16), once)
        << c.name;
  }
}

TEST_F(Device3DTest, TransformLimits) {
  // Each entry queues at most 16 rotations and 16 matrices, and the 17th of each is dropped.
  // Queuing marks the entry out of date until the next build.
  for (int i = 0; i < 17; ++i) QueueRotation(10, 0, 0, 1);
  EXPECT_EQ(device->Current().rotationCount, 16);
  EXPECT_EQ(device->Current().upToDate, 0);
  NumberArray m;
  m.Dimension(16);
  for (int i = 0; i < 17; ++i) MultiplyTransform(m);
  EXPECT_EQ(device->Current().matrixCount, 16);
  device->EmptyTransformStack();
  // Twenty pushes stop at the last of the 16 entries, index 15. A translation of 9 set there then
  // adds exactly 9 to what entry 15 already held in model[14].
  for (int i = 0; i < 20; ++i) PushTransform();
  EXPECT_EQ(device->currentTransform, 15) << "pushes beyond the 16 entries are ignored";
  const float model14 = device->transforms[15].model[14];
  SetTranslation(0, 0, 9);
  device->BuildMatrix();
  EXPECT_EQ(device->transforms[15].model[14], model14 + 9.0f);
}

TEST_F(Device3DTest, CameraAndProjection) {
  // The up vector and a bound sprite are set first to show what SetupPerspective undoes. It puts
  // the up vector back to (0, 1, 0), enables depth testing, turns culling off and unbinds the
  // texture.
  SetUpVector(0, 0, 1);
  PutSprite(1, 4, 4);
  fixgl::BindTexture(SpritePixels(1), 4, 4);
  device->SetupPerspective(1, 100, 40);
  // The aspect ratio is the 2D device's clip window's, 320 x 240.
  EXPECT_EQ(Projection(), PerspectiveOf(40, 1.3333334f, 1, 100));
  // At 40 degrees the view tangent is 1. At 84 and at 120 degrees it is the same 57.29, while the
  // projection handed to the front end still uses 120.
  EXPECT_NEAR(device->viewTangent, 1.0, 1e-6);
  EXPECT_EQ(device->up[2], 0.0f);
  EXPECT_EQ(device->up[1], 1.0f);
  EXPECT_EQ(fixgl::State().depthTestEnabled, 1);
  EXPECT_EQ(CullMode(), 0);
  EXPECT_EQ(BoundTexture(), nullptr);
  // A clip window of 160 by 240 gives the next projection the aspect 0.6667.
  screen->SetClipWindow(0, 0, 160, 240);
  device->SetupPerspective(1, 100, 84);
  EXPECT_EQ(Projection(), PerspectiveOf(84, 0.6666667f, 1, 100));
  EXPECT_NEAR(device->viewTangent, 57.29, 0.01);
  device->SetupPerspective(1, 100, 120);
  EXPECT_NEAR(device->viewTangent, 57.29, 0.01);
  EXPECT_EQ(Projection(), PerspectiveOf(120, 0.6666667f, 1, 100))
      << "the front end gets the angle as given";

  PushTransform();
  PushTransform();
  PushTransform();
  SetTranslation(3, 3, 3);
  // PlaceCamera returns to entry 0 and marks it built, but the pushed entries keep their contents,
  // here the translation of 3 in entry 3. The look-at uses the up vector (0, 1, 0) that
  // SetupPerspective restored.
  device->PlaceCamera(1, 2, 3, 4, 5, 6);
  EXPECT_EQ(device->currentTransform, 0);
  EXPECT_EQ(device->transforms[0].upToDate, 1);
  EXPECT_EQ(device->transforms[3].translation[0], 3.0f) << "entries above 0 keep their contents";
  EXPECT_EQ(ModelView(), LookAtOf(1, 2, 3, 4, 5, 6, 0, 1, 0));
  // Set after the perspective setup, the up vector (0, 0, 1) reaches the look-at.
  SetUpVector(0, 0, 1);
  device->PlaceCamera(1, 2, 3, 4, 5, 6);
  EXPECT_EQ(ModelView(), LookAtOf(1, 2, 3, 4, 5, 6, 0, 0, 1)) << "with the up vector set";
}

TEST_F(Device3DTest, BuildingObjects) {
  // A mode 1 build puts a StripBreak marker ahead of the vertices, so two appends make three
  // source entries. Colour 0x0000FF reads as red (1, 0, 0), and 0xFFFFFFFE reads as white.
  device->BeginBuild(7, 1);
  device->AppendVertex(0, 0, 0, 0, 0, 0x0000FF);
  device->AppendVertex(1, 0, 0, 0, 0, 0xFFFFFFFE);
  const GrowVector<RenderVertex>& source =
      device->Object(7)->meshes.items[0].frames.items[0].source;
  ASSERT_EQ(source.count, 3);
  EXPECT_EQ(source.items[0].colorCode, StripBreak);
  EXPECT_EQ(std::vector<float>({source.items[1].r, source.items[1].g, source.items[1].b}),
            std::vector<float>({1, 0, 0}));
  EXPECT_EQ(std::vector<float>({source.items[2].r, source.items[2].g, source.items[2].b}),
            std::vector<float>({1, 1, 1}));
  // A second BeginBuild of object 7 starts it over. Three strip corners give one triangle, stored
  // as three render vertices.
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
  // After FinishBuild the source is empty and no build is open, so this append and the second
  // finish change nothing.
  device->AppendVertex(5, 5, 5, 0, 0, 0);
  device->FinishBuild();
  EXPECT_EQ(e.meshes.items[0].frames.items[0].source.count, 0)
      << "appends and finishes while idle do nothing";

  // Modes 0, 1 and 2 start with the list, strip and fan markers; any other mode, here 7, falls
  // back to a strip. Each BeginBuild of object 8 replaces the build before it.
  const int modes[] = {0, 1, 2, 7};
  const uint32_t codes[] = {ListBreak, StripBreak, FanBreak, StripBreak};
  for (int i = 0; i < 4; ++i) {
    device->BeginBuild(8, modes[i]);
    EXPECT_EQ(device->Object(8)->meshes.items[0].frames.items[0].source.items[0].colorCode,
              codes[i]);
  }
  // Two strip corners make no triangle, yet the object counts as loaded. Object 9, finished with
  // no vertex at all, is loaded with no frame.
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
  // Object 4096 lies outside the table, so no build opens and the two appends and the finish are
  // ignored. Object 9 keeps a source of 2, its marker and one vertex, and stays not loaded because
  // it was never finished.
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
  // For both files the load leaves object 1 loaded with no face. The rest of the build, two
  // appends and a break, must add no face, and the draw afterwards must not fault.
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

// The two strips lie in the planes z = 0 and x = 0, so their face normals differ. Mode 2 gives
// packed entries 1 and 5 one shared normal, mode 1 keeps them apart, and mode 0 leaves both at 0.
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
  const int32_t lists = fixgl::State().lists.Count();
  // Building a one-frame object compiles exactly one display list, and its id is kept so the
  // rebuilds below can be checked against it.
  BuildTriangles(3, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  EXPECT_EQ(fixgl::State().lists.Count(), lists + 1) << "one list for one frame";
  const int32_t list = device->Object(3)->meshes.items[0].listIds.items[0];
  StartPerspectiveScene(1, 100, 60);
  PlaceCamera(0, 0, 5, 0, 0, 0);
  const std::vector<int32_t> camera = ModelView();
  PutSprite(1, 4, 4);
  fixgl::BindTexture(SpritePixels(1), 4, 4);
  // The draw binds the selection (none here) and restores the camera's model view. model[12] shows
  // the translation of 1, and the drawn triangle matches the list replayed under the camera times
  // that model.
  SetTranslation(1, 0, 0);
  RenderModel(3, 0);
  const std::vector<DrawnTriangle> drawn = TakeDrawn();
  EXPECT_EQ(BoundTexture(), nullptr) << "the draw binds the selection, none";
  EXPECT_EQ(ModelView(), camera) << "the model view is the camera's again";
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(device->Current().model[12], 1.0f);
  EXPECT_EQ(drawn, Reference(list, device->Current().model)) << "the list under camera x model";
  // Frame 1 of a one-frame object, frame -1 and object 5000 each draw nothing. Even so, the
  // texture ends up unbound and the model view is unchanged.
  for (const auto& [object, frame] : {std::pair{3, 1}, {3, -1}, {5000, 0}}) {
    fixgl::BindTexture(SpritePixels(1), 4, 4);
    RenderModel(object, frame);
    EXPECT_TRUE(TakeDrawn().empty()) << "frames and objects outside their tables draw nothing";
    EXPECT_EQ(BoundTexture(), nullptr) << object << " " << frame;
    EXPECT_EQ(ModelView(), camera);
  }
  // Fifty rebuilds with two triangles instead of one keep the same list id, recompiling that list
  // rather than adding lists.
  for (int i = 0; i < 50; ++i)
    BuildTriangles(3, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, {2, 0, 0}});
  EXPECT_EQ(fixgl::State().lists.Count(), lists + 1) << "rebuilding recompiles the same list";
  EXPECT_EQ(device->Object(3)->meshes.items[0].listIds.items[0], list);
}

TEST_F(Device3DTest, LoadingAndSaving) {
  TempDir dir;
  StdoutCapture quiet;
  // A file that does not exist returns 0 and leaves object 2 with one mesh but not loaded.
  EXPECT_EQ(device->LoadModelFile((dir / "missing.qmd").c_str(), 2), 0);
  ASSERT_EQ(device->Object(2)->meshes.count, 1);
  EXPECT_EQ(device->Object(2)->loaded, 0);
  // A text mesh whose only frame is empty loads nothing, and drawing it stays harmless.
  WriteFile(dir / "empty.txt", "QMDA 1 0 0 1 0");
  EXPECT_EQ(device->LoadModelFile((dir / "empty.txt").c_str(), 2), 0);
  EXPECT_EQ(device->Object(2)->meshes.items[0].frames.count, 0);
  RenderModel(2, 0);

  BuildTriangles(4, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 0x0000FF);
  // Saving returns 1 on success. Object 4000, which nothing here builds, returns 0 and writes no
  // file; a path into a missing directory also returns 0.
  EXPECT_EQ(device->SaveModelFile((dir / "tri.qmd").c_str(), 4), 1);
  EXPECT_EQ(device->SaveModelFile((dir / "never.qmd").c_str(), 4000), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "never.qmd"));
  EXPECT_EQ(device->SaveModelFile((dir / "no/dir/x.qmd").c_str(), 4), 0);
  // Loading the saved file back gives three render vertices, with the colour 0x0000FF as r = 1.
  EXPECT_EQ(device->LoadModelFile((dir / "tri.qmd").c_str(), 2), 1);
  ObjectTableEntry& e = *device->Object(2);
  EXPECT_EQ(e.loaded, 1);
  EXPECT_EQ(e.meshes.items[0].frames.items[0].triangles.count, 3);
  EXPECT_EQ(e.meshes.items[0].frames.items[0].triangles.items[0].r, 1.0f);

  // The scene test is the exact first four bytes.
  WriteFile(dir / "scene.txt", ";QMW");
  // The scene load returns 1, sets isScene and loaded, and leaves no meshes. Changing one byte of
  // the four makes the load return 0 and clears isScene again.
  EXPECT_EQ(device->LoadModelFile((dir / "scene.txt").c_str(), 2), 1);
  EXPECT_EQ(e.isScene, 1);
  EXPECT_EQ(e.loaded, 1);
  EXPECT_EQ(e.meshes.count, 0);
  WriteFile(dir / "scene.txt", ";QMX");
  EXPECT_EQ(device->LoadModelFile((dir / "scene.txt").c_str(), 2), 0);
  EXPECT_EQ(e.isScene, 0);
}

TEST_F(Device3DTest, ScenesAndSingleMeshObjectsDrawTheirMeshes) {
  BuildTriangles(10, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  BuildTriangles(11, {{-1, -1, 0}, {0, -1, 0}, {-1, 0, 0}});
  // Object 12 holds two meshes: copies of objects 10 and 11.
  ObjectTableEntry& e = *device->Object(12);
  ResizeMeshVector(e.meshes, 2);
  e.meshes.count = 2;
  e.meshes.items[0] = device->Object(10)->meshes.items[0];
  e.meshes.items[1] = device->Object(11)->meshes.items[0];
  e.loaded = 1;
  StartPerspectiveScene(1, 100, 60);
  PlaceCamera(0, 0, 5, 0, 0, 0);
  device->BuildMatrix();
  // The two meshes as the front end draws their lists, untextured and textured with sprite 4.
  PutSprite(4, 8, 8);
  auto reference = [&](int32_t mesh, const uint16_t* texture) {
    fixgl::BindTexture(texture, 8, 8);
    return Reference(e.meshes.items[mesh].listIds.items[0], device->Current().model);
  };
  const std::vector<DrawnTriangle> first = reference(0, nullptr), second = reference(1, nullptr);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  ASSERT_NE(first, second);
  std::vector<DrawnTriangle> untextured = first, textured = reference(0, SpritePixels(4));
  untextured.insert(untextured.end(), second.begin(), second.end());
  const std::vector<DrawnTriangle> secondTextured = reference(1, SpritePixels(4));
  textured.insert(textured.end(), secondTextured.begin(), secondTextured.end());
  // Nothing is bound before the first draw, which draws mesh 0 alone because isScene is 0.
  fixgl::BindTexture(nullptr, 0, 0);
  RenderModel(12, 0);
  EXPECT_EQ(TakeDrawn(), first) << "only the first mesh of an object that is no scene";
  e.isScene = 1;
  // The selection 4, 5 is in place, but a scene with empty textureSlots still draws every mesh
  // untextured. Once one slot is appended, every mesh is drawn with sprite 4.
  SelectTextures(4, 5);
  RenderModel(12, 0);
  EXPECT_EQ(TakeDrawn(), untextured) << "a scene without textures draws every mesh untextured";
  e.textureSlots.Append(0);
  RenderModel(12, 0);
  EXPECT_EQ(TakeDrawn(), textured)
      << "a scene with textures draws every mesh with the selected one";
}

TEST_F(Device3DTest, QueriesAgainstAPlacedObject) {
  // The triangle spans y from -1 to 1 in the plane z = 0 and is moved 10 along x. So a sphere of
  // radius 0.5 at (10, 0, 0.2) touches it, and one at the origin misses. Frames -1 and 1 and
  // object 9999 each give 0.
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
  // At y = 2.9 with h = 4, the box reaches down to y = 0.9, below the triangle's top at 1; with h
  // = 3 it stops at 1.4. At z = 0.9 with w = 2, it reaches z = -0.1 across the plane, while w =
  // 1.6 stops at 0.1.
  EXPECT_EQ(TestBoxHit(1, 0, 10, 2.9, 0, 0.2, 3), 0.0);
  EXPECT_EQ(TestBoxHit(1, 0, 10, 0, 0.9, 2, 0.2), 1.0);
  EXPECT_EQ(TestBoxHit(1, 0, 10, 0, 0.9, 1.6, 0.2), 0.0);

  // The emptied stack places object 2 with the identity. From z = 5 along (0, 0, -10) the result
  // is 5, the distance to the plane rather than a multiple of the direction. Along +z the plane
  // lies behind and gives -5, and at (3, 3) the ray misses.
  device->EmptyTransformStack();
  BuildTriangles(2, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  EXPECT_EQ(CastRayAtModel(2, 0, 0.25, 0.25, 5, 0, 0, -10), 5.0);
  EXPECT_EQ(CastRayAtModel(2, 0, 0.25, 0.25, 5, 0, 0, 10), -5.0);
  EXPECT_EQ(CastRayAtModel(2, 0, 3, 3, 5, 0, 0, -1), 0.0);
  // Regression: a hand-built sliver rounds the determinant to 0; no false hit.
  BuildTriangles(5, {{0, 0, 0}, {1, 0, 0}, {1, 1e-4f, 0}});
  // The sliver is about 1e-4 high, and the ray comes down at x = 3, beyond its end, so it must
  // report no hit.
  EXPECT_EQ(CastRayAtModel(5, 0, 3, 0, 1, 0, 0, -1), 0.0);

  // Two meshes: the nearest positive hit wins; without one, the negative nearest zero.
  BuildTriangles(6, {{0, 0, 3}, {1, 0, 3}, {0, 1, 3}});
  // Object 7 holds the triangles at z = 0 and z = 3. From z = 6 downward the hits are 3 and 6, so
  // 3 wins. From z = 1 they are -2 and 1, so 1 wins. From z = 5 upward both lie behind, at -2 and
  // -5, and -2 is the one nearest zero.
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
  BuildTriangles(
      1, {{0.57735f, 0.57735f, 0.57735f}, {-0.57735f, 0.57735f, -0.57735f}, {0, -1.1547f, 0}});
  EXPECT_EQ(TestBoxHit(1, 0, 1.47735, 1.47735, 1.47735, 2, 2), 1.0);
  // With w = h = 2 each half axis is 1, so the box at (3, 3, 3) runs from 2 to 4 on every axis.
  // Every corner has coordinates below 0.58, so nothing reaches it.
  EXPECT_EQ(TestBoxHit(1, 0, 3, 3, 3, 2, 2), 0.0);
}

TEST_F(Device3DTest, ConeQueryAndItsReject) {
  BuildTriangles(1, {{-1, -1, 5}, {1, -1, 5}, {0, 1, 5}});
  // With the apex at the origin, axis +z finds the triangle at z = 5, and axis -z points away from
  // it. Axis (0, 0, 7) acts as the unit axis, and a half angle of -30 gives the same hit as 30.
  EXPECT_EQ(device->ConeTestObject(1, 0, 0, 0, 0, 0, 0, 1, 30), 1.0f);
  EXPECT_EQ(device->ConeTestObject(1, 0, 0, 0, 0, 0, 0, -1, 30), 0.0f);
  EXPECT_EQ(device->ConeTestObject(1, 0, 0, 0, 0, 0, 0, 7, 30), 1.0f) << "the axis is normalised";
  EXPECT_EQ(device->ConeTestObject(1, 0, 0, 0, 0, 0, 0, 1, -30), 1.0f)
      << "the cone of half angle 30 degrees";
  // The cone follows the object's placement into its coordinates.
  SetTranslation(10, 0, 0);
  // After the object moves 10 along x, the apex must move with it to hit.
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
    // Each round builds a random triangle with corners in [-3, 3] and places it by a random
    // translation and rotation. Its render vertices are carried into the world in long double,
    // reading the model matrix by columns.
    BuildTriangles(1,
                   {{u(rng), u(rng), u(rng)}, {u(rng), u(rng), u(rng)}, {u(rng), u(rng), u(rng)}});
    device->EmptyTransformStack();
    SetTranslation(u(rng), u(rng), u(rng));
    QueueRotation(ang(rng), u(rng), u(rng), u(rng));
    device->BuildMatrix();
    const float* m = device->Current().model;
    const MeshFrame& f = device->Object(1)->meshes.items[0].frames.items[0];
    long double w[3][3];
    for (int k = 0; k < 3; ++k) {
      const RenderVertex& v = f.triangles.items[k];
      for (int r = 0; r < 3; ++r)
        w[k][r] = (long double)m[r] * v.x + (long double)m[4 + r] * v.y +
                  (long double)m[8 + r] * v.z + m[12 + r];
    }
    // Distance from a random centre to the world triangle, by dense barycentric sampling refined
    // with the plane distance where the projection falls inside.
    const Vec3 c{u(rng), u(rng), u(rng)};
    // This is the smallest squared distance over a barycentric grid of 200 steps. The placement is
    // rigid, so edges are at most about 10.4 long and grid points lie about 0.05 apart along an
    // edge, well inside the 0.15 band skipped below.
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
    // Cases within 0.15 of the radius are left out, since the grid cannot settle them. The counts
    // checked at the end make sure enough cases, and enough hits, were compared.
    if (std::fabs(dist - radius) < 0.15L) continue;
    ++compared;
    const bool hit = dist < radius;
    hits += hit;
    EXPECT_EQ(TestSphereHit(1, 0, radius, c.x, c.y, c.z), hit ? 1.0 : 0.0) << i;
  }
  EXPECT_GT(compared, 200);
  EXPECT_GT(hits, 20);
}

}  // namespace device_test
