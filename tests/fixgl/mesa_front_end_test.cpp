// The whole front end (matrices, clipping, projection, culling, the real rasterizer) against
// Mesa's software GL drawing the same scenes with its own glOrtho, frustum and look-at matrices.
// The two differ by design in sub-pixel placement (16.16 matrices, 28.4 positions, the truncated
// 2 / width of the orthographic projection) and in colour rounding, so a pixel of either image
// only has to match some pixel within one pixel of it in the other. A few silhouette pixels may
// still differ: where the front end's edge lies a fraction of a pixel outside GL's, the texture
// coordinate there is slightly negative and wraps to the far texel column.
//
// GL samples pixel centres at half-integers and the rasterizer at whole coordinates, so GL's
// projection is shifted by half a pixel. The context's window origin is the upper-left corner,
// which turns GL's y downward; its projection is flipped so that y still grows up in NDC as in the
// front end. Culling: 0x404 drops what GL drops for back faces of counter-clockwise fronts as seen
// on the display.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixgl/front_end.h"
#include "mesa_gl.h"
#include "tests/test_support/threads_at_exit.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr uint16_t kKey = 0xF810;

class MesaFrontEnd : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    gl_ = new mesa_ref::MesaGl;
    if (!gl_->Open(kWidth, kHeight, "llvmpipe", 1, &why_)) return;
    gl_->SetUpPixelProjection();
  }
  // Mesa's threads end before the program does.
  static void TearDownTestSuite() {
    delete gl_;
    gl_ = nullptr;
  }
  void SetUp() override {
    if (!gl_->IsOpen()) {
      if (std::getenv("QB_REQUIRE_MESA") != nullptr)
        FAIL() << "no Mesa software GL (" << why_ << ")";
      GTEST_SKIP() << "skipped: no Mesa software GL here (" << why_ << ")";
    }
    color_.assign(kWidth * kHeight, 0);
    depth_.assign(kWidth * kHeight, 0xFFFF);
    fixgl::Reset(color_.data(), depth_.data(), kWidth, kHeight);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_SCISSOR_TEST);
  }
  void TearDown() override { fixgl::BindTexture(nullptr, 0, 0); }

  // The 2D device's clip-window sequence, and GL's own equivalent: viewport and scissor on the
  // window, glOrtho(0, w, h, 0), flipped for the upper-left origin and shifted half a pixel.
  void ClipWindow(int x, int y, int w, int h) {
    fixgl::CullFace(0x404);
    fixgl::LoadIdentity();
    fixgl::SetDepthTest(0);
    fixgl::Viewport(x, y, w, h);
    fixgl::Ortho(0, w, h, 0, -1.0f, 1.0f);

    GlWindow(x, y, w, h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    HalfPixelFlip(w, h);
    glOrtho(0, w, h, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CW);  // the upper-left origin mirrors the screen
    glCullFace(GL_BACK);
    glDisable(GL_DEPTH_TEST);
  }
  static void GlWindow(int x, int y, int w, int h) {
    const int clippedX = std::max(x, 0), clippedY = std::max(y, 0);
    const int right = std::min(x + w, kWidth), bottom = std::min(y + h, kHeight);
    glViewport(x, kHeight - y - h, w, h);
    glScissor(clippedX, kHeight - bottom, std::max(right - clippedX, 0),
              std::max(bottom - clippedY, 0));
  }
  // Applied last to clip coordinates: half a pixel right and down, y mirrored.
  static void HalfPixelFlip(int w, int h) {
    const double m[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 1.0 / w, 1.0 / h, 0, 1};
    glMultMatrixd(m);
  }

  // Counts the pixels that differ from every pixel within one pixel of them in the other image (in
  // either direction), with `tolerance` per 565 field, and expects at most one in a thousand of
  // the drawn pixels.
  void Compare(int tolerance, const char* what) {
    const std::vector<uint8_t> rgba = gl_->ReadRgba(0, 0, kWidth, kHeight);
    std::vector<uint16_t> reference(kWidth * kHeight);
    for (int i = 0; i < kWidth * kHeight; ++i) {
      const uint8_t* p = &rgba[i * 4];
      reference[i] = static_cast<uint16_t>(((p[0] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[2] >> 3));
    }
    auto close = [&](uint16_t a, uint16_t b) {
      return std::abs((a >> 11) - (b >> 11)) <= tolerance &&
             std::abs(((a >> 5) & 63) - ((b >> 5) & 63)) <= 2 * tolerance &&
             std::abs((a & 31) - (b & 31)) <= tolerance;
    };
    auto matchedNear = [&](const std::vector<uint16_t>& image, int x, int y, uint16_t want) {
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= kWidth || ny >= kHeight) continue;
          if (close(image[ny * kWidth + nx], want)) return true;
        }
      return false;
    };
    long mismatches = 0, drawn = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const uint16_t ours = color_[y * kWidth + x], theirs = reference[y * kWidth + x];
        drawn += ours != 0;
        if (!matchedNear(reference, x, y, ours) || !matchedNear(color_, x, y, theirs)) {
          if (mismatches < 10) {
            std::printf("%s: pixel %d,%d ours %04x, Mesa %04x\n", what, x, y, ours, theirs);
          }
          ++mismatches;
        }
      }
    std::printf("%s: %ld pixels drawn, %ld without a match\n", what, drawn, mismatches);
    EXPECT_GT(drawn, 1000) << what;
    EXPECT_LE(mismatches, drawn / 1000) << what;
  }

  std::vector<uint16_t> color_;
  std::vector<uint16_t> depth_;
  static mesa_ref::MesaGl* gl_;
  static std::string why_;
};
mesa_ref::MesaGl* MesaFrontEnd::gl_ = nullptr;
std::string MesaFrontEnd::why_;

