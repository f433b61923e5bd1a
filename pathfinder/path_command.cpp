/*
 * Turns the route command into one A* search over the cost array: it builds the planner's request,
 * searches once, and copies the path back into `result`, one row of x and y per cell.
 */
#include "pathfinder/path_command.h"

#include "pathfinder/planner.h"
#include "runtime/numeric.h"

double PlanGridRoute(NumberArray& costs, NumberArray& result, double weight, double startX,
                     double startY, double goalX, double goalY) {
  AStarPlanner planner;
  PlannerParams request{};
  request.startX = ToInt32(startX);
  request.startY = ToInt32(startY);
  request.goalX = ToInt32(goalX);
  request.goalY = ToInt32(goalY);
  request.diagonalCostSqrt2 = 1;
  request.allowDiagonal = 0;
  request.nodeLimit = 0;
  request.openLimit = 0;
  request.hashBits = 8;
  // NaN fails both comparisons and becomes 1; for example 0.3 stays 0.3, -2 becomes 0 and 2.5
  // becomes 1.
  request.weight = weight >= 0.0 ? (weight < 1.0 ? static_cast<float>(weight) : 1.0f)
                                 : (weight < 0.0 ? 0.0f : 1.0f);
  request.width = costs.size0;
  request.height = costs.size1;
  request.costs = costs.data;
  // The search converts only the cells it reaches: a greedy one reaches few.
  if (!planner.Setup(request, Planner::CostConversion::kOnDemand)) return 0.0;
  planner.Start();
  planner.Search();
  if (planner.path == nullptr) {
    result.Dimension(0.0);
    return 0.0;
  }
  const int32_t n = planner.PathLength();
  result.Dimension(n, 2.0);
  // The path runs from the goal back through parents, so rows fill from n - 1 downward and the
  // start lands in row 0.
  int32_t row = n - 1;
  for (const Node* node = planner.path; node != nullptr; node = node->parent, --row) {
    *result.At(row, 0) = node->x;
    *result.At(row, 1) = node->y;
  }
  planner.Clear();
  return static_cast<double>(result.size0);
}
