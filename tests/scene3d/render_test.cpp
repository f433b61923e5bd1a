// End to end: a perspective camera, a built coloured triangle and a textured quad behind it, drawn
// through the GL front end into the console screen's 320 x 240 back buffer. Pixels and depths are
// checked, and the same scene is drawn by Mesa's software GL and compared within the rasterizer's
// tolerances.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/console_screen.h"
#include "fixgl/front_end.h"
#include "graphics2d/picture_files.h"
#include "scene3d/commands3d.h"
#include "scene3d/device3d.h"
#include "scene3d_test_util.h"

#ifdef QB_HAVE_MESA
#include <GL/gl.h>

#include "mesa_gl.h"
#include "tests/test_support/threads_at_exit.h"
#else
#include "tests/test_support/no_mesa.h"
#endif

using namespace scene3d_test;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kTex = 8;

// A checker texture of two colours, 8 x 8.
std::vector<uint16_t> Checker() {
  std::vector<uint16_t> t(kTex * kTex);
  for (int y = 0; y < kTex; ++y) {
    for (int x = 0; x < kTex; ++x) t[y * kTex + x] = ((x ^ y) & 1) != 0 ? 0x07E0 : 0x001F;
  }
  return t;
}

// The 3D device drawing into the opened console screen (320 x 240), the checker in sprite 0, the
// screen black and its depth buffer empty.
class RenderTest : public SceneFixture {
 protected:
  void SetUp() override {
    SceneFixture::SetUp();
    RgbaImage image;
    screen_test::MakeImage(image, kTex, kTex, [](int x, int y) -> std::vector<uint8_t> {
      if (((x ^ y) & 1) != 0) return {0, 255, 0, 255};
      return {0, 0, 255, 255};
    });
    screen->sprites[0].FromRgba(image, static_cast<uint32_t>(kNoKey), nullptr);
    const std::vector<uint16_t> checker = Checker();
    ASSERT_TRUE(std::equal(checker.begin(), checker.end(), screen->sprites[0].pixels));
    Fill(0);
    std::fill(ConsoleScreen::depthBuffer, ConsoleScreen::depthBuffer + kWidth * kHeight, 0xFFFF);
  }

  // Object 1: a red triangle in z = 0; object 2: a textured quad (two strip triangles) at z = -1,
  // its v given negated so that the drawn v (the negation) runs from 0 to 1.
  void BuildScene() {
    SetNormalMode(0);
    BeginModel(1);
    AddModelVertex(-1, -1, 0, 0, 0, 0x0000FF);
    AddModelVertex(1, -1, 0, 0, 0, 0x0000FF);
    AddModelVertex(0, 1, 0, 0, 0, 0x0000FF);
    FinishModel();
    BeginModel(2);
    AddModelVertex(-2, -2, -1, 0, 0, 0xFFFFFF);
    AddModelVertex(2, -2, -1, 1, 0, 0xFFFFFF);
    AddModelVertex(-2, 2, -1, 0, -1, 0xFFFFFF);
    AddModelVertex(2, 2, -1, 1, -1, 0xFFFFFF);
    FinishModel();
  }
  void DrawScene() {
    StartPerspectiveScene(1, 50, 60);
    PlaceCamera(0, 0, 5, 0, 0, 0);
    SelectTextures(0, -1);
    RenderModel(2, 0);
    SelectTextures(-1, -1);
    RenderModel(1, 0);
  }
  static uint16_t At(int x, int y) { return Back(x, y); }
  static uint16_t DepthAt(int x, int y) { return ConsoleScreen::depthBuffer[y * kWidth + x]; }
};

}  // namespace

TEST_F(RenderTest, PerspectiveSceneInTheBackBuffer) {
  BuildScene();
  DrawScene();
  // The triangle's centre is red and nearer than the quad around it.
  EXPECT_EQ(At(160, 125), 0xF800);
  EXPECT_LT(DepthAt(160, 125), 0xFFFF);
  // Beside the triangle only the quad: a checker texel, farther than the triangle.
  const uint16_t side = At(100, 60);
  EXPECT_TRUE(side == 0x07E0 || side == 0x001F) << std::hex << side;
  EXPECT_GT(DepthAt(100, 60), DepthAt(160, 125));
  EXPECT_LT(DepthAt(100, 60), 0xFFFF);
  // The corners lie outside both objects.
  EXPECT_EQ(At(2, 2), 0);
  EXPECT_EQ(DepthAt(2, 2), 0xFFFF);
  // Symmetric about the vertical axis through the camera (the triangle's edges meet at its top).
  int redLeft = 0, redRight = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth / 2; ++x) redLeft += At(x, y) == 0xF800;
    for (int x = kWidth / 2; x < kWidth; ++x) redRight += At(x, y) == 0xF800;
  }
  EXPECT_GT(redLeft, 1000);
  EXPECT_NEAR(redLeft, redRight, redLeft / 20);

  // Drawn again after clearing only the depth buffer, the triangle still wins where it lies.
  ClearDepth();
  RenderModel(1, 0);
  EXPECT_EQ(At(160, 125), 0xF800);
}