// A polygon as the 2D device sends it: x, y, u, v, r, g, b, a per vertex, a fan.
void DrawPolygon(const std::vector<float>& v, bool textured) {
  fixgl::DrawArrays(6, static_cast<int32_t>(v.size() / 8), v.data(), 0, 0, textured, 1, 1);
  glBegin(GL_TRIANGLE_FAN);
  for (size_t i = 0; i < v.size(); i += 8) {
    glColor4f(v[i + 4], v[i + 5], v[i + 6], 1);
    glTexCoord2f(v[i + 2], v[i + 3]);
    glVertex2f(v[i], v[i + 1]);
  }
  glEnd();
}

TEST_F(MesaFrontEnd, ColouredPolygonsInAClipWindow) {
  ClipWindow(20, 16, 240, 200);
  // Counter-clockwise on the screen, reaching past the window's right and bottom edges.
  DrawPolygon({10, 10, 0, 0, 1,   0,   0, 1, 30, 180, 0, 0, 0,   1, 0, 1, 200,  230,   0, 0,
               0,  0,  1, 1, 300, 120, 0, 0, 1,  1,   0, 1, 150, 5, 0, 0, 0.5f, 0.25f, 1, 1},
              false);
  // Clockwise: both cull it.
  DrawPolygon({60, 60, 0, 0, 1, 1, 1, 1, 120, 60, 0, 0, 1, 1, 1, 1, 120, 120, 0, 0, 1, 1, 1, 1},
              false);
  // A small flat one on top, wholly inside.
  DrawPolygon({100, 100, 0, 0, 0, 1, 1, 1, 100, 130, 0, 0, 0, 1, 1, 1, 140, 115, 0, 0, 0, 1, 1, 1},
              false);
  Compare(1, "coloured polygons");
  // The clockwise one is white; the other two are not.
  EXPECT_EQ(std::count(color_.begin(), color_.end(), 0xFFFF), 0);
}

TEST_F(MesaFrontEnd, TexturedTurnedTileWithKey) {
  ClipWindow(0, 0, kWidth, kHeight);
  // 8 x 8 texels: a checker of two colours with a keyed corner.
  std::vector<uint16_t> texels(64);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      texels[r * 8 + c] = (r < 2 && c < 2) ? kKey : (((r + c) & 1) ? 0x07E0 : 0x001F);
  fixgl::BindTexture(texels.data(), 8, 8);
  fixgl::SetColorKey(kKey, 1);
  gl_->UploadTexture(texels.data(), 8, 8, &kKey, GL_RGBA8);
  glEnable(GL_TEXTURE_2D);
  glEnable(GL_ALPHA_TEST);
  glAlphaFunc(GL_GREATER, 0.5f);

  // A 120 x 90 tile turned by 25 degrees about (160, 120), corners in the tile order.
  const double a = 25 * M_PI / 180, hw = 60, hh = 45;
  const double corners[4][2] = {{-hw, -hh}, {-hw, hh}, {hw, hh}, {hw, -hh}};
  const float uv[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  float ours[16];
  glBegin(GL_TRIANGLE_FAN);
  glColor4f(1, 1, 1, 1);
  for (int i = 0; i < 4; ++i) {
    const float x =
        static_cast<float>(160 + corners[i][0] * std::cos(a) - corners[i][1] * std::sin(a));
    const float y =
        static_cast<float>(120 + corners[i][0] * std::sin(a) + corners[i][1] * std::cos(a));
    ours[4 * i] = x;
    ours[4 * i + 1] = y;
    ours[4 * i + 2] = uv[i][0];
    ours[4 * i + 3] = uv[i][1];
    // GL's nearest texel is floor(size * u), the rasterizer's floor((size - 1) * u).
    glTexCoord2f(uv[i][0] * 7 / 8, uv[i][1] * 7 / 8);
    glVertex2f(x, y);
  }
  glEnd();
  fixgl::DrawArrays(6, 4, ours, 0, 0, 1, 0, 0);
  Compare(1, "turned tile");
}

// Counter-clockwise seen from outside, one colour per face.
const float kCube[6][4][3] = {
    {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}},      // +z
    {{1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}},  // -z
    {{1, -1, 1}, {1, -1, -1}, {1, 1, -1}, {1, 1, 1}},      // +x
    {{-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}},  // -x
    {{-1, 1, 1}, {1, 1, 1}, {1, 1, -1}, {-1, 1, -1}},      // +y
    {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}},  // -y
};
const float kFaceColour[6][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}};

