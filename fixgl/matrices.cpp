/*
 * Builds 4x4 transforms in 16.16 fixed point and applies them to the front end's shared state. The
 * builders form numerators and products in 64 or 128 bits and divide through Div64, which
 * saturates each entry to 32 bits. The front-end calls convert their float arguments to 16.16.
 * LoadIdentity, MultMatrix and LookAt write the top of modelViewStack, chosen by modelViewIndex,
 * while Ortho, Frustum and Perspective write projection; Ortho and Frustum write it only when
 * their builder succeeds. PushMatrix and PopMatrix keep modelViewIndex between 0 and
 * kModelViewDepth - 1.
 */
#include "fixgl/matrices.h"

#include <algorithm>
#include <cstdlib>

#include "fixgl/fixed_math.h"
#include "fixgl/front_end.h"
#include "fixgl/front_end_state.h"
#include "swr/wide_int.h"

namespace fixgl {

namespace {

using Wide = swr::Int128;

// (a / b) in 16.16, truncated toward zero and saturated; b != 0.
int32_t Div64(Wide a, int64_t b) {
  // Shifting the numerator left 16 bits before dividing keeps the quotient in 16.16 when a and b
  // are both 16.16. For a = 2.0 (131072) and b = 640.0 (41943040), (131072 << 16) / 41943040 =
  // 204, about 2/640.
  const int64_t q = swr::DivWide(a << 16, b);
  // Quotients outside the 32-bit range clamp to its ends rather than wrapping to the other sign.
  if (q > INT32_MAX) return INT32_MAX;
  if (q < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(q);
}

// a * b >> 16, kept wide: the product of the near and far planes outgrows 32 bits long before
// the quotient it feeds does.
Wide Mul64(int64_t a, int64_t b) { return swr::MulWide(a, b) >> 16; }

// Scales v (a 16.16 vector of any length held in 64 bits) to unit length with the inverse square
// root of its squared length. Vectors shorter than 181 take exactly the 32-bit path. A longer one
// would overflow the 32-bit squared sum; its direction alone matters, so it is first brought below
// length 2 by whole bits, where the inverse square root is precise.
void Normalise(int64_t v[3], Fixed16_16 out[3]) {
  uint64_t sum = 0;
  const bool fits = std::llabs(v[0]) <= INT32_MAX && std::llabs(v[1]) <= INT32_MAX &&
                    std::llabs(v[2]) <= INT32_MAX;
  if (fits) {
    // Each square is at most about 2^62, so three of them fit the unsigned 64-bit sum without
    // wrapping.
    for (int i = 0; i < 3; ++i) sum += static_cast<uint64_t>(v[i] * v[i]);
  }
  if (!fits || (sum >> 16) > INT32_MAX) {
    // Halving every component keeps the direction. For (300.0, 0, 0), 19660800 halves eight times
    // to 76800 (1.171875), whose squared length is 90000 in 16.16. Each component ends below 2.0,
    // so the recomputed sum fits in 32 bits after the shift.
    while (std::max({std::llabs(v[0]), std::llabs(v[1]), std::llabs(v[2])}) >= 2 * FixedOne) {
      for (int i = 0; i < 3; ++i) v[i] >>= 1;
    }
    sum = 0;
    for (int i = 0; i < 3; ++i) sum += static_cast<uint64_t>(v[i] * v[i]);
  }
  // The sum is a square of 16.16 values and so carries 32 fraction bits; shifting by 16 brings it
  // back to 16.16 for the inverse square root.
  const Fixed16_16 k = FixedInvSqrt(static_cast<int32_t>(sum >> 16));
  for (int i = 0; i < 3; ++i) out[i] = FixedMul(static_cast<int32_t>(v[i]), k);
}

}  // namespace

void SetIdentity(Fixed16_16 m[16]) {
  // Indices 0, 5, 10 and 15 are the diagonal of a row-major 4x4.
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? FixedOne : 0;
}

void MultiplyMatrices(const Fixed16_16 a[16], const Fixed16_16 b[16], Fixed16_16 out[16]) {
  // Results go to a temporary and are copied at the end. MultMatrix passes the current matrix as
  // both a and out, and writing in place would change rows still being read.
  Fixed16_16 result[16];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      uint64_t sum = 0;
      for (int k = 0; k < 4; ++k) sum += FixedProduct(a[4 * r + k], b[4 * k + c]);
      result[4 * r + c] = FixedSum(sum);
    }
  }
  std::copy(result, result + 16, out);
}