#ifdef QB_HAVE_MESA

TEST_F(RenderTest, SameSceneAsMesa) {
  mesa_ref::MesaGl gl;  // closed at the end of the test, with Mesa's threads
  std::string why;
  if (!gl.Open(kWidth, kHeight, "llvmpipe", 1, &why)) {
    if (std::getenv("QB_REQUIRE_MESA") != nullptr)
      FAIL() << "no Mesa software GL here (" << why << ")";
    GTEST_SKIP() << "no Mesa software GL here (" << why << ")";
  }
  gl.SetUpPixelProjection();
  BuildScene();
  DrawScene();

  // Mesa gets the same projection and camera, flipped to rows growing downward and shifted half a
  // pixel (it samples pixel centres, this rasterizer whole coordinates).
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glTranslatef(1.0f / kWidth, 1.0f / kHeight, 0.0f);
  glScalef(1.0f, -1.0f, 1.0f);
  const double f = 1.0 / std::tan(30.0 * M_PI / 180.0), aspect = double(kWidth) / kHeight, n = 1,
               fa = 50;
  const GLdouble perspective[16] = {
      f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, (fa + n) / (n - fa), -1, 0, 0, 2 * fa * n / (n - fa),
      0};
  glMultMatrixd(perspective);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glTranslatef(0, 0, -5);  // the camera at (0, 0, 5) looking down -z
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glClearColor(0, 0, 0, 0);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  const std::vector<uint16_t> texels = Checker();
  gl.UploadTexture(texels.data(), kTex, kTex, nullptr, GL_RGBA8);
  for (int object : {2, 1}) {
    const MeshFrame& frame = device->Object(object)->meshes.items[0].frames.items[0];
    if (object == 2) glEnable(GL_TEXTURE_2D);
    glBegin(GL_TRIANGLES);
    for (const RenderVertex& v : frame.triangles) {
      glColor3f(v.r, v.g, v.b);
      // The rasterizer spreads a texture's coordinates over width - 1 and height - 1 texels.
      glTexCoord2f(v.u * (kTex - 1) / kTex, v.v * (kTex - 1) / kTex);
      glVertex3f(v.x, v.y, v.z);
    }
    glEnd();
    glDisable(GL_TEXTURE_2D);
  }
  const std::vector<uint8_t> mesa = gl.ReadRgba(0, 0, kWidth, kHeight);

  int covered = 0, coverageDiffers = 0, colourDiffers = 0;
  for (int i = 0; i < kWidth * kHeight; ++i) {
    const uint16_t ours = ConsoleScreen::backBuffer[i];
    const uint8_t* m = &mesa[static_cast<size_t>(i) * 4];
    const bool oursSet = ours != 0, mesaSet = (m[0] | m[1] | m[2]) != 0;
    covered += oursSet;
    if (oursSet != mesaSet) {
      ++coverageDiffers;
      continue;
    }
    const int r = ours >> 11, g = (ours >> 5) & 63, b = ours & 31;
    if (std::abs(r - (m[0] >> 3)) > 1 || std::abs(g - (m[1] >> 2)) > 1 ||
        std::abs(b - (m[2] >> 3)) > 1) {
      ++colourDiffers;
    }
  }
  ASSERT_GT(covered, 10000);
  // An edge or a texel border passing within rounding of a sample may fall either way; nothing
  // more. (On this scene the two agree on every pixel.)
  EXPECT_LE(coverageDiffers, covered / 500) << "coverage";
  EXPECT_LE(colourDiffers, covered / 500) << "colours";
}

// Mesa's threads end with the test that started them.
const auto* const kNoThreadLeft =
    testing::AddGlobalTestEnvironment(new test_support::NoThreadLeftAtExit);

#else

TEST_F(RenderTest, SameSceneAsMesa) { QB_SKIP_WITHOUT_MESA(); }

#endif

// Coordinates far beyond the fixed-point range reach the front end's saturating conversion, not an
// undefined cast; nothing is drawn outside the buffers (here buffers of the screen's size of their
// own, whose ends the sanitizer build watches).
TEST_F(RenderTest, HugeCoordinatesAreHarmless) {
  std::vector<uint16_t> colour(kWidth * kHeight), depth(kWidth * kHeight, 0xFFFF);
  fixgl::SetDrawBuffers(colour.data(), depth.data());
  BeginModel(3);
  AddModelVertex(-1e12, -1e12, 0, 0, 0, 0x0000FF);
  AddModelVertex(1e12, -1e12, 0, 0, 0, 0x0000FF);
  AddModelVertex(0, 1e30, -1e12, 0, 0, 0x0000FF);
  FinishModel();
  StartPerspectiveScene(1, 50, 60);
  PlaceCamera(0, 0, 5, 0, 0, 0);
  RenderModel(3, 0);
  SetScale(1e30, 1e30, 1e30);
  RenderModel(3, 0);
  fixgl::SetDrawBuffers(ConsoleScreen::backBuffer, ConsoleScreen::depthBuffer);
}
