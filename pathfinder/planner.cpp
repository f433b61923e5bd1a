#include "pathfinder/planner.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kMaxHashBits = 24;
constexpr float kBlocked = -1.0f;
// One unit in the last place above the float nearest to the square root of 2.
constexpr float kDiagonalFactor = 1.41421366f;

// The map value of a cell: v is the float of a positive finite cost, else 0 (checked on the
// double, since converting one beyond the float range is not defined); -1 when v is 0 (blocked),
// otherwise 1 + v / largest.
float ConvertedCost(double cost, float largest) {
  const bool finitePositive = cost > 0.0 && cost <= static_cast<double>(FLT_MAX);
  const float v = static_cast<float>(finitePositive ? cost : 0.0);
  return v > 0.0f ? 1.0f + v / largest : kBlocked;
}

// The largest v (as above) of the grid, 0 when no cell is passable. Rounding to float keeps the
// order, so the largest double is found first and rounded once. Costs that are negative, NaN or
// beyond the float range count as 0; a negative one never wins against the 0 a maximum starts
// from, so only the upper bound needs a test. Each of the four running maxima takes two doubles
// at a time: a route command scans the whole grid for this before a search that may be short.
float LargestCost(const double* costs, int32_t n) {
  using Pair = double __attribute__((vector_size(16)));
  const Pair zero = {0.0, 0.0};
  const Pair top = {static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)};
  auto take = [&](Pair& m, int32_t at) {
    Pair v;
    std::memcpy(&v, costs + at, sizeof v);
    v = v <= top ? v : zero;
    m = m < v ? v : m;
  };
  Pair m0 = zero, m1 = zero, m2 = zero, m3 = zero;
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    take(m0, i);
    take(m1, i + 2);
    take(m2, i + 4);
    take(m3, i + 6);
  }
  m0 = m0 < m1 ? m1 : m0;
  m2 = m2 < m3 ? m3 : m2;
  m0 = m0 < m2 ? m2 : m0;
  double largest = std::max(m0[0], m0[1]);
  for (; i < n; ++i)
    largest = std::max(largest, costs[i] <= static_cast<double>(FLT_MAX) ? costs[i] : 0.0);
  return static_cast<float>(largest);
}

}  // namespace

// ---- NodeFactory ----

bool NodeFactory::Allocate(int32_t n) {
  if (n <= 0) return false;
  delete[] nodes;
  // One block: the nodes need no order in memory, only to be handed out one by one.
  nodes = NewArray<Node>(static_cast<size_t>(n));
  count = n;
  next = 0;
  return true;
}

// ---- NodeHashTable ----

NodeHashTable::NodeHashTable() : buckets(NewZeroedArray<Node*>(1)) {}

NodeHashTable::NodeHashTable(const NodeHashTable& other) : buckets(nullptr) { CopyFrom(other); }

NodeHashTable& NodeHashTable::operator=(const NodeHashTable& other) {
  if (this != &other) {
    delete[] buckets;
    CopyFrom(other);
  }
  return *this;
}

NodeHashTable::~NodeHashTable() { delete[] buckets; }

void NodeHashTable::CopyFrom(const NodeHashTable& other) {
  const size_t n = size_t{1} << other.bits;
  buckets = NewArray<Node*>(n);
  std::memcpy(buckets, other.buckets, sizeof(Node*) * n);
  bits = other.bits;
}

int32_t NodeHashTable::Resize(int32_t newBits) {
  if (newBits > kMaxHashBits) newBits = kMaxHashBits;
  if (newBits < 0) newBits = 0;
  newBits &= ~1;
  delete[] buckets;
  bits = newBits;
  buckets = NewZeroedArray<Node*>(size_t{1} << bits);
  return bits;
}

bool NodeHashTable::Insert(Node* node) {
  if (node == nullptr) return false;
  for (const Node* n = buckets[Hash(node->x, node->y)]; n != nullptr; n = n->chain) {
    if (n == node) return false;
  }
  PushFront(node);
  return true;
}

int32_t NodeHashTable::Count() const {
  int32_t n = 0;
  const size_t size = size_t{1} << bits;
  for (size_t b = 0; b < size; ++b) {
    for (const Node* node = buckets[b]; node != nullptr; node = node->chain) ++n;
  }
  return n;
}

void NodeHashTable::ClearBuckets() { std::memset(buckets, 0, sizeof(Node*) << bits); }

void NodeHashTable::ClearAndRelease(NodeFactory& pool) {
  pool.GiveBack(Count());
  ClearBuckets();
}

// ---- NodeHashCursor ----

Node* NodeHashCursor::Find(int32_t x, int32_t y) {
  bucket = table->Hash(x, y);
  link = &table->buckets[bucket];
  for (node = *link; node != nullptr; link = &node->chain, node = *link) {
    if (node->x == x && node->y == y) return node;
  }
  link = nullptr;
  return nullptr;
}

