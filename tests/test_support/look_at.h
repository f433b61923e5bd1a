// gluLookAt's camera axes in double precision, for the references the GL front end is compared with.
#pragma once

#include <cmath>

namespace test_support {

// The unit side, up and forward axes of a camera at `eye` looking at `centre`: forward points from
// the eye to the centre, side = forward x up, and up is made again as side x forward. The view
// matrix's rows are side, up and -forward.
struct LookAtAxes {
  double side[3], up[3], forward[3];
};

inline LookAtAxes LookAtAxesOf(const double eye[3], const double centre[3], const double up[3]) {
  double f[3] = {centre[0] - eye[0], centre[1] - eye[1], centre[2] - eye[2]};
  const double fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
  for (double& v : f) v /= fl;
  double s[3] = {f[1] * up[2] - f[2] * up[1], f[2] * up[0] - f[0] * up[2],
                 f[0] * up[1] - f[1] * up[0]};
  const double sl = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
  for (double& v : s) v /= sl;
  return {{s[0], s[1], s[2]},
          {s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2], s[0] * f[1] - s[1] * f[0]},
          {f[0], f[1], f[2]}};
}

}  // namespace test_support