TEST_F(MesaFrontEnd, PerspectiveCubesWithDepth) {
  ClipWindow(0, 0, kWidth, kHeight);
  // The 3D device's camera: perspective, depth test, look-at, then model matrices per object.
  fixgl::Perspective(60.0f, 4.0f / 3.0f, 1.0f, 50.0f);
  fixgl::SetDepthTest(1);
  const double eye[3] = {3, 2.5, 6}, centre[3] = {0, 0, 0}, up[3] = {0, 1, 0};
  fixgl::LookAt(3, 2.5f, 6, 0, 0, 0, 0, 1, 0);

  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  HalfPixelFlip(kWidth, kHeight);
  const double top = std::tan(30 * M_PI / 180);
  glFrustum(-top * 4 / 3, top * 4 / 3, -top, top, 1, 50);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  mesa_ref::MultLookAt(eye, centre, up);
  glEnable(GL_DEPTH_TEST);

  // Two cubes, one turned and moved so that it cuts into the other; a third reaching behind the
  // camera, which the near plane clips.
  const struct {
    float angle, tx, ty, tz, scale;
  } objects[] = {{20, 0, 0, 0, 1}, {-35, 1.2f, 0.6f, 0.8f, 0.7f}, {10, 2.5f, 2, 6, 1.5f}};
  for (const auto& o : objects) {
    const float c = std::cos(o.angle * static_cast<float>(M_PI) / 180);
    const float s = std::sin(o.angle * static_cast<float>(M_PI) / 180);
    const float model[16] = {c * o.scale, 0, -s * o.scale, 0, 0,    o.scale, 0,    0,
                             s * o.scale, 0, c * o.scale,  0, o.tx, o.ty,    o.tz, 1};
    std::vector<float> mesh;  // x, y, z, u, v, r, g, b, a as the mesh lists carry them
    for (int f = 0; f < 6; ++f) {
      const int order[6] = {0, 1, 2, 0, 2, 3};
      for (int k : order) {
        mesh.insert(mesh.end(), {kCube[f][k][0], kCube[f][k][1], kCube[f][k][2], 0, 0,
                                 kFaceColour[f][0], kFaceColour[f][1], kFaceColour[f][2], 1});
      }
    }
    fixgl::PushMatrix();
    fixgl::MultMatrix(model);
    fixgl::DrawArrays(4, static_cast<int32_t>(mesh.size() / 9), mesh.data(), 1, 0, 0, 1, 1);
    fixgl::PopMatrix();

    glPushMatrix();
    glMultMatrixf(model);
    glBegin(GL_TRIANGLES);
    for (size_t i = 0; i < mesh.size(); i += 9) {
      glColor3f(mesh[i + 5], mesh[i + 6], mesh[i + 7]);
      glVertex3f(mesh[i], mesh[i + 1], mesh[i + 2]);
    }
    glEnd();
    glPopMatrix();
  }
  Compare(1, "perspective cubes");
  EXPECT_GT(std::count_if(depth_.begin(), depth_.end(), [](uint16_t d) { return d < 0xFFFF; }),
            1000);
}

// Mesa's threads end with the suite that started them (TearDownTestSuite).
const auto* const kNoThreadLeft =
    testing::AddGlobalTestEnvironment(new test_support::NoThreadLeftAtExit);

}  // namespace