Node* NodeHashCursor::Unlink() {
  if (node == nullptr || link == nullptr) return nullptr;
  Node* taken = node;
  *link = taken->chain;
  node = nullptr;
  link = nullptr;
  return taken;
}

Node* NodeHashCursor::SettleFrom(uint32_t firstBucket) {
  const uint32_t n = 1u << table->bits;
  for (bucket = firstBucket; bucket < n; ++bucket) {
    if (table->buckets[bucket] != nullptr) {
      link = &table->buckets[bucket];
      node = *link;
      return node;
    }
  }
  node = nullptr;
  link = nullptr;
  return nullptr;
}

Node* NodeHashCursor::First() { return SettleFrom(0); }

Node* NodeHashCursor::Next() {
  if (node == nullptr) return nullptr;
  if (node->chain != nullptr) {
    link = &node->chain;
    node = node->chain;
    return node;
  }
  return SettleFrom(bucket + 1);
}

Node* NodeHashCursor::RemoveAndAdvance() {
  if (node == nullptr) return nullptr;
  Node* taken = node;
  // The pointer that held the taken node now holds its successor.
  *link = taken->chain;
  node = *link;
  if (node == nullptr) SettleFrom(bucket + 1);
  return taken;
}

// ---- Planner ----

Planner::Planner() = default;

Planner::~Planner() {
  Clear();
  FreeMap();
  delete[] openKeys;
}

void Planner::FreeMap() {
  if (cellCost != costMap) delete[] cellCost;
  delete[] costMap;
  delete[] cellNode;
  delete[] tileState;
  costMap = nullptr;
  cellCost = nullptr;
  cellNode = nullptr;
  tileState = nullptr;
  tilesPerRow = 0;
  tileCount = 0;
  params = PlannerParams{};
  path = nullptr;
}

bool Planner::Setup(const PlannerParams& request, CostConversion conversion) {
  const PlannerParams& r = request;
  if (r.startX < 0 || r.startX >= r.width || r.startY < 0 || r.startY >= r.height || r.goalX < 0 ||
      r.goalX >= r.width || r.goalY < 0 || r.goalY >= r.height) {
    return false;
  }
  if (r.startX == r.goalX && r.startY == r.goalY) return false;
  const int64_t cells = static_cast<int64_t>(r.width) * r.height;
  if (cells > INT32_MAX || r.costs == nullptr) return false;
  const int32_t n = static_cast<int32_t>(cells);

  Clear();
  FreeMap();
  const float largest = LargestCost(r.costs, n);
  if (largest == 0.0f) return false;  // the earlier request is gone all the same
  largestCost = largest;
  if (conversion == CostConversion::kWholeMap) {
    costMap = NewArray<float>(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) costMap[i] = ConvertedCost(r.costs[i], largest);
    cellCost = costMap;
    cellNode = NewZeroedArray<Node*>(static_cast<size_t>(n));
  } else {
    cellCost = NewArray<float>(static_cast<size_t>(n));
    cellNode = NewArray<Node*>(static_cast<size_t>(n));
    tilesPerRow = static_cast<int32_t>((int64_t{r.width} + kTileSize - 1) / kTileSize);
    tileCount = tilesPerRow * static_cast<int32_t>((int64_t{r.height} + kTileSize - 1) / kTileSize);
    tileState = NewArray<uint8_t>(static_cast<size_t>(tileCount));
    std::memset(tileState, kTileRaw, static_cast<size_t>(tileCount));
  }

  // A negative limit leaves no nodes rather than an earlier request's pool.
  if (!nodePool.Allocate(r.nodeLimit != 0 ? r.nodeLimit : n)) nodePool.Release();
  open.Reset(r.openLimit != 0 ? r.openLimit : n);
  delete[] openKeys;
  openKeys = open.capacity > 0 ? NewArray<OpenKey>(static_cast<size_t>(open.capacity)) : nullptr;
  closed.Resize(r.hashBits);

  params = r;
  if (!(params.weight >= 0.0f)) params.weight = params.weight < 0.0f ? 0.0f : 1.0f;  // NaN as 1
  if (params.weight > 1.0f) params.weight = 1.0f;
  path = nullptr;
  searchCount = 0;
  finished = 1;
  return true;
}

void Planner::Start() {
  path = nullptr;
  finished = 0;
  searchCount = 0;
}

