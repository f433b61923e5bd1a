// The route command on arbitrary grids, costs (non-finite ones included), coordinates and weights:
// every call ends, and a route it reports runs in orthogonal steps from the start to the goal
// without entering a blocked cell.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "pathfinder/path_command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  const int32_t w = 1 + data[0] % 24, h = data[1] % 25;  // a height of 0 is a one-dimensional array
  const double weights[] = {0.0, 0.25, 0.5, 0.75, 1.0, -2.0, 5.0, std::nan("")};
  const double weight = weights[data[2] % 8];
  // Coordinates from -2 to the size + 1, half-way values included.
  const double sx = (data[3] % (2 * w + 8)) / 2.0 - 2, sy = (data[4] % (2 * h + 8)) / 2.0 - 2;
  const double gx = (data[5] % (2 * w + 8)) / 2.0 - 2, gy = (data[6] % (2 * h + 8)) / 2.0 - 2;
  const double inf = std::numeric_limits<double>::infinity();
  const double costs[16] = {0,    -1,           1,    2,     3,     9, 100, 0.5, inf,
                            -inf, std::nan(""), 1e39, 1e-50, 1e300, 7, 1};
  NumberArray grid;
  grid.Dimension(w, h);
  const int32_t cells = w * (h > 0 ? h : 1);
  for (int32_t i = 0; i < cells; ++i)
    grid.data[i] = costs[7 + i < static_cast<int64_t>(size) ? data[7 + i] % 16 : 2];

  NumberArray route;
  const double n = PlanGridRoute(grid, route, weight, sx, sy, gx, gy);
  if (n == 0) return 0;
  if (n != route.size0 || route.size1 != 2 || n < 2) std::abort();
  auto cell = [&](int32_t i, int32_t k) { return static_cast<int32_t>(*route.At(i, k)); };
  if (cell(0, 0) != static_cast<int32_t>(sx) || cell(0, 1) != static_cast<int32_t>(sy))
    std::abort();
  const int32_t last = static_cast<int32_t>(n) - 1;
  if (cell(last, 0) != static_cast<int32_t>(gx) || cell(last, 1) != static_cast<int32_t>(gy))
    std::abort();
  for (int32_t i = 1; i <= last; ++i) {
    const int32_t x = cell(i, 0), y = cell(i, 1);
    if (std::abs(x - cell(i - 1, 0)) + std::abs(y - cell(i - 1, 1)) != 1) std::abort();
    const double c = *grid.At(x, y);
    if (!(c > 0) || !std::isfinite(c) || static_cast<float>(std::fmin(c, 1.0)) == 0.0f)
      std::abort();
  }
  return 0;
}
