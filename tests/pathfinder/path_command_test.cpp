/*
 * Checks PlanGridRoute, which reads a grid of costs, a weight and start and goal coordinates as
 * doubles, and returns the number of cells in the route it finds. The route goes into the result
 * array as size0 rows of (x, y). Three groups of tests cover an edge-case table, the limits on the
 * weight, and cells whose cost is not finite.
 */
#include "pathfinder/path_command.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace path_command_test {

namespace {

using Route = std::vector<std::pair<int, int>>;

// Gives every cell of a w x h grid the same cost.
void Fill(NumberArray& a, int32_t w, int32_t h, double cost) {
  a.Dimension(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) *a.At(x, y) = cost;
}

// Reads row i of the result as the cell (At(i, 0), At(i, 1)), so the route has size0 cells.
Route RouteOf(NumberArray& result) {
  Route r;
  for (int32_t i = 0; i < result.size0; ++i)
    r.push_back({static_cast<int>(*result.At(i, 0)), static_cast<int>(*result.At(i, 1))});
  return r;
}

// A result array holding a stale route, to see whether a call touched it.
void Stale(NumberArray& result) {
  // Gives the result a shape and a marker value that no route of a 5 x 5 grid could leave behind.
  result.Dimension(2, 2);
  *result.At(1, 1) = 42;
}
// data[3] is the flat index of the element Stale wrote through At(1, 1).
bool StillStale(const NumberArray& result) {
  return result.size0 == 2 && result.size1 == 2 && result.data[3] == 42;
}

// A route of 9 cells from (0, 0) to (4, 4) returns 9, and every rejected request returns 0.
TEST(PlanGridRoute, EdgeTable) {
  NumberArray five;
  Fill(five, 5, 5, 1.0);
  NumberArray walled;  // the goal (4, 4) behind cells of cost 0
  Fill(walled, 5, 5, 1.0);
  *walled.At(3, 4) = 0;
  *walled.At(4, 3) = 0;
  NumberArray line;
  line.Dimension(5);
  for (int32_t i = 0; i < 5; ++i) *line.At(i) = 1;
  NumberArray cube;  // three dimensions: the first 5 x 5 elements are the grid
  cube.Dimension(5, 5, 2);
  // Only the first plane of 1.0 lies in the grid, so the zeros of the second plane block nothing.
  for (int32_t i = 0; i < 50; ++i) cube.data[i] = i < 25 ? 1.0 : 0.0;

  struct Case {
    const char* what;
    NumberArray* costs;
    double weight, sx, sy, gx, gy;
    double expected;
    // kUntouched means a refused request, so the stale result stays; kEmptied means a search ran
    // but found no route, so the result is left with no rows.
    enum { kRoute, kUntouched, kEmptied } result;
  };
  const Case cases[] = {
      {"5 x 5 of 1.0", &five, 0.5, 0, 0, 4, 4, 9, Case::kRoute},
      {"negative start x", &five, 0.5, -1, 0, 4, 4, 0, Case::kUntouched},
      {"negative goal y", &five, 0.5, 0, 0, 4, -3, 0, Case::kUntouched},
      {"goal x at the width", &five, 0.5, 0, 0, 5, 4, 0, Case::kUntouched},
      {"start y at the height", &five, 0.5, 0, 5, 4, 4, 0, Case::kUntouched},
      {"start equal to goal", &five, 0.5, 2, 3, 2, 3, 0, Case::kUntouched},
      {"start -0.5 truncates to 0", &five, 0.5, -0.5, -0.9, 4, 4, 9, Case::kRoute},
      {"fractions truncate", &five, 0.5, 0.99, 0.5, 4.7, 4.2, 9, Case::kRoute},
      {"coordinates far outside saturate", &five, 0.5, 0, 0, 1e30, 4, 0, Case::kUntouched},
      {"NaN coordinate counts as 0", &five, 0.5, std::nan(""), 0, 4, 4, 9, Case::kRoute},
      {"walled goal", &walled, 0.5, 0, 0, 4, 4, 0, Case::kEmptied},
      {"one-dimensional costs", &line, 0.5, 0, 0, 4, 0, 0, Case::kUntouched},
      {"three-dimensional costs", &cube, 0.5, 0, 0, 4, 4, 9, Case::kRoute},
  };
  for (const Case& c : cases) {
    NumberArray result;
    Stale(result);
    EXPECT_EQ(PlanGridRoute(*c.costs, result, c.weight, c.sx, c.sy, c.gx, c.gy), c.expected)
        << c.what;
    switch (c.result) {
      case Case::kRoute:
        EXPECT_EQ(RouteOf(result),
                  (Route{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {4, 1}, {4, 2}, {4, 3}, {4, 4}}))
            << c.what;
        EXPECT_EQ(result.size1, 2) << c.what;
        break;
      case Case::kUntouched: EXPECT_TRUE(StillStale(result)) << c.what; break;
      case Case::kEmptied: EXPECT_EQ(result.size0, 0) << c.what; break;
    }
  }
}

// Weights beyond 0..1 act as their limits, NaN as 1: the same routes on a grid where the weights
// lead to different ones.
TEST(PlanGridRoute, WeightsAreLimited) {
  // About a fifth of the cells cost 0 and are blocked, and the rest cost 1 to 9, so weights 0 and
  // 1 can pick different routes.
  std::mt19937 rng(8);
  NumberArray costs;
  int differing = 0;
  for (int trial = 0; trial < 40; ++trial) {
    costs.Dimension(16, 12);
    for (int32_t y = 0; y < 12; ++y)
      for (int32_t x = 0; x < 16; ++x) *costs.At(x, y) = rng() % 5 == 0 ? 0.0 : 1.0 + rng() % 9;
    NumberArray a, b;
    const double n0 = PlanGridRoute(costs, a, 0.0, 0, 0, 15, 11);
    EXPECT_EQ(PlanGridRoute(costs, b, -2.0, 0, 0, 15, 11), n0);
    EXPECT_EQ(RouteOf(a), RouteOf(b));
    const double n1 = PlanGridRoute(costs, a, 1.0, 0, 0, 15, 11);
    for (double w : {5.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
      EXPECT_EQ(PlanGridRoute(costs, b, w, 0, 0, 15, 11), n1) << w;
      EXPECT_EQ(RouteOf(a), RouteOf(b)) << w;
    }
    NumberArray zero;
    PlanGridRoute(costs, zero, 0.0, 0, 0, 15, 11);
    differing += RouteOf(zero) != RouteOf(a);
  }
  // At least one grid must give different routes for weights 0 and 1, or comparing with the limits
  // would prove nothing.
  EXPECT_GT(differing, 0);
}

// Non-finite costs block their cells: the call ends with a route around them.
TEST(PlanGridRoute, NonFiniteCostsBlock) {
  NumberArray costs;
  Fill(costs, 4, 3, 1.0);
  *costs.At(1, 0) = std::numeric_limits<double>::infinity();
  *costs.At(1, 1) = std::nan("");
  *costs.At(2, 1) = 1e39;
  NumberArray result;
  // Infinity at (1, 0), NaN at (1, 1) and 1e39, which is beyond the float range, at (2, 1) force
  // the route down to row 2 and back up column 3, 8 cells in all.
  EXPECT_EQ(PlanGridRoute(costs, result, 0.5, 0, 0, 3, 0), 8);
  EXPECT_EQ(RouteOf(result),
            (Route{{0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}, {3, 2}, {3, 1}, {3, 0}}));
}

}  // namespace

}  // namespace path_command_test
