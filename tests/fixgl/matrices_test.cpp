// Matrix stack and projection builders: the worked values, then double-precision references
// (glOrtho, gluPerspective, gluLookAt formulas) within what 16.16 allows, then the hostile inputs:
// windows whose width wraps in 16.16, far eyes, NaN and huge floats, a full stack.
#include "fixgl/matrices.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "fixgl/fixed_math.h"
#include "fixgl/front_end.h"
#include "fixgl/front_end_state.h"
#include "tests/test_support/look_at.h"

namespace matrices_test {

namespace {

using Matrix = std::array<int32_t, 16>;
using DMatrix = std::array<double, 16>;  // row-major, like the front end's

constexpr int32_t kOne = 0x10000;

Matrix Projection() {
  Matrix m;
  std::copy(fixgl::State().projection, fixgl::State().projection + 16, m.begin());
  return m;
}

Matrix CurrentModelView() {
  const fixgl::FrontEndState& s = fixgl::State();
  Matrix m;
  std::copy(s.modelViewStack[s.modelViewIndex], s.modelViewStack[s.modelViewIndex] + 16, m.begin());
  return m;
}

Matrix Identity() {
  Matrix m{};
  m[0] = m[5] = m[10] = m[15] = kOne;
  return m;
}

TEST(Matrices, OrthoForThe2DScreen) {
  fixgl::Ortho(0, 320, 240, 0, -1.0f, 1.0f);
  EXPECT_EQ(Projection(),
            (Matrix{409, 0, 0, -65536, 0, -546, 0, 65536, 0, 0, -65536, 0, 0, 0, 0, 65536}));
}

TEST(Matrices, OrthoEntriesAreTheTruncatedExactValues) {
  const struct {
    int l, r, b, t;
    float n, f;
  } cases[] = {
      {0, 320, 240, 0, -1, 1}, {0, 100, 100, 0, -1, 1}, {-7, 33, 5, -90, -3.5f, 10},
      {0, 1, 1, 0, -1, 1},     {0, 400, 300, 0, -1, 1}, {10, 3, 0, 1000, 0.25f, 0.5f},
  };
  for (const auto& c : cases) {
    fixgl::Ortho(c.l, c.r, c.b, c.t, c.n, c.f);
    const Matrix m = Projection();
    const double want[16] = {2.0 / (c.r - c.l),
                             0,
                             0,
                             -double(c.r + c.l) / (c.r - c.l),
                             0,
                             2.0 / (c.t - c.b),
                             0,
                             -double(c.t + c.b) / (c.t - c.b),
                             0,
                             0,
                             -2.0 / (c.f - c.n),
                             -double(c.f + c.n) / (c.f - c.n),
                             0,
                             0,
                             0,
                             1};
    for (int i = 0; i < 16; ++i)
      EXPECT_EQ(m[i], static_cast<int32_t>(std::trunc(want[i] * 65536.0))) << c.r << " entry " << i;
  }
}

TEST(Matrices, DegenerateAndHugeOrthoNeverTraps) {
  fixgl::Ortho(0, 320, 240, 0, -1.0f, 1.0f);
  const Matrix before = Projection();
  fixgl::Ortho(5, 5, 240, 0, -1.0f, 1.0f);   // zero width
  fixgl::Ortho(0, 320, 7, 7, -1.0f, 1.0f);   // zero height
  fixgl::Ortho(0, 320, 240, 0, 1.0f, 1.0f);  // zero depth
  EXPECT_EQ(Projection(), before);
  // 65536 and 131072 wide: zero and wrapped in 32-bit 16.16, exact in 64 bits.
  fixgl::Ortho(0, 65536, 240, 0, -1.0f, 1.0f);
  EXPECT_EQ(Projection()[0], 2);
  EXPECT_EQ(Projection()[3], -kOne);
  fixgl::Ortho(0, 40000, 70000, 0, -1.0f, 1.0f);
  EXPECT_EQ(Projection()[0], 3);  // 2 / 40000, positive (32-bit 16.16 would flip the sign)
  EXPECT_EQ(Projection()[5], -1);
  fixgl::Ortho(INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, -1.0f, 1.0f);
  EXPECT_EQ(Projection()[0], 0);
}

TEST(Matrices, PerspectiveWorkedValuesAndReference) {
  // 90 degrees: angle 51435, sine 46304, cosine 46375, cot 65636.
  fixgl::Perspective(90.0f, 1.0f, 1.0f, 100.0f);
  Matrix m = Projection();
  EXPECT_EQ(m[5], 65636);
  EXPECT_EQ(m[0], 65636);
  EXPECT_EQ(m[14], -kOne);
  EXPECT_EQ(m[15], 0);
  EXPECT_EQ(fixgl::FixedSin(51435), 46304);
  EXPECT_EQ(fixgl::FixedCos(51435), 46375);

  const struct {
    float fovy, aspect, n, f;
  } cases[] = {
      {90, 4.0f / 3, 1, 100},
      {60, 1.333f, 0.5f, 50},
      {45, 1, 0.1f, 1000},
      {30, 2, 2, 20},
      // 2 x near x far is past 16.16's range: the product is kept wide.
      {60, 1.333f, 1, 20000},
      {45, 1, 10, 3000},
  };
  for (const auto& c : cases) {
    fixgl::Perspective(c.fovy, c.aspect, c.n, c.f);
    m = Projection();
    const double cot = 1.0 / std::tan(c.fovy / 2 * M_PI / 180);
    EXPECT_NEAR(m[5] / 65536.0 / cot, 1.0, 0.004) << c.fovy;
    EXPECT_NEAR(m[0] / 65536.0 / (cot / c.aspect), 1.0, 0.004) << c.fovy;
    EXPECT_NEAR(m[10], -(c.f + c.n) / (c.f - c.n) * 65536.0, 2.0) << c.fovy;
    EXPECT_NEAR(m[11], -2.0 * c.f * c.n / (c.f - c.n) * 65536.0, 2.0 + c.f * c.n * 2e-4) << c.fovy;
  }

  fixgl::Perspective(60.0f, 1.0f, 5.0f, 5.0f);  // near = far
  EXPECT_EQ(Projection(), Identity());
  fixgl::Perspective(60.0f, 0.0f, 1.0f, 5.0f);  // no aspect
  EXPECT_EQ(Projection(), Identity());
  fixgl::Perspective(0.0f, 1.0f, 1.0f, 5.0f);  // zero sine
  EXPECT_EQ(Projection(), Identity());
  // A far plane beyond 16.16's range saturates instead of wrapping.
  fixgl::Perspective(60.0f, 1.0f, 1.0f, 1e9f);
  EXPECT_NEAR(Projection()[10], -32769.0 / 32767.0 * 65536.0, 2.0);
}

TEST(Matrices, PerspectiveHorizontalScaleNeverFlipsSign) {
  // Entry 0 is cot / aspect of the 16.16 inputs: exact while it fits, else saturated with the
  // sign of the aspect. A tiny aspect used to wrap it in 32 bits.
  const struct {
    float fovy, aspect;
    int32_t want;  // 0: the exact quotient, which fits
  } cases[] = {
      {1, 0.0035f, INT32_MAX},  // 37285.2 (not -28250.8)
      {1, -0.0035f, INT32_MIN},
      {60, 0.00004f, INT32_MAX},  // 56755.5 (not -8780.5)
      {60, -0.00004f, INT32_MIN},
      {1, 0.004f, 0},  // 32589.0, just inside
      {1, -0.004f, 0},
      {120, 0.5f, 0},
  };
  for (const auto& c : cases) {
    fixgl::Perspective(c.fovy, c.aspect, 1.0f, 100.0f);
    const Matrix m = Projection();
    const int64_t quotient = int64_t{m[5]} * 65536 / fixgl::FixedFromFloat(c.aspect);
    if (c.want == 0) {
      EXPECT_EQ(m[0], quotient) << c.fovy << " " << c.aspect;
    } else {
      EXPECT_EQ(m[0], c.want) << c.fovy << " " << c.aspect;
      EXPECT_EQ(quotient > 0, c.want > 0) << quotient;
    }
  }
}

TEST(Matrices, FrustumFollowsTheReference) {
  const struct {
    float l, r, b, t, n, f;
  } cases[] = {
      {-0.5f, 0.7f, -0.4f, 0.3f, 1, 50},
      {-1, 1, -0.75f, 0.75f, 0.1f, 1000},
      {2, 3, -1, 4, 0.5f, 2},
      // 2 x far x near is past 16.16's range: the product is kept wide.
      {-1, 1, -1, 1, 1, 20000},
  };
  for (const auto& c : cases) {
    fixgl::Frustum(c.l, c.r, c.b, c.t, c.n, c.f);
    const Matrix m = Projection();
    // The reference takes the bounds as they enter, truncated to 16.16.
    auto in = [](float v) { return std::trunc(v * 65536.0) / 65536.0; };
    const double l = in(c.l), r = in(c.r), b = in(c.b), t = in(c.t), n = in(c.n), f = in(c.f);
    const double want[16] = {2 * n / (r - l),
                             0,
                             (r + l) / (r - l),
                             0,
                             0,
                             2 * n / (t - b),
                             (t + b) / (t - b),
                             0,
                             0,
                             0,
                             -(f + n) / (f - n),
                             -2 * f * n / (f - n),
                             0,
                             0,
                             -1,
                             0};
    for (int i = 0; i < 16; ++i) {
      // Entry 11 carries the truncated product 2f n as well as the quotient.
      const double tolerance = i == 11 ? 2.0 + 2 * f * n / 65536 / (f - n) : 1.0;
      EXPECT_NEAR(m[i], want[i] * 65536.0, tolerance) << c.f << " entry " << i;
    }
  }
  // Bounds that meet keep the previous projection.
  const Matrix before = Projection();
  fixgl::Frustum(1, 1, -1, 1, 1, 10);
  fixgl::Frustum(-1, 1, 2, 2, 1, 10);
  fixgl::Frustum(-1, 1, -1, 1, 3, 3);
  EXPECT_EQ(Projection(), before);
}

// gluLookAt in double precision, row-major.
DMatrix ReferenceLookAt(const double eye[3], const double centre[3], const double up[3]) {
  const test_support::LookAtAxes axes = test_support::LookAtAxesOf(eye, centre, up);
  const double *s = axes.side, *u = axes.up, *f = axes.forward;
  const double rows[3][3] = {{s[0], s[1], s[2]}, {u[0], u[1], u[2]}, {-f[0], -f[1], -f[2]}};
  DMatrix m{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m[4 * r + c] = rows[r][c];
    m[4 * r + 3] = -(rows[r][0] * eye[0] + rows[r][1] * eye[1] + rows[r][2] * eye[2]);
  }
  m[15] = 1;
  return m;
}

TEST(Matrices, LookAtFollowsTheReferenceNearAndFar) {
  fixgl::LookAt(0, 0, 0, 0, 0, -1, 0, 1, 0);
  EXPECT_EQ(CurrentModelView(), Identity());

  const struct {
    double eye[3], centre[3], up[3];
  } cases[] = {
      {{0, 5, 10}, {0, 0, 0}, {0, 1, 0}},
      {{3, -2, 7}, {1, 1, 1}, {0, 1, 0}},
      {{0, 0, 150}, {0, 0, 0}, {0, 1, 0}},
      {{0, 0, 181}, {0, 0, 0}, {0, 1, 0}},
      // Past 181 units the squared length no longer fits 32 bits.
      {{0, 0, 182}, {0, 0, 0}, {0, 1, 0}},
      {{0, 100, 200}, {0, 0, 0}, {0, 1, 0}},
      {{-900, 300, 2000}, {10, 20, 30}, {0, 1, 0}},
      {{5, 5, 5}, {0, 0, 0}, {0, 400, 0}},  // a long up vector
  };
  for (const auto& c : cases) {
    fixgl::LookAt(c.eye[0], c.eye[1], c.eye[2], c.centre[0], c.centre[1], c.centre[2], c.up[0],
                  c.up[1], c.up[2]);
    const Matrix got = CurrentModelView();
    const DMatrix want = ReferenceLookAt(c.eye, c.centre, c.up);
    const double eyeLength = std::hypot(c.eye[0], c.eye[1], c.eye[2]);
    // The 16.16 inverse square root of |F|^2 carries a relative error of about |F| / 131072 up
    // to |F| = 181; longer directions are shortened first and are precise.
    const double forward =
        std::hypot(c.centre[0] - c.eye[0], c.centre[1] - c.eye[1], c.centre[2] - c.eye[2]);
    const double rotation = 2e-4 + (forward * forward < 32768 ? forward / 65536 : 0);
    for (int i = 0; i < 16; ++i) {
      const double tolerance = (i % 4 == 3) ? 1e-3 + rotation * eyeLength : rotation;
      EXPECT_NEAR(got[i] / 65536.0, want[i], tolerance) << c.eye[2] << " entry " << i;
    }
    // It replaces: a second call gives the same matrix.
    fixgl::LookAt(c.eye[0], c.eye[1], c.eye[2], c.centre[0], c.centre[1], c.centre[2], c.up[0],
                  c.up[1], c.up[2]);
    EXPECT_EQ(CurrentModelView(), got);
  }
}

TEST(Matrices, MultMatrixTakesColumnMajorAndMultipliesOnTheRight) {
  fixgl::LoadIdentity();
  const float translate[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2.5f, -3, 4, 1};
  fixgl::MultMatrix(translate);
  Matrix want = Identity();
  want[3] = 2 * kOne + kOne / 2;
  want[7] = -3 * kOne;
  want[11] = 4 * kOne;
  EXPECT_EQ(CurrentModelView(), want);

  // current x scale: the translation stays, the scale applies to the columns.
  const float scale[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1};
  fixgl::MultMatrix(scale);
  want[0] = 2 * kOne;
  want[5] = 3 * kOne;
  want[10] = kOne / 2;
  EXPECT_EQ(CurrentModelView(), want);

  // NaN and out-of-range floats enter as 0 and the saturated limits.
  fixgl::LoadIdentity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float hostile[16] = {nan, 0, 0, 0, 0, 1e20f, 0, 0, 0, 0, -1e20f, 0, 0, 0, 0, 1};
  fixgl::MultMatrix(hostile);
  EXPECT_EQ(CurrentModelView()[0], 0);
  EXPECT_EQ(CurrentModelView()[5], INT32_MAX);
  EXPECT_EQ(CurrentModelView()[10], INT32_MIN);
}

TEST(Matrices, StackPushPopAndItsBounds) {
  fixgl::FrontEndState& s = fixgl::State();
  while (s.modelViewIndex > 0) fixgl::PopMatrix();
  fixgl::PopMatrix();  // at the bottom: nothing happens
  EXPECT_EQ(s.modelViewIndex, 0);

  fixgl::LoadIdentity();
  fixgl::PushMatrix();
  EXPECT_EQ(s.modelViewIndex, 1);
  EXPECT_EQ(CurrentModelView(), Identity());  // copied
  const float translate[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1};
  fixgl::MultMatrix(translate);
  fixgl::PopMatrix();
  EXPECT_EQ(s.modelViewIndex, 0);
  EXPECT_EQ(CurrentModelView(), Identity());  // the earlier entry is as it was

  for (int i = 0; i < 40; ++i) fixgl::PushMatrix();
  EXPECT_EQ(s.modelViewIndex, fixgl::kModelViewDepth - 1);  // a full stack stays full
  fixgl::PopMatrix();
  EXPECT_EQ(s.modelViewIndex, fixgl::kModelViewDepth - 2);
  while (s.modelViewIndex > 0) fixgl::PopMatrix();
}

}  // namespace

}  // namespace matrices_test
