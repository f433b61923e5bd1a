#include "pathfinder/planner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <queue>
#include <random>
#include <utility>
#include <vector>

namespace planner_test {

namespace {

using Cell = std::pair<int32_t, int32_t>;
using Path = std::vector<Cell>;

struct Grid {
  int32_t width;
  int32_t height;
  std::vector<double> costs;  // row after row
};

// The converted map the planner works on, computed here on its own: -1 blocked, else
// 1 + cost / largest in float, over the positive finite float costs.
std::vector<float> ConvertedMap(const Grid& grid) {
  std::vector<float> map(grid.costs.size(), -1.0f);
  float largest = 0.0f;
  for (size_t i = 0; i < map.size(); ++i) {
    const double c = grid.costs[i];
    if (c > 0.0 && c <= std::numeric_limits<float>::max() && static_cast<float>(c) > 0.0f) {
      map[i] = static_cast<float>(c);
      largest = std::max(largest, map[i]);
    }
  }
  for (float& v : map) {
    if (v > 0.0f) v = 1.0f + v / largest;
  }
  return map;
}

PlannerParams Request(const Grid& grid, Cell start, Cell goal, float weight) {
  PlannerParams p{};
  p.startX = start.first;
  p.startY = start.second;
  p.goalX = goal.first;
  p.goalY = goal.second;
  p.diagonalCostSqrt2 = 1;
  p.allowDiagonal = 0;
  p.hashBits = 8;
  p.weight = weight;
  p.width = grid.width;
  p.height = grid.height;
  p.costs = grid.costs.data();
  return p;
}

struct Outcome {
  bool ranToEnd = false;
  bool found = false;
  Path path;
  float cost = -1.0f;
  int32_t closedCount = 0;
  int32_t openCount = 0;
};

Outcome RunPlanner(AStarPlanner& planner, const PlannerParams& request) {
  Outcome o;
  if (!planner.Setup(request)) return o;
  planner.Start();
  o.ranToEnd = planner.Search();
  o.found = planner.path != nullptr;
  for (const Node* n = planner.path; n != nullptr; n = n->parent)
    o.path.insert(o.path.begin(), {n->x, n->y});
  o.cost = planner.PathCost();
  o.closedCount = planner.ClosedCount();
  o.openCount = planner.OpenCount();
  planner.Clear();
  return o;
}

Outcome Plan(const PlannerParams& request) {
  AStarPlanner planner;
  return RunPlanner(planner, request);
}

// The search written out plainly, as a sorted vector with linear scans: the reference for the order
// in which nodes are taken. Any difference in the pops shows as another path, cost or count.
Outcome ModelSearch(const std::vector<float>& map, const PlannerParams& p) {
  struct M {
    int parent;
    int32_t x, y;
    float f, g;
  };
  std::vector<M> nodes{{-1, p.startX, p.startY, 0.0f, 0.0f}};
  std::vector<int> open{0};  // index 0 is the head: largest f
  std::vector<int> closed;
  auto insert = [&](int n) {
    size_t lo = 0, hi = open.size();
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      if (nodes[n].f >= nodes[open[mid]].f) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    open.insert(open.begin() + static_cast<ptrdiff_t>(lo), n);
  };
  const int moves[8][3] = {{-1, -1, 1}, {0, -1, 0}, {1, -1, 1}, {1, 0, 0},
                           {-1, 0, 0},  {-1, 1, 1}, {0, 1, 0},  {1, 1, 1}};
  const float factor = p.diagonalCostSqrt2 ? 1.41421366f : 1.0f;
  Outcome o;
  o.ranToEnd = true;
  while (!open.empty()) {
    const int cur = open.back();
    open.pop_back();
    if (nodes[cur].x == p.goalX && nodes[cur].y == p.goalY) {
      closed.push_back(cur);
      o.found = true;
      o.cost = nodes[cur].g;
      for (int n = cur; n != -1; n = nodes[n].parent)
        o.path.insert(o.path.begin(), {nodes[n].x, nodes[n].y});
      break;
    }
    for (const auto& m : moves) {
      if (m[2] && !p.allowDiagonal) continue;
      const int32_t nx = nodes[cur].x + m[0], ny = nodes[cur].y + m[1];
      if (nx < 0 || nx >= p.width || ny < 0 || ny >= p.height) continue;
      const float c = map[static_cast<size_t>(ny) * p.width + nx];
      if (c == -1.0f) continue;
      const float g = m[2] ? nodes[cur].g + factor * c : nodes[cur].g + c;
      const float h = static_cast<float>(std::abs(p.goalX - nx) + std::abs(p.goalY - ny));
      const float f = g + p.weight * (h - g);
      auto inClosed = std::find_if(closed.begin(), closed.end(),
                                   [&](int n) { return nodes[n].x == nx && nodes[n].y == ny; });
      int node = -1;
      if (inClosed != closed.end()) {
        if (g >= nodes[*inClosed].g) continue;
        node = *inClosed;
        closed.erase(inClosed);
      } else {
        auto inOpen = std::find_if(open.rbegin(), open.rend(),
                                   [&](int n) { return nodes[n].x == nx && nodes[n].y == ny; });
        if (inOpen != open.rend()) {
          if (g >= nodes[*inOpen].g) continue;
          node = *inOpen;
          open.erase(std::next(inOpen).base());
        } else {
          node = static_cast<int>(nodes.size());
          nodes.push_back({-1, nx, ny, 0.0f, 0.0f});
        }
      }
      nodes[node].parent = cur;
      nodes[node].g = g;
      nodes[node].f = f;
      insert(node);
    }
    closed.push_back(cur);
  }
  o.closedCount = static_cast<int32_t>(closed.size());
  o.openCount = static_cast<int32_t>(open.size());
  return o;
}

// An independent cheapest-route oracle: Dijkstra over the converted map, a step costing the entered
// cell. Infinity when the goal cannot be reached.
double OracleCost(const std::vector<float>& map, int32_t w, int32_t h, Cell start, Cell goal) {
  std::vector<double> dist(map.size(), std::numeric_limits<double>::infinity());
  using Item = std::pair<double, int32_t>;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
  const int32_t s = start.second * w + start.first;
  dist[static_cast<size_t>(s)] = 0.0;
  queue.push({0.0, s});
  while (!queue.empty()) {
    const auto [d, cell] = queue.top();
    queue.pop();
    if (d > dist[static_cast<size_t>(cell)]) continue;
    const int32_t x = cell % w, y = cell / w;
    const int32_t nx[4] = {x, x + 1, x - 1, x}, ny[4] = {y - 1, y, y, y + 1};
    for (int k = 0; k < 4; ++k) {
      if (nx[k] < 0 || nx[k] >= w || ny[k] < 0 || ny[k] >= h) continue;
      const int32_t n = ny[k] * w + nx[k];
      const float c = map[static_cast<size_t>(n)];
      if (c < 0.0f || d + c >= dist[static_cast<size_t>(n)]) continue;
      dist[static_cast<size_t>(n)] = d + c;
      queue.push({d + c, n});
    }
  }
  return dist[static_cast<size_t>(goal.second * w + goal.first)];
}

// Four-adjacent steps from start to goal, never entering a blocked cell; the cost is the sum of
// the entered cells.
testing::AssertionResult ValidRoute(const Path& path, const std::vector<float>& map, int32_t w,
                                    Cell start, Cell goal, double* cost) {
  if (path.empty() || path.front() != start || path.back() != goal) {
    return testing::AssertionFailure() << "wrong end points";
  }
  *cost = 0.0;
  for (size_t i = 1; i < path.size(); ++i) {
    const int32_t dx = std::abs(path[i].first - path[i - 1].first);
    const int32_t dy = std::abs(path[i].second - path[i - 1].second);
    if (dx + dy != 1)
      return testing::AssertionFailure() << "step " << i << " is no orthogonal neighbour";
    const float c = map[static_cast<size_t>(path[i].second) * w + path[i].first];
    if (c < 0.0f) return testing::AssertionFailure() << "step " << i << " enters a blocked cell";
    *cost += c;
  }
  return testing::AssertionSuccess();
}

Grid RandomGrid(std::mt19937& rng, int32_t w, int32_t h) {
  static const double kCosts[] = {0, 0.5, 1, 2, 3, 9, 100, -4};
  Grid g{w, h, std::vector<double>(static_cast<size_t>(w) * h)};
  for (double& c : g.costs) c = kCosts[rng() % 8];
  return g;
}

// Over seeded random grids: the same pops as the plain model for every weight and both move sets;
// the oracle's cost for weights up to 0.5; a valid route within w / (1 - w) of the optimum above.
TEST(AStarPlanner, AgreesWithTheModelAndTheOracle) {
  std::mt19937 rng(2024);
  const float weights[] = {0.0f, 0.25f, 0.5f, 0.6f, 0.75f, 0.9f, 1.0f};
  int found = 0, unreachable = 0;
  for (int trial = 0; trial < 1500; ++trial) {
    const int32_t w = 1 + static_cast<int32_t>(rng() % 12),
                  h = 1 + static_cast<int32_t>(rng() % 12);
    const Grid grid = RandomGrid(rng, w, h);
    const Cell start{static_cast<int32_t>(rng() % w), static_cast<int32_t>(rng() % h)};
    const Cell goal{static_cast<int32_t>(rng() % w), static_cast<int32_t>(rng() % h)};
    const std::vector<float> map = ConvertedMap(grid);
    const bool anyPassable = std::any_of(map.begin(), map.end(), [](float v) { return v > 0.0f; });
    const double optimum = OracleCost(map, w, h, start, goal);
    for (float weight : weights) {
      for (uint8_t diagonal : {0, 1}) {
        PlannerParams request = Request(grid, start, goal, weight);
        request.allowDiagonal = diagonal;
        const Outcome got = Plan(request);
        if (start == goal || !anyPassable) {
          EXPECT_FALSE(got.ranToEnd) << "rejected request, trial " << trial;
          continue;
        }
        const Outcome model = ModelSearch(map, request);
        ASSERT_TRUE(got.ranToEnd);
        ASSERT_EQ(got.path, model.path)
            << "trial " << trial << " weight " << weight << " diagonal " << +diagonal;
        ASSERT_EQ(got.cost, model.cost) << "trial " << trial;
        ASSERT_EQ(got.closedCount, model.closedCount) << "trial " << trial << " weight " << weight;
        ASSERT_EQ(got.openCount, model.openCount) << "trial " << trial << " weight " << weight;
        if (diagonal) continue;
        ASSERT_EQ(got.found, std::isfinite(optimum)) << "trial " << trial;
        if (!got.found) {
          ++unreachable;
          continue;
        }
        ++found;
        double cost = 0.0;
        ASSERT_TRUE(ValidRoute(got.path, map, w, start, goal, &cost)) << "trial " << trial;
        EXPECT_NEAR(cost, got.cost, 1e-4 * cost);
        if (weight <= 0.5f) {
          EXPECT_NEAR(got.cost, optimum, 1e-5 * optimum)
              << "trial " << trial << " weight " << weight;
        } else if (weight < 1.0f) {
          EXPECT_LE(got.cost, weight / (1.0 - weight) * optimum * (1 + 1e-5)) << "trial " << trial;
        }
      }
    }
  }
  EXPECT_GT(found, 2000);
  EXPECT_GT(unreachable, 200);
}

Grid Uniform(int32_t w, int32_t h, double cost = 1.0) {
  return Grid{w, h, std::vector<double>(static_cast<size_t>(w) * h, cost)};
}

// The order of equal-cost nodes decides among equally cheap routes: east before south here.
TEST(AStarPlanner, TieRulePaths) {
  const Path fiveByFive = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {4, 1}, {4, 2}, {4, 3}, {4, 4}};
  struct Case {
    float weight;
    int32_t closed;
  };
  const Grid grid = Uniform(5, 5);
  for (const Case c : {Case{0.0f, 25}, Case{0.5f, 25}, Case{1.0f, 9}}) {
    const Outcome o = Plan(Request(grid, {0, 0}, {4, 4}, c.weight));
    EXPECT_EQ(o.path, fiveByFive) << c.weight;
    EXPECT_EQ(o.cost, 16.0f) << c.weight;
    EXPECT_EQ(o.closedCount, c.closed) << c.weight;
  }
  EXPECT_EQ(Plan(Request(Uniform(3, 3), {0, 0}, {2, 2}, 0.5f)).path,
            (Path{{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}}));
  const Outcome line = Plan(Request(Uniform(3, 1), {0, 0}, {2, 0}, 0.0f));
  EXPECT_EQ(line.path, (Path{{0, 0}, {1, 0}, {2, 0}}));
  EXPECT_EQ(line.cost, 4.0f);  // every cell costs as much as the largest: 2
}

TEST(AStarPlanner, ConvertedCostsAndMoves) {
  // Costs 1 and 3 become 1 + 1/3 and 2; 0 and below block. The cheap detour wins.
  Grid g{3, 2, {1, 3, 1, 1, 1, 1}};
  AStarPlanner planner;
  ASSERT_TRUE(planner.Setup(Request(g, {0, 0}, {2, 0}, 0.0f)));
  EXPECT_EQ(planner.costMap[0], 1.0f + 1.0f / 3.0f);
  EXPECT_EQ(planner.costMap[1], 2.0f);
  Outcome o = RunPlanner(planner, Request(g, {0, 0}, {2, 0}, 0.0f));
  EXPECT_EQ(o.path, (Path{{0, 0}, {1, 0}, {2, 0}}));  // 2 + 4/3 < 4 * 4/3
  g.costs[1] = 0;
  o = Plan(Request(g, {0, 0}, {2, 0}, 0.0f));
  EXPECT_EQ(o.path, (Path{{0, 0}, {0, 1}, {1, 1}, {2, 1}, {2, 0}}));

  // A diagonal step into a cell of cost 2 costs 2.8284273, and corners are cut.
  Grid d{2, 2, {1, -1, -1, 1}};
  PlannerParams request = Request(d, {0, 0}, {1, 1}, 0.0f);
  request.allowDiagonal = 1;
  o = Plan(request);
  EXPECT_EQ(o.path, (Path{{0, 0}, {1, 1}}));
  EXPECT_EQ(o.cost, 2.0f * 1.41421366f);
  request.diagonalCostSqrt2 = 0;
  EXPECT_EQ(Plan(request).cost, 2.0f);
  request.allowDiagonal = 0;
  o = Plan(request);
  EXPECT_TRUE(o.ranToEnd);
  EXPECT_FALSE(o.found);

  // A blocked start is still left; a walled-in goal is never reached.
  Grid walled{3, 3, {0, 1, 1, 1, 0, 0, 1, 0, 1}};
  o = Plan(Request(walled, {0, 0}, {2, 0}, 0.5f));
  EXPECT_EQ(o.path, (Path{{0, 0}, {1, 0}, {2, 0}}));
  o = Plan(Request(walled, {0, 0}, {2, 2}, 0.5f));
  EXPECT_TRUE(o.ranToEnd);
  EXPECT_FALSE(o.found);
  EXPECT_EQ(o.cost, -1.0f);
}

TEST(AStarPlanner, RejectedRequestsChangeNothing) {
  const Grid grid = Uniform(4, 3);
  AStarPlanner planner;
  ASSERT_TRUE(planner.Setup(Request(grid, {0, 0}, {3, 2}, 0.5f)));
  const float* map = planner.costMap;
  const Cell bad[][2] = {
      {{-1, 0}, {3, 2}}, {{0, 0}, {4, 2}}, {{0, 3}, {3, 2}}, {{0, 0}, {3, -1}}, {{2, 1}, {2, 1}}};
  for (const auto& b : bad) {
    EXPECT_FALSE(planner.Setup(Request(grid, b[0], b[1], 0.5f)));
    EXPECT_EQ(planner.costMap, map);
    EXPECT_EQ(planner.params.goalX, 3);
  }
  EXPECT_FALSE(
      planner.Setup(Request(Uniform(4, 3, 0.0), {0, 0}, {1, 1}, 0.5f)));  // nothing positive
  EXPECT_FALSE(planner.Setup(Request(Grid{4, 0, {}}, {0, 0}, {1, 0}, 0.5f)));
  // Weights outside 0..1 are limited; NaN counts as 1.
  ASSERT_TRUE(planner.Setup(Request(grid, {0, 0}, {3, 2}, 7.0f)));
  EXPECT_EQ(planner.params.weight, 1.0f);
  ASSERT_TRUE(planner.Setup(Request(grid, {0, 0}, {3, 2}, -7.0f)));
  EXPECT_EQ(planner.params.weight, 0.0f);
  ASSERT_TRUE(planner.Setup(Request(grid, {0, 0}, {3, 2}, std::nanf(""))));
  EXPECT_EQ(planner.params.weight, 1.0f);
}

// Costs that are not finite floats block their cells and leave the largest finite cost as the
// scale; the search ends. Tiny costs that are 0 as floats block too.
TEST(AStarPlanner, NonFiniteCostsAreBlocked) {
  const double inf = std::numeric_limits<double>::infinity();
  const double specials[] = {inf, -inf, std::nan(""), 1e39, 1e300, 1e-50};
  for (double special : specials) {
    Grid g = Uniform(6, 6, 1.0);
    g.costs[1 * 6 + 1] = special;
    g.costs[2 * 6 + 3] = special;
    g.costs[0 * 6 + 4] = special;
    g.costs[5] = 2.0;
    AStarPlanner planner;
    ASSERT_TRUE(planner.Setup(Request(g, {0, 0}, {5, 5}, 0.5f))) << special;
    EXPECT_EQ(planner.costMap[7], -1.0f) << special;
    EXPECT_EQ(planner.costMap[0], 1.5f) << special;  // 1 + 1/2: the largest finite cost is 2
    EXPECT_EQ(planner.costMap[5], 2.0f) << special;
    for (float weight : {0.0f, 0.5f, 1.0f}) {
      const Outcome o = Plan(Request(g, {0, 0}, {5, 5}, weight));
      ASSERT_TRUE(o.found) << special << " " << weight;
      for (const Cell& c : o.path)
        EXPECT_GE(planner.costMap[static_cast<size_t>(c.second) * 6 + c.first], 0.0f);
    }
  }
  // A grid whose only positive costs are not finite has nothing passable.
  Grid g = Uniform(3, 3, std::numeric_limits<double>::infinity());
  EXPECT_FALSE(Plan(Request(g, {0, 0}, {2, 2}, 0.5f)).ranToEnd);
}

// Pools and open lists smaller than the grid: the search stops cleanly when one runs out, and the
// planner can be cleared and used again with every node back in the pool.
TEST(AStarPlanner, ExhaustedLimitsFailCleanly) {
  const Grid grid = Uniform(8, 8);
  struct Case {
    int32_t nodeLimit, openLimit;
    bool ranToEnd;
  };
  const Case cases[] = {{5, 0, false},  {0, 2, false},  {-3, 0, false},
                        {0, -3, false}, {64, 64, true}, {0, 0, true}};
  auto check = [&](AStarPlanner& planner, const Case& c, const char* which) {
    PlannerParams request = Request(grid, {0, 0}, {7, 7}, 0.0f);
    request.nodeLimit = c.nodeLimit;
    request.openLimit = c.openLimit;
    request.hashBits = -5;  // clamped to one bucket
    ASSERT_TRUE(planner.Setup(request));
    EXPECT_EQ(planner.closed.bits, 0);
    for (int run = 0; run < 2; ++run) {
      planner.Start();
      EXPECT_EQ(planner.Search(), c.ranToEnd) << which << " " << c.nodeLimit << " " << c.openLimit;
      EXPECT_EQ(planner.finished, 1);
      EXPECT_EQ(planner.path != nullptr, c.ranToEnd);
      planner.Clear();
      EXPECT_EQ(planner.nodePool.next, 0);
      EXPECT_EQ(planner.OpenCount(), 0);
      EXPECT_EQ(planner.ClosedCount(), 0);
    }
  };
  // Each request on a fresh planner and on one planner set up again and again: an earlier
  // request's storage must not stand in for a refused one.
  AStarPlanner reused;
  for (const Case& c : cases) {
    AStarPlanner fresh;
    check(fresh, c, "fresh");
    check(reused, c, "reused");
  }
}

TEST(AStarPlanner, StartNodeAndLifeCycle) {
  const Grid grid = Uniform(4, 4);
  AStarPlanner planner;
  EXPECT_EQ(planner.finished, 1);
  ASSERT_TRUE(planner.Setup(Request(grid, {1, 2}, {3, 3}, 0.5f)));
  planner.Start();
  EXPECT_EQ(planner.finished, 0);
  ASSERT_EQ(planner.OpenCount(), 1);
  const Node* start = planner.open.At(0);
  EXPECT_EQ(start->x, 1);
  EXPECT_EQ(start->y, 2);
  EXPECT_EQ(start->f, 0.0f);
  EXPECT_EQ(start->g, 0.0f);
  EXPECT_EQ(start->parent, nullptr);
  EXPECT_TRUE(planner.Search());
  EXPECT_EQ(planner.searchCount, 1);
  EXPECT_EQ(planner.PathLength(), 4);
  EXPECT_EQ(planner.PathCost(), 6.0f);
  // The same planner again, without new storage.
  const Node* pool = planner.nodePool.nodes;
  planner.Clear();
  planner.Start();
  EXPECT_TRUE(planner.Search());
  EXPECT_EQ(planner.PathLength(), 4);
  EXPECT_EQ(planner.nodePool.nodes, pool);
  planner.FreeMap();
  EXPECT_EQ(planner.costMap, nullptr);
  EXPECT_EQ(planner.params.width, 0);
}

// Converting cells only as the search reaches them gives the same search as converting the whole
// map first, on grids of several tiles whose sizes are not multiples of the tile, and on a planner
// searched again after a Clear (tiles already prepared, some nodes forgotten one by one).
TEST(AStarPlanner, OnDemandConversionSearchesAlike) {
  std::mt19937 rng(77);
  const float weights[] = {0.0f, 0.5f, 0.75f, 1.0f};
  for (int trial = 0; trial < 300; ++trial) {
    const int32_t w = 1 + static_cast<int32_t>(rng() % 40),
                  h = 1 + static_cast<int32_t>(rng() % 40);
    const Grid grid = RandomGrid(rng, w, h);
    const Cell start{static_cast<int32_t>(rng() % w), static_cast<int32_t>(rng() % h)};
    const Cell goal{static_cast<int32_t>(rng() % w), static_cast<int32_t>(rng() % h)};
    PlannerParams request = Request(grid, start, goal, weights[trial % 4]);
    request.allowDiagonal = static_cast<uint8_t>(rng() % 2);
    const Outcome whole = Plan(request);
    AStarPlanner planner;
    const bool accepted = planner.Setup(request, Planner::CostConversion::kOnDemand);
    ASSERT_EQ(accepted, whole.ranToEnd) << "trial " << trial;  // the default limits never run out
    if (!accepted) continue;
    EXPECT_EQ(planner.costMap, nullptr);
    for (int run = 0; run < 2; ++run) {
      planner.Start();
      Outcome o;
      o.ranToEnd = planner.Search();
      for (const Node* n = planner.path; n != nullptr; n = n->parent)
        o.path.insert(o.path.begin(), {n->x, n->y});
      ASSERT_EQ(o.ranToEnd, whole.ranToEnd) << "trial " << trial;
      ASSERT_EQ(o.path, whole.path) << "trial " << trial << " run " << run;
      ASSERT_EQ(planner.PathCost(), whole.cost) << "trial " << trial;
      ASSERT_EQ(planner.ClosedCount(), whole.closedCount) << "trial " << trial;
      ASSERT_EQ(planner.OpenCount(), whole.openCount) << "trial " << trial;
      planner.Clear();
    }
  }
}

}  // namespace

}  // namespace planner_test