void Planner::Clear() {
  // Each node handed out sits in `cellNode` at its cell. A few are forgotten one by one; after a
  // larger search the array is cleared, or with tiles, the next search clears each tile again when
  // it reaches it (its converted costs stay).
  if (cellNode != nullptr) {
    const int64_t cells = int64_t{params.width} * params.height;
    if (nodePool.next < cells / (kTileSize * kTileSize)) {
      for (int32_t i = 0; i < nodePool.next; ++i) {
        const Node& node = nodePool.nodes[i];
        cellNode[node.y * params.width + node.x] = nullptr;
      }
    } else if (tileState == nullptr) {
      std::memset(cellNode, 0, sizeof(Node*) * static_cast<size_t>(cells));
    } else {
      for (int32_t t = 0; t < tileCount; ++t)
        tileState[t] = std::min<uint8_t>(tileState[t], kTileConverted);
    }
  }
  // Every node handed out belongs to this planner's search: the pool starts over whatever the
  // containers held, also after a search that ran out of room.
  open.Clear();
  closed.ClearBuckets();
  closedCount = 0;
  nodePool.next = 0;
  nextSequence = 0;
  exhausted = false;
  finished = 1;
  path = nullptr;
}

int32_t Planner::PathLength() const {
  int32_t n = 0;
  for (const Node* node = path; node != nullptr; node = node->parent) ++n;
  return n;
}

// The open list keeps its nodes as a binary heap in positions 0 .. count - 1 (it only ever grows
// and shrinks at the tail, so its head stays at slot 0): the children of position i are at
// 2i + 1 and 2i + 2, and no child precedes its parent. A node precedes another by a lower f and,
// among equal f, by an earlier insertion, which is the order in which a list sorted by f, with
// each new node in front of those of equal f and taken from the low end, gives its nodes out.
// `openKeys` holds each position's key, so that ordering visits no node, and packs f and the
// insertion count into one number that orders the same way, so that choosing between two children
// takes no branch.
Planner::OpenKey Planner::KeyOf(float f, uint32_t sequence) {
  // Flips a negative float's bits and sets a positive one's sign bit: unsigned order is then the
  // order of the values. (f is never negative while the weight lies in 0..1.)
  const uint32_t bits = std::bit_cast<uint32_t>(f);
  const uint32_t ordered =
      bits ^ (static_cast<uint32_t>(static_cast<int32_t>(bits) >> 31) | 0x80000000u);
  return (static_cast<uint64_t>(ordered) << 32) | sequence;
}

void Planner::OpenPlace(int32_t position, Node* node, OpenKey key) {
  Node** items = open.buffer;
  auto precedes = [](OpenKey a, OpenKey b) { return a < b; };
  auto move = [&](int32_t from, int32_t to) {
    items[to] = items[from];
    openKeys[to] = openKeys[from];
    items[to]->openIndex = to;
  };
  while (position > 0) {
    const int32_t parent = (position - 1) / 2;
    if (!precedes(key, openKeys[parent])) break;
    move(parent, position);
    position = parent;
  }
  const int32_t count = open.Count();
  for (;;) {
    int32_t child = 2 * position + 1;
    if (child >= count) break;
    if (child + 1 < count) child += precedes(openKeys[child + 1], openKeys[child]);
    if (!precedes(openKeys[child], key)) break;
    move(child, position);
    position = child;
  }
  items[position] = node;
  openKeys[position] = key;
  node->openIndex = position;
}

bool Planner::OpenInsert(Node* node) {
  if (open.Count() >= open.capacity) return false;
  node->state = kNodeOpen;
  open.PushBack(node);
  OpenPlace(open.Count() - 1, node, KeyOf(node->f, nextSequence++));
  return true;
}

void Planner::OpenReplaceFirst(Node* node) {
  open.buffer[0]->state = kNodeLoose;
  node->state = kNodeOpen;
  OpenPlace(0, node, KeyOf(node->f, nextSequence++));
}

void Planner::OpenErase(Node* node) {
  // The last node fills the gap and moves up or down from there.
  const int32_t last = open.Count() - 1;
  const OpenKey lastKey = openKeys[last];
  Node* lastNode = open.PopBack();
  if (lastNode != node) OpenPlace(node->openIndex, lastNode, lastKey);
  node->state = kNodeLoose;
}

void Planner::PrepareTile(int32_t tileX, int32_t tileY) {
  uint8_t& state = tileState[tileY * tilesPerRow + tileX];
  const int32_t x0 = tileX * kTileSize, y0 = tileY * kTileSize;
  const int32_t x1 = std::min(x0 + kTileSize, params.width),
                y1 = std::min(y0 + kTileSize, params.height);
  for (int32_t y = y0; y < y1; ++y) {
    const int32_t row = y * params.width;
    if (state == kTileRaw) {
      for (int32_t x = x0; x < x1; ++x)
        cellCost[row + x] = ConvertedCost(params.costs[row + x], largestCost);
    }
    if (x1 - x0 == kTileSize) {
      std::memset(cellNode + row + x0, 0, sizeof(Node*) * kTileSize);  // a whole row: a few stores
    } else {
      std::fill(cellNode + row + x0, cellNode + row + x1, nullptr);
    }
  }
  state = kTileReady;
}

