// The projection builders and matrix helpers behind the front end's matrix calls. Matrices are 16
// Fixed16_16 values row by row (entry 4r + c) acting on column vectors.
#pragma once

#include <cstdint>

#include "swr/fixed_units.h"

namespace fixgl {

// out = a x b, each element a sum of four products shifted once. out may be a or b.
void MultiplyMatrices(const Fixed16_16 a[16], const Fixed16_16 b[16], Fixed16_16 out[16]);
void SetIdentity(Fixed16_16 m[16]);

// Bounds are 16.16 values held in 64 bits, so whole-pixel bounds of any size fit; results
// saturate at the 32-bit limits. Both return false, leaving out alone, when a pair of bounds
// meets (r = l, t = b or f = n).
bool BuildOrthoMatrix(int64_t l, int64_t r, int64_t b, int64_t t, int64_t n, int64_t f,
                      Fixed16_16 out[16]);
bool BuildFrustumMatrix(int64_t l, int64_t r, int64_t b, int64_t t, int64_t n, int64_t f,
                        Fixed16_16 out[16]);
// fovy in degrees (16.16); results saturate as above. The identity when f = n, the sine of half
// the angle is 0 or aspect is 0.
void BuildPerspectiveMatrix(Fixed16_16 fovy, Fixed16_16 aspect, Fixed16_16 n, Fixed16_16 f,
                            Fixed16_16 out[16]);
// The look-at matrix; lengths are formed in 64 bits, so eyes far from the centre stay exact.
void BuildLookAtMatrix(const Fixed16_16 eye[3], const Fixed16_16 centre[3], const Fixed16_16 up[3],
                       Fixed16_16 out[16]);

}  // namespace fixgl
