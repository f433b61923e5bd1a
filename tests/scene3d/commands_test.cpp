// The 3D command layer: argument conversions, texture selection, culling memory, the transform
// commands, the face queries and the array commands, through the GL front end and an opened 2D
// device.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../runtime/child_process.h"
#include "engine/frame_step.h"
#include "graphics2d/graphics_commands.h"
#include "runtime/program.h"
#include "scene3d/commands3d.h"
#include "scene3d/device3d.h"
#include "scene3d_test_util.h"

namespace commands_test {

using namespace scene3d_test;

using Commands3DTest = DeviceFixture;

TEST_F(Commands3DTest, CullingMemoryAndNormalMode) {
  const struct {
    double value;
    int32_t cull;
  } cases[] = {
      {0.0, 0}, {0.001, 1}, {-3, -1}, {std::numeric_limits<double>::quiet_NaN(), -1}, {5, 1}};
  // Only the sign of the value counts: 0.001 and 5 both give 1, zero gives 0, and -3 gives -1, as
  // does NaN. Each value is kept twice, in the command layer's RememberedCullMode and in the
  // device.
  for (const auto& c : cases) {
    SetFaceCulling(c.value);
    EXPECT_EQ(RememberedCullMode, c.cull) << c.value;
    EXPECT_EQ(device->cullMode, c.cull) << c.value;
  }
  // The axes (which the 2D device does not draw) go under culling -1; the remembered culling
  // comes back after them.
  ShowAxisCross(65537 + 0.5, 2, 3, 4, 5);
  // The last case left 1, so after the axis cross the device's culling reads 1 again, and the
  // front end's culling agrees with it.
  EXPECT_EQ(device->cullMode, 1);
  EXPECT_EQ(CullMode(), 1) << "GL 0x405";
  // Text in 3D puts no triangle into the 2D device's drawn list.
  DrawText3D(EngineString::FromText("hi"), 1, 2, 3, 0.5);
  EXPECT_TRUE(TakeDrawn().empty());

  // The normal modes as stored: 4 becomes 1, 5 becomes 2, 2.9 becomes 2, and each negative value,
  // -1 or -4, becomes -1.
  const struct {
    double m;
    int32_t stored;
  } modes[] = {{4, 1}, {5, 2}, {-1, -1}, {-4, -1}, {2.9, 2}};
  for (const auto& c : modes) {
    SetNormalMode(c.m);
    EXPECT_EQ(device->normalMode, c.stored) << c.m;
  }
}

TEST_F(Commands3DTest, TextureSelection) {
  // A selection binds the first sprite's pixels at once, and every draw binds it again. So a
  // texture bound behind the command layer's back does not outlast RenderModel.
  PutSprite(3, 4, 4);
  SelectTextures(3, 4);
  EXPECT_EQ(BoundTexture(), SpritePixels(3));
  SetTextureSelectionMode(2);
  EXPECT_EQ(CurrentTextureSelection.mode, 2);
  fixgl::BindTexture(nullptr, 0, 0);
  RenderModel(0, 0);
  EXPECT_EQ(BoundTexture(), SpritePixels(3)) << "a draw binds the selection again";
  // A slot beyond the sprite table leaves nothing bound, and the earlier sprite 3 does not stay
  // bound either.
  SelectTextures(70000, 1);
  EXPECT_EQ(BoundTexture(), nullptr) << "no sprite slot 70000";
  SelectTextures(3, 4);
  // Starting a perspective scene forgets both selected slots (-1), sets the remembered culling
  // back to 0 and unbinds the texture.
  StartPerspectiveScene(1, 100, 60);
  EXPECT_EQ(CurrentTextureSelection.textureA, -1);
  EXPECT_EQ(CurrentTextureSelection.textureB, -1);
  EXPECT_EQ(RememberedCullMode, 0);
  EXPECT_EQ(BoundTexture(), nullptr);
  // After a narrower clip window, RestoreFullWindow sets it back to the fixture's whole 320 by 240
  // screen.
  screen->SetClipWindow(10, 20, 30, 40);
  RestoreFullWindow();
  EXPECT_EQ(
      (std::vector<int32_t>{screen->clipX, screen->clipY, screen->clipWidth, screen->clipHeight}),
      (std::vector<int32_t>{0, 0, 320, 240}));
}

TEST_F(Commands3DTest, TransformCommands) {
  QueueRotation(90, 0, 0, 1);
  SetTranslation(1, 0, 0);
  QueueRotation(90, 0, 0, 1);
  EXPECT_EQ(device->Current().rotationCount, 1) << "one queued before the translation is lost";
  SetScale(2, 2, 2);
  EXPECT_EQ(device->Current().translation[0], 1.0f) << "scale keeps the translation";
  PushTransform();
  PushTransform();
  // Entry 2 starts from entry 1's model. Its translation of 5 along z comes out as 10 in model[14]
  // under the inherited scale 2, and model[12] keeps the x translation of 1.
  SetTranslation(0, 0, 5);
  device->BuildMatrix();
  EXPECT_EQ(device->Current().model[14], 10.0f) << "under the parent's scale 2";
  EXPECT_EQ(device->Current().model[12], 1.0f) << "entry 2 starts from entry 1's model";

  // Two pops reach entry 0, and the next two pop at 0, which resets it: identity model, unit
  // scale, and no queued matrices.
  PopTransform();
  PopTransform();
  PopTransform();
  PopTransform();
  EXPECT_EQ(device->currentTransform, 0);
  EXPECT_EQ(device->Current().upToDate, 1);
  EXPECT_EQ(device->Current().model[12], 0.0f);
  EXPECT_EQ(device->Current().scale[0], 1.0f);

  // MultiplyTransform takes only a one-dimensional array of 16 values. A 4 by 4 array and one of
  // 15 entries queue nothing, and the accepted one is stored in its entries' order.
  NumberArray m;
  m.Dimension(4, 4);
  MultiplyTransform(m);
  m.Dimension(15);
  MultiplyTransform(m);
  EXPECT_EQ(device->Current().matrixCount, 0);
  m.Dimension(16);
  for (int i = 0; i < 16; ++i) *m.At(i) = i;
  MultiplyTransform(m);
  ASSERT_EQ(device->Current().matrixCount, 1);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(device->Current().matrices[0][i], i);
}

TEST_F(Commands3DTest, FaceQueriesAcrossMeshes) {
  NumberArray r;
  // Object 0, built nowhere here, still gets a result shaped as 3 rows of 9, all zero. The same
  // zero fill answers each query out of range below.
  QueryModelFace(0, 0, 0, r);
  EXPECT_EQ(r.size0, 3);
  EXPECT_EQ(r.size1, 9);
  for (int i = 0; i < 27; ++i) EXPECT_EQ(r.data[i], 0.0);

  // Object 5: a mesh of 2 faces and one of 3.
  for (int n : {1, 2}) {
    BeginModel(n);
    const int corners = n == 1 ? 4 : 5;
    // Object 1 gets a strip of 4 corners (2 faces) and object 2 a strip of 5 (3 faces). x is k and
    // y is k squared, so no two corners coincide.
    for (int k = 0; k < corners; ++k) AddModelVertex(k, k * k, 0, k * 0.25, 0.5, 0xFF);
    FinishModel();
  }
  // Object 5 shares both meshes by copying their records, so it counts 2 + 3 = 5 faces across
  // meshes.
  ObjectTableEntry& e = *device->Object(5);
  ResizeMeshVector(e.meshes, 2);
  e.meshes.count = 2;
  e.meshes.items[0] = device->Object(1)->meshes.items[0];
  e.meshes.items[1] = device->Object(2)->meshes.items[0];
  EXPECT_EQ(CountModelFaces(5), 5.0);
  // Face 3 counts past mesh 0's two faces into mesh 1, where it is the second face, whose first
  // corner is render vertex 3. Row 0 holds x in column 0, u in 3, v in 4, 255 in 5 and the
  // normal's x in 6.
  QueryModelFace(5, 0, 3, r);
  const RenderVertex& v = device->Object(2)->meshes.items[0].frames.items[0].triangles.items[3];
  EXPECT_EQ(*r.At(0, 0), v.x);
  EXPECT_EQ(*r.At(0, 3), v.u);
  EXPECT_EQ(*r.At(0, 4), -0.5) << "v as the render vertex holds it";
  EXPECT_EQ(*r.At(0, 5), 255.0);
  EXPECT_EQ(*r.At(0, 6), v.nx);
  // Face 5 is one past the last and -1 is negative; both give zeros.
  for (double face : {5.0, -1.0}) {
    QueryModelFace(5, 0, face, r);
    for (int i = 0; i < 27; ++i) EXPECT_EQ(r.data[i], 0.0) << face;
  }
  // A second argument of 3 reaches past what object 5 holds, and a negative object counts no
  // faces.
  QueryModelFace(5, 3, 0, r);
  for (int i = 0; i < 27; ++i) EXPECT_EQ(r.data[i], 0.0);
  EXPECT_EQ(CountModelFaces(-3), 0.0);
}

TEST_F(Commands3DTest, ProjectionsLeaveTheirVariables) {
  double a = 1, b = 2, c = 3;
  // Under the fixture's setup neither projection writes back, so the three variables keep 1, 2 and
  // 3.
  ProjectToScreen(1, 2, 3, a, b, c);
  UnprojectFromScreen(1, 2, 3, a, b, c);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, 3);
  // A NaN option flag is stored as 1.
  SetOptionFlag(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(device->optionFlag, 1);
  SetOptionFlag(0);
  EXPECT_EQ(device->optionFlag, 0);
  EXPECT_EQ(NoOpTextPairCommand3D(1, EngineString(), EngineString()), 0.0);
}

TEST_F(Commands3DTest, ByteTable) {
  NumberArray values;
  values.Dimension(5);
  const double v[5] = {0, 0.5, 1, 2, -1};
  for (int i = 0; i < 5; ++i) *values.At(i) = v[i];
  SetByteTable(values);  // the device's operation is empty; the conversion must not fault

  // An empty array cannot be converted. It runs in a child process, which ends with exit code 9,
  // so the test process survives.
  const ChildResult r = RunInChild([] {
    NumberArray empty;
    SetByteTable(empty);
  });
  EXPECT_EQ(r.exitCode, 9) << r.out;
}

TEST_F(Commands3DTest, LoadModelResolvesTheName) {
  TempDir dir;
  BeginModel(1);
  AddModelVertex(0, 0, 0, 0, 0, 0xFF);
  AddModelVertex(1, 0, 0, 0, 0, 0xFF);
  AddModelVertex(0, 1, 0, 0, 0, 0xFF);
  FinishModel();
  // The file is saved under a lower-case name and loaded under an upper-case one, so the load
  // succeeds only by a match that ignores case. StdoutCapture keeps the loader's messages out of
  // the test output.
  SaveModel(EngineString::FromText((dir / "m.qmd").c_str()), 1);
  StdoutCapture quiet;
  LoadModel(EngineString::FromText((dir / "M.QMD").c_str()), 2);
  EXPECT_EQ(device->Object(2)->loaded, 1);
  EXPECT_EQ(CountModelFaces(2), 1.0);
  // A file that does not exist leaves object 2 as the earlier load left it.
  LoadModel(EngineString::FromText((dir / "none.qmd").c_str()), 2);
  EXPECT_EQ(device->Object(2)->loaded, 1) << "a name that cannot be resolved changes nothing";
}

// The life cycle's per-frame step clears the device's flag and the selection's mode, and keeps
// the selected textures.
TEST_F(Commands3DTest, PerFrameStepResetsFlagAndMode) {
  SelectTextures(3, 4);
  SetTextureSelectionMode(2);
  // Flag 7 and mode 2 are set only so that one frame step can be seen clearing them.
  device->SetActiveFlag(7);
  RunFrameStep();
  EXPECT_EQ(device->activeFlag, 0);
  EXPECT_EQ(CurrentTextureSelection.mode, 0);
  EXPECT_EQ(CurrentTextureSelection.textureA, 3);
  EXPECT_EQ(CurrentTextureSelection.textureB, 4);
}

}  // namespace commands_test
