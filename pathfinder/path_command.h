// The path-finding command of the game language.
#pragma once

#include "runtime/arrays.h"

// Finds a cheapest route over the grid of `costs` (dimension 0 is x, dimension 1 is y; a cost of 0
// or below, or not finite, blocks a cell) from the start cell to the goal cell, moving only
// horizontally and vertically. `weight` (limited to 0..1, NaN as 1) blends the route cost and the
// distance left: 0 finds a cheapest route, 1 searches greedily. The coordinates are truncated
// toward zero.
//
// Returns the number n of cells of the route, start and goal included, with `result`
// dimensioned [n, 2] and row i holding cell i's x and y. Returns 0 with `result` untouched for a
// rejected request (a cell outside the grid, start equal to goal, no passable cell, a cost array
// of one dimension), and 0 with `result` emptied when the goal cannot be reached.
double PlanGridRoute(NumberArray& costs, NumberArray& result, double weight, double startX,
                     double startY, double goalX, double goalY);