bool BuildOrthoMatrix(int64_t l, int64_t r, int64_t b, int64_t t, int64_t n, int64_t f,
                      Fixed16_16 out[16]) {
  if (r == l || t == b || f == n) return false;
  std::fill(out, out + 16, 0);
  // Entries sit at 4 * row + column, so 0, 5 and 10 scale x, y and z, and 3, 7 and 11 translate
  // them. Ortho(0, 640, ...) gives out[0] = 204 (about 2/640) and out[3] = -65536, which maps x
  // from 0..640 onto -1..1.
  out[0] = Div64(2 * FixedOne, r - l);
  out[3] = Div64(-(r + l), r - l);
  out[5] = Div64(2 * FixedOne, t - b);
  out[7] = Div64(-(t + b), t - b);
  // The negative scale maps z = -n to -1 and z = -f to +1.
  out[10] = Div64(-2 * FixedOne, f - n);
  out[11] = Div64(-(f + n), f - n);
  out[15] = FixedOne;
  return true;
}

bool BuildFrustumMatrix(int64_t l, int64_t r, int64_t b, int64_t t, int64_t n, int64_t f,
                        Fixed16_16 out[16]) {
  if (r == l || t == b || f == n) return false;
  std::fill(out, out + 16, 0);
  // 2n over (r - l) is 16.16 over 16.16, so Div64 returns the ratio in 16.16.
  out[0] = Div64(2 * n, r - l);
  out[2] = Div64(r + l, r - l);
  out[5] = Div64(2 * n, t - b);
  out[6] = Div64(t + b, t - b);
  out[10] = Div64(-(f + n), f - n);
  // Mul64 forms 2fn in 16.16 but keeps it in 128 bits, so Div64 divides the full product.
  out[11] = Div64(-Mul64(2 * f, n), f - n);
  // Row 3 becomes (0, 0, -1, 0), which makes the clip w equal to -z for the perspective divide.
  out[14] = -FixedOne;
  out[15] = 0;
  return true;
}

void BuildPerspectiveMatrix(Fixed16_16 fovy, Fixed16_16 aspect, Fixed16_16 n, Fixed16_16 f,
                            Fixed16_16 out[16]) {
  SetIdentity(out);
  // Half the vertical field of view, converted from degrees to radians for FixedSin and FixedCos.
  const Fixed16_16 half = fovy / 2;
  const Fixed16_16 angle = FixedMul(half, FixedDegreesToRadians);
  // Formed in 64 bits because f - n of two 16.16 values can exceed 32 bits.
  const int64_t dz = static_cast<int64_t>(f) - n;
  const Fixed16_16 s = FixedSin(angle);
  // Each of these is a divisor below: s for cot, aspect for out[0], and dz for out[10] and
  // out[11].
  if (dz == 0 || s == 0 || aspect == 0) return;
  // Cosine over sine of the half angle is 1/tan. A fovy of 90 gives a half angle of 45 degrees and
  // cot = 1.0 (65536), so y passes unscaled.
  const Fixed16_16 cot = FixedDiv(FixedCos(angle), s);
  out[0] = Div64(cot, aspect);  // a tiny aspect saturates rather than wrapping to the other sign
  out[5] = cot;
  out[10] = Div64(-(static_cast<int64_t>(f) + n), dz);
  // This is -2nf/(f - n), with the product taken wide as in the frustum.
  out[11] = Div64(Mul64(-2 * static_cast<int64_t>(n), f), dz);
  out[14] = -FixedOne;
  out[15] = 0;
}

void BuildLookAtMatrix(const Fixed16_16 eye[3], const Fixed16_16 centre[3], const Fixed16_16 up[3],
                       Fixed16_16 out[16]) {
  int64_t forward[3];
  // The difference of two 16.16 values can need 33 bits, so the direction is formed in 64 bits and
  // Normalise reduces it.
  for (int i = 0; i < 3; ++i) forward[i] = static_cast<int64_t>(centre[i]) - eye[i];
  Fixed16_16 f[3];
  // Normalise may shift forward in place; only f is used afterwards.
  Normalise(forward, f);

  // S = f x up, each component two products summed and shifted once.
  int64_t side[3] = {
      (static_cast<int64_t>(f[1]) * up[2] - static_cast<int64_t>(f[2]) * up[1]) >> 16,
      (static_cast<int64_t>(f[2]) * up[0] - static_cast<int64_t>(f[0]) * up[2]) >> 16,
      (static_cast<int64_t>(f[0]) * up[1] - static_cast<int64_t>(f[1]) * up[0]) >> 16,
  };
  Fixed16_16 s[3];
  // Side is normalised on its own, since f and up need not be perpendicular and up need not have
  // unit length.
  Normalise(side, s);

  // u = s x f. Since s and f have unit length and are perpendicular, u needs no normalising.
  const Fixed16_16 u[3] = {
      FixedSum(FixedProduct(s[1], f[2]) - FixedProduct(s[2], f[1])),
      FixedSum(FixedProduct(s[2], f[0]) - FixedProduct(s[0], f[2])),
      FixedSum(FixedProduct(s[0], f[1]) - FixedProduct(s[1], f[0])),
  };
  // Rows s, u and -f rotate world axes into eye space, with the viewer looking down -z.
  const Fixed16_16 rows[3][3] = {
      {s[0], s[1], s[2]},
      {u[0], u[1], u[2]},
      {Wrap32(-static_cast<int64_t>(f[0])), Wrap32(-static_cast<int64_t>(f[1])),
       Wrap32(-static_cast<int64_t>(f[2]))},
  };
  for (int r = 0; r < 3; ++r) {
    uint64_t sum = 0;
    for (int c = 0; c < 3; ++c) {
      out[4 * r + c] = rows[r][c];
      // Each translation entry is row r dotted with -eye, which takes the eye to the origin. The
      // products wrap in the unsigned sum, and FixedSum shifts the total once.
      sum +=
          static_cast<uint64_t>(static_cast<int64_t>(rows[r][c]) * -static_cast<int64_t>(eye[c]));
    }
    out[4 * r + 3] = FixedSum(sum);
  }
  // The bottom row is (0, 0, 0, 1), so there is no perspective term.
  out[12] = 0;
  out[13] = 0;
  out[14] = 0;
  out[15] = FixedOne;
}

