// Route searches on random grids (about a fifth of the cells blocked, the rest costing 1 to 9) of
// 64 x 64, 256 x 256 and 512 x 512 cells, corner to corner, at weights 0, 0.5 and 1:
//   planner  AStarPlanner::Start + Search + Clear on a planner set up once (the search alone);
//   command  PlanGridRoute, as the game calls it (set-up, search, route written out);
//   heap A*  a textbook A* on a binary heap (std::priority_queue, stale entries skipped, a cell
//            expanded again when reached more cheaply), its arrays allocated once and reset per
//            search;
//   dijkstra the same heap search ordered by g alone.
// All four work on the same converted map with the same four moves and the same f = g + w (h - g).
// Every benchmark is repeated; a table of the medians and the speed ratios ends the report.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <queue>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_util.h"
#include "pathfinder/path_command.h"
#include "pathfinder/planner.h"

namespace {

constexpr int kRepetitions = 5;

struct Grid {
  int32_t size;
  std::vector<double> costs;  // row after row
  std::vector<float> map;     // converted as the planner converts: -1 blocked, else 1 + c / largest
};

// The peers' search: a heap of (f, cell), lazy deletion.
class HeapSearch {
 public:
  explicit HeapSearch(const Grid& grid)
      : grid_(grid),
        g_(grid.map.size()),
        f_(grid.map.size()),
        expandedAt_(grid.map.size()),
        parent_(grid.map.size()) {
    std::vector<Entry> storage;
    storage.reserve(grid.map.size() * 2);
    heap_ = Heap(std::greater<>(), std::move(storage));
  }

  // Returns the route's cost, or -1 when the goal cannot be reached; `useHeuristic` false is
  // Dijkstra.
  float Run(int32_t goalX, int32_t goalY, float weight, bool useHeuristic) {
    const int32_t w = grid_.size;
    std::fill(g_.begin(), g_.end(), INFINITY);
    std::fill(expandedAt_.begin(), expandedAt_.end(), -1.0f);
    while (!heap_.empty()) heap_.pop();
    g_[0] = 0.0f;
    f_[0] = 0.0f;
    parent_[0] = -1;
    heap_.push({0.0f, 0});
    const int32_t goal = goalY * w + goalX;
    while (!heap_.empty()) {
      const Entry top = heap_.top();
      heap_.pop();
      const int32_t cell = top.second;
      // Stale: a cheaper entry came later, or this g was expanded already.
      if (top.first != f_[cell] || expandedAt_[cell] == g_[cell]) continue;
      expandedAt_[cell] = g_[cell];
      if (cell == goal) return g_[cell];
      const int32_t x = cell % w, y = cell / w;
      const int32_t nx[4] = {x, x + 1, x - 1, x}, ny[4] = {y - 1, y, y, y + 1};
      for (int k = 0; k < 4; ++k) {
        if (nx[k] < 0 || nx[k] >= w || ny[k] < 0 || ny[k] >= w) continue;
        const int32_t n = ny[k] * w + nx[k];
        const float c = grid_.map[static_cast<size_t>(n)];
        if (c < 0.0f) continue;
        const float g = g_[cell] + c;
        if (g >= g_[n]) continue;
        const float h = static_cast<float>(std::abs(goalX - nx[k]) + std::abs(goalY - ny[k]));
        const float f = useHeuristic ? g + weight * (h - g) : g;
        g_[n] = g;
        f_[n] = f;
        parent_[n] = cell;
        heap_.push({f, n});
      }
    }
    return -1.0f;
  }