Node* Planner::NewNode(int32_t x, int32_t y) {
  Node* node = nodePool.Take();
  if (node == nullptr) return nullptr;
  node->x = x;
  node->y = y;
  cellNode[y * params.width + x] = node;
  return node;
}

// Only the search changes `closed` while it runs, so it can keep the pointer to each closed node
// and take one out without walking its chain: searches that open many closed nodes again (greedy
// ones, with diagonal moves) do that millions of times.
void Planner::Close(Node* node) {
  Node** bucket = &closed.buckets[closed.Hash(node->x, node->y)];
  closed.PushFront(node);
  node->closedLink = bucket;
  if (node->chain != nullptr) node->chain->closedLink = &node->chain;
  node->state = kNodeClosed;
  ++closedCount;
}

void Planner::Reopen(Node* node) {
  *node->closedLink = node->chain;
  if (node->chain != nullptr) node->chain->closedLink = node->closedLink;
  node->state = kNodeLoose;
  --closedCount;
}

// ---- AStarPlanner ----

void AStarPlanner::Start() {
  // A second start without a Clear would give the start cell a second node.
  if (nodePool.next > 0) Clear();
  Planner::Start();
  if (cellNode == nullptr) {
    exhausted = true;  // no successful Setup
    return;
  }
  if (tileState != nullptr) Reach(params.startX, params.startY);
  Node* start = NewNode(params.startX, params.startY);
  if (start == nullptr || !OpenInsert(start)) exhausted = true;
}

bool AStarPlanner::Search() {
  ++searchCount;
  if (exhausted || cellNode == nullptr) {
    finished = 1;
    return false;
  }
  // Two copies of the loop: the one for a whole map leaves out the look at each cell's tile.
  return tileState != nullptr ? Run<true>() : Run<false>();
}

template <bool kTiled>
bool AStarPlanner::Run() {
  const float factor = params.diagonalCostSqrt2 ? kDiagonalFactor : 1.0f;
  const float weight = params.weight;
  const int32_t width = params.width, height = params.height;
  const int32_t goalX = params.goalX, goalY = params.goalY;
  struct Move {
    int32_t dx, dy;
    bool diagonal;
  };
  static constexpr Move kAllMoves[8] = {{-1, -1, true}, {0, -1, false}, {1, -1, true},
                                        {1, 0, false},  {-1, 0, false}, {-1, 1, true},
                                        {0, 1, false},  {1, 1, true}};
  static constexpr Move kOrthogonalMoves[4] = {
      {0, -1, false}, {1, 0, false}, {-1, 0, false}, {0, 1, false}};
  const Move* const moves = params.allowDiagonal ? kAllMoves : kOrthogonalMoves;
  const int32_t moveCount = params.allowDiagonal ? 8 : 4;

  while (!open.Empty()) {
    // The first node keeps its place at the head of the open list while it is expanded, and the
    // first node inserted meanwhile takes that place: in a greedy search that is where it
    // belongs. Until then the list only loses nodes, none of which precedes the held one.
    Node* cur = open.buffer[0];
    bool held = true;
    if (cur->x == goalX && cur->y == goalY) {
      OpenErase(cur);
      Close(cur);
      path = cur;
      finished = 1;
      return true;
    }
    for (const Move* move = moves; move != moves + moveCount; ++move) {
      const Move& m = *move;
      const int32_t nx = cur->x + m.dx, ny = cur->y + m.dy;
      if (nx < 0 || nx >= width || ny < 0 || ny >= height) continue;
      if constexpr (kTiled) Reach(nx, ny);
      const int32_t cell = ny * width + nx;
      const float c = cellCost[cell];
      if (c == kBlocked) continue;
      const float g = m.diagonal ? cur->g + factor * c : cur->g + c;
      const float h = static_cast<float>(std::abs(goalX - nx) + std::abs(goalY - ny));
      const float f = g + weight * (h - g);
      Node* node = cellNode[cell];
      if (node != nullptr) {
        if (g >= node->g) continue;
        if (node->state == kNodeClosed) {
          Reopen(node);
        } else if (node->state == kNodeOpen) {
          OpenErase(node);
        }
      } else {
        node = NewNode(nx, ny);
        if (node == nullptr) {
          exhausted = true;
          break;
        }
      }
      node->parent = cur;
      node->g = g;
      node->f = f;
      if (held) {
        OpenReplaceFirst(node);
        held = false;
      } else if (!OpenInsert(node)) {
        exhausted = true;
        break;
      }
    }
    if (held) OpenErase(cur);
    Close(cur);
    if (exhausted) {
      finished = 1;
      return false;
    }
  }
  finished = 1;
  return true;
}