// --- The front end's matrix calls ---

namespace {

// The top of the model-view stack, chosen by modelViewIndex.
Fixed16_16* Current(FrontEndState& s) { return s.modelViewStack[s.modelViewIndex]; }

}  // namespace

void LoadIdentity() { SetIdentity(Current(State())); }

void PushMatrix() {
  FrontEndState& s = State();
  if (s.modelViewIndex + 1 >= kModelViewDepth) return;  // full: as GL's stack overflow, no change
  // The new top starts as a copy of the one below, so later changes act on the copy and PopMatrix
  // brings back the old matrix.
  std::copy(s.modelViewStack[s.modelViewIndex], s.modelViewStack[s.modelViewIndex] + 16,
            s.modelViewStack[s.modelViewIndex + 1]);
  ++s.modelViewIndex;
}

void PopMatrix() {
  FrontEndState& s = State();
  // At the bottom entry the pop does nothing.
  if (s.modelViewIndex > 0) --s.modelViewIndex;
}

void MultMatrix(const float m[16]) {
  Fixed16_16 b[16];
  for (int r = 0; r < 4; ++r) {
    // m is read column by column, with element (r, c) at m[4c + r], and stored row-major in b.
    for (int c = 0; c < 4; ++c) b[4 * r + c] = FixedFromFloat(m[4 * c + r]);
  }
  Fixed16_16* current = Current(State());
  // current = current x b, so b acts on vertices before the matrix already in place.
  MultiplyMatrices(current, b, current);
}

void LookAt(float eyeX, float eyeY, float eyeZ, float centreX, float centreY, float centreZ,
            float upX, float upY, float upZ) {
  const Fixed16_16 eye[3] = {FixedFromFloat(eyeX), FixedFromFloat(eyeY), FixedFromFloat(eyeZ)};
  const Fixed16_16 centre[3] = {FixedFromFloat(centreX), FixedFromFloat(centreY),
                                FixedFromFloat(centreZ)};
  const Fixed16_16 up[3] = {FixedFromFloat(upX), FixedFromFloat(upY), FixedFromFloat(upZ)};
  // Writes the look-at matrix over the current one instead of multiplying it in.
  BuildLookAtMatrix(eye, centre, up, Current(State()));
}

void Ortho(int32_t left, int32_t right, int32_t bottom, int32_t top, float nearPlane,
           float farPlane) {
  Fixed16_16 m[16];
  // Whole-pixel bounds become 16.16 by multiplying in 64 bits. A zero-width or zero-height window
  // makes the builder fail.
  if (BuildOrthoMatrix(static_cast<int64_t>(left) * 65536, static_cast<int64_t>(right) * 65536,
                       static_cast<int64_t>(bottom) * 65536, static_cast<int64_t>(top) * 65536,
                       FixedFromFloat(nearPlane), FixedFromFloat(farPlane), m)) {
    // The copy happens only on success, so with degenerate bounds projection keeps its previous
    // value.
    std::copy(m, m + 16, State().projection);
  }
}

void Frustum(float left, float right, float bottom, float top, float nearPlane, float farPlane) {
  Fixed16_16 m[16];
  if (BuildFrustumMatrix(FixedFromFloat(left), FixedFromFloat(right), FixedFromFloat(bottom),
                         FixedFromFloat(top), FixedFromFloat(nearPlane), FixedFromFloat(farPlane),
                         m)) {
    std::copy(m, m + 16, State().projection);
  }
}

void Perspective(float fovy, float aspect, float nearPlane, float farPlane) {
  // Builds straight into projection, so degenerate input leaves the identity there.
  BuildPerspectiveMatrix(FixedFromFloat(fovy), FixedFromFloat(aspect), FixedFromFloat(nearPlane),
                         FixedFromFloat(farPlane), State().projection);
}

}  // namespace fixgl