 private:
  using Entry = std::pair<float, int32_t>;
  using Heap = std::priority_queue<Entry, std::vector<Entry>, std::greater<>>;
  const Grid& grid_;
  std::vector<float> g_, f_, expandedAt_;
  std::vector<int32_t> parent_;
  Heap heap_;
};

Grid MakeGrid(int32_t size) {
  // Seeds tried in turn until the corners are joined.
  for (uint32_t seed = 1;; ++seed) {
    std::mt19937 rng(seed * 7919u + static_cast<uint32_t>(size));
    Grid g{size, std::vector<double>(static_cast<size_t>(size) * size), {}};
    for (double& c : g.costs) c = rng() % 5 == 0 ? 0.0 : 1.0 + rng() % 9;
    g.costs.front() = 1.0;
    g.costs.back() = 1.0;
    const double largest = *std::max_element(g.costs.begin(), g.costs.end());
    g.map.resize(g.costs.size());
    for (size_t i = 0; i < g.costs.size(); ++i) {
      g.map[i] = g.costs[i] > 0
                     ? 1.0f + static_cast<float>(g.costs[i]) / static_cast<float>(largest)
                     : -1.0f;
    }
    HeapSearch probe(g);
    if (probe.Run(size - 1, size - 1, 0.0f, false) >= 0.0f) return g;
  }
}

const Grid& GridOf(int32_t size) {
  static std::map<int32_t, Grid> grids;
  auto it = grids.find(size);
  if (it == grids.end()) it = grids.emplace(size, MakeGrid(size)).first;
  return it->second;
}

PlannerParams Request(const Grid& g, float weight) {
  PlannerParams p{};
  p.startX = 0;
  p.startY = 0;
  p.goalX = g.size - 1;
  p.goalY = g.size - 1;
  p.diagonalCostSqrt2 = 1;
  p.hashBits = 8;
  p.weight = weight;
  p.width = g.size;
  p.height = g.size;
  p.costs = g.costs.data();
  return p;
}

void RunPlanner(benchmark::State& state, int32_t size, float weight) {
  const Grid& g = GridOf(size);
  AStarPlanner planner;
  if (!planner.Setup(Request(g, weight))) {
    state.SkipWithError("rejected");
    return;
  }
  int32_t expanded = 0;
  float cost = 0.0f;
  for (auto _ : state) {
    planner.Start();
    planner.Search();
    cost = planner.PathCost();
    expanded = planner.ClosedCount();
    planner.Clear();
  }
  state.counters["expanded"] = expanded;
  state.counters["cost"] = cost;
}

void RunCommand(benchmark::State& state, int32_t size, float weight) {
  const Grid& g = GridOf(size);
  NumberArray costs, route;
  costs.Dimension(size, size);
  std::copy(g.costs.begin(), g.costs.end(), costs.data);
  double cells = 0;
  for (auto _ : state) {
    cells = PlanGridRoute(costs, route, weight, 0, 0, size - 1, size - 1);
    benchmark::DoNotOptimize(route.data);
  }
  state.counters["cells"] = cells;
}

void RunHeap(benchmark::State& state, int32_t size, float weight, bool useHeuristic) {
  const Grid& g = GridOf(size);
  HeapSearch search(g);
  float cost = 0.0f;
  for (auto _ : state) {
    cost = search.Run(size - 1, size - 1, weight, useHeuristic);
    benchmark::DoNotOptimize(cost);
  }
  state.counters["cost"] = cost;
}

// Median seconds per search, by "size/weight" and contender.
std::map<std::string, std::map<std::string, double>>& Medians() {
  static std::map<std::string, std::map<std::string, double>> m;
  return m;
}

class RatioReporter : public bench_util::MedianReporter {
 public:
  // Names are "<size>/<weight>/<contender>".
  void Median(const Run& run, const std::string& key, const std::string& contender) override {
    Medians()[key][contender] =
        run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf(
        "\nMedians of %d repetitions, milliseconds per search. Speed ratios: the peer's time over ours.\n\n",
        kRepetitions);
    std::printf("%-14s %10s %10s %10s %10s %14s %14s %16s\n", "grid/weight", "planner", "command",
                "heap A*", "dijkstra", "planner/heap", "command/heap", "planner/dijkstra");
    for (const auto& [key, byName] : Medians()) {
      auto get = [&](const char* n) { return bench_util::FigureOr0(byName, n); };
      const double planner = get("planner"), command = get("command"), heap = get("heapAStar"),
                   dijkstra = get("dijkstra");
      auto ratio = [](double peer, double ours) { return ours > 0 ? peer / ours : 0.0; };
      std::printf("%-14s %10.3f %10.3f %10.3f %10.3f %14.2f %14.2f %16.2f\n", key.c_str(),
                  planner * 1e3, command * 1e3, heap * 1e3, dijkstra * 1e3, ratio(heap, planner),
                  ratio(heap, command), ratio(dijkstra, planner));
    }
  }
};

void RegisterAll() {
  for (int32_t size : {64, 256, 512}) {
    for (float weight : {0.0f, 0.5f, 1.0f}) {
      char key[32];
      std::snprintf(key, sizeof key, "%03d/%.1f", size, weight);
      const std::string base = key;
      auto configure = [](benchmark::internal::Benchmark* b) {
        bench_util::MedianOfRepetitions(b, kRepetitions)->Unit(benchmark::kMillisecond);
      };
      configure(
          benchmark::RegisterBenchmark((base + "/planner").c_str(), RunPlanner, size, weight));
      configure(
          benchmark::RegisterBenchmark((base + "/command").c_str(), RunCommand, size, weight));
      configure(
          benchmark::RegisterBenchmark((base + "/heapAStar").c_str(), RunHeap, size, weight, true));
      configure(
          benchmark::RegisterBenchmark((base + "/dijkstra").c_str(), RunHeap, size, weight, false));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  return bench_util::RunBenchmarks<RatioReporter>(argc, argv, RegisterAll);
}
