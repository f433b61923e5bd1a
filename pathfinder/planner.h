// The A* grid path finder.
//
// A grid of width x height cells, cell (x, y) at index y * width + x, each with a cost of entering
// it. Its map value is -1.0 for a blocked cell (a cost of 0 or below, or one that is not a finite
// float), otherwise 1 + cost / largest finite cost, in (1, 2]. Planner::Setup converts the whole
// grid into `costMap`, or leaves each cell to be converted when the search first reaches it.
// AStarPlanner::Search then expands cells from the open list in order of
//   f = g + weight * (h - g),  h = Manhattan distance to the goal,
// lowest f first and, among equal f, the node inserted first. Moves are the four orthogonal
// neighbours (and the four diagonal ones when asked), examined in the order
//   (x-1,y-1)d (x,y-1) (x+1,y-1)d (x+1,y) (x-1,y) (x-1,y+1)d (x,y+1) (x+1,y+1)d.
// A move costs the entered cell's map value (times 1.41421366 diagonally, when so asked); closed
// cells are opened again when reached more cheaply. On success `path` is the goal node, whose
// `parent` chain leads back to the start.
//
// Ownership: the planner owns the cost map, the node pool, the open list's buffers and keys, the
// closed table's buckets and its per-cell arrays, all sized by Setup; a search allocates nothing.
#pragma once

#include <cstdint>

#include "pathfinder/fixed_deque.h"

struct Node {
  Node* parent;
  int32_t x;
  int32_t y;
  float f;
  float g;
  Node* chain;  // next node of the same closed-table bucket
  // The planner's own bookkeeping, so that a search needs no scan of either container.
  Node** closedLink;  // while closed: the pointer in the planner's closed table that points here
  int32_t openIndex;  // while open: its position in the open list
  uint8_t state;      // NodeState
};

enum NodeState : uint8_t { kNodeLoose = 0, kNodeOpen = 1, kNodeClosed = 2 };

struct PlannerParams {
  int32_t startX;
  int32_t startY;
  int32_t goalX;
  int32_t goalY;
  uint8_t diagonalCostSqrt2;  // 1: a diagonal step costs 1.41421366 times the entered cell
  uint8_t allowDiagonal;
  int32_t nodeLimit;  // node pool size, 0 for width x height
  int32_t openLimit;  // open list capacity, 0 for width x height
  int32_t hashBits;   // closed table size exponent
  float weight;       // 0..1
  int32_t width;
  int32_t height;
  const double* costs;  // width x height, row after row
};

// The node pool: `count` nodes handed out in order from `next`.
class NodeFactory {
 public:
  NodeFactory() = default;
  NodeFactory(const NodeFactory&) = delete;
  NodeFactory& operator=(const NodeFactory&) = delete;
  virtual ~NodeFactory() { delete[] nodes; }

  // False, changing nothing, for n of 0 or below; otherwise n fresh nodes and `next` 0.
  bool Allocate(int32_t n);
  // The next node, all fields zero, or null when all are handed out.
  Node* Take() {
    if (next >= count) return nullptr;
    Node* node = &nodes[next++];
    *node = Node{};
    return node;
  }
  // Moves `next` back by n, never below 0.
  void GiveBack(int32_t n) { next = n >= next ? 0 : next - n; }
  // No nodes at all.
  void Release() {
    delete[] nodes;
    nodes = nullptr;
    count = 0;
    next = 0;
  }

  int32_t count = 0;
  Node* nodes = nullptr;
  int32_t next = 0;
};

// The closed table: 2^bits buckets, each the head of a chain through the nodes' `chain`, the
// newest node first.
//
// A copy has buckets of its own over the same nodes, and so over the same chains: a node taken
// out of the middle of a chain leaves every table that reaches it there. Release shared nodes to
// the pool through one table only.
//
// The planner files and removes its nodes itself (PushFront and back links of its own) and keeps
// its own count, so of the operations below it calls only Resize, Hash, PushFront and
// ClearBuckets.
class NodeHashTable {
 public:
  NodeHashTable();
  // Duplicates the bucket array; the nodes are shared, not copied.
  NodeHashTable(const NodeHashTable& other);
  NodeHashTable& operator=(const NodeHashTable& other);
  virtual ~NodeHashTable();

  // Above 24 counts as 24, below 0 as 0, an odd value is lowered by one; fresh empty buckets.
  // Returns the bits used.
  int32_t Resize(int32_t newBits);
  // The low bits/2 bits of each coordinate, y's above x's.
  uint32_t Hash(int32_t x, int32_t y) const {
    const int32_t h = bits / 2;
    const uint32_t m = (1u << h) - 1u;
    return (static_cast<uint32_t>(x) & m) | ((static_cast<uint32_t>(y) & m) << h);
  }
  // Puts the node at the front of its bucket; false, changing nothing, for null or a node already
  // in that bucket's chain.
  bool Insert(Node* node);
  // Insert without the look along the chain, for a caller that knows the node is not in it.
  void PushFront(Node* node) {
    Node** bucket = &buckets[Hash(node->x, node->y)];
    node->chain = *bucket;
    *bucket = node;
  }
  // The nodes in all chains.
  int32_t Count() const;
  void ClearBuckets();
  // Empties every bucket and moves the pool's `next` back by one per node.
  void ClearAndRelease(NodeFactory& pool);

  Node** buckets;
  int32_t bits = 0;

 private:
  void CopyFrom(const NodeHashTable& other);
};

// A position in a table: Find remembers the node and the pointer that points at it. The planner
// uses no cursor.
struct NodeHashCursor {
  explicit NodeHashCursor(NodeHashTable& t) : table(&t) {}

  Node* Find(int32_t x, int32_t y);
  // Takes the found node out of its chain and returns it (null when nothing was found).
  Node* Unlink();
  // The first node of the table and the ones after it, bucket by bucket; null at the end.
  Node* First();
  Node* Next();
  // Unlinks the current node and moves to the one after it; returns the unlinked node.
  Node* RemoveAndAdvance();

  NodeHashTable* table;
  uint32_t bucket = 0;
  Node* node = nullptr;
  Node** link = nullptr;  // the bucket slot or the `chain` that points at `node`

 private:
  Node* SettleFrom(uint32_t firstBucket);
};

class Planner {
 public:
  Planner();
  Planner(const Planner&) = delete;
  Planner& operator=(const Planner&) = delete;
  virtual ~Planner();

  // How Setup treats the costs: converted into `costMap` at once, or cell by cell as searches
  // reach them (`costMap` stays null), read from the request's array, which must then stay as it
  // is until the next Setup. The searches are the same; the largest cost is found at once either
  // way.
  enum class CostConversion : uint8_t { kWholeMap, kOnDemand };

  // Validates the request and sizes every container; false leaves no search possible. A start or
  // goal outside the grid and a start equal to the goal are rejected without any change; a grid
  // without a positive finite cost is rejected once the earlier request is released.
  bool Setup(const PlannerParams& request, CostConversion conversion = CostConversion::kWholeMap);
  virtual void Start();
  // True when the search ran to its end: `path` is then the goal node, or null when the goal
  // cannot be reached. False when the pool or the open list ran out (limits below the grid size):
  // `path` stays null and the planner can be cleared and used again.
  virtual bool Search() = 0;
  // Gives every node back, empties both containers; `finished` 1, `path` null.
  virtual void Clear();

  float PathCost() const { return path != nullptr ? path->g : -1.0f; }
  int32_t PathLength() const;
  int32_t ClosedCount() const { return closedCount; }
  int32_t OpenCount() const { return open.Count(); }
  // Releases the cost map and zeroes the parameters.
  void FreeMap();

  uint8_t finished = 1;
  NodeFactory nodePool;
  PlannerParams params{};
  float* costMap = nullptr;
  int32_t searchCount = 0;
  FixedDeque<Node*> open;  // kept as a heap: see Planner::OpenPlace
  NodeHashTable closed;
  Node* path = nullptr;

 protected:
  // What the search reads of a cell: its map value, and its one node or null (a cell never has
  // two, so this replaces scanning the open list and the closed table for it). Without a whole
  // map both are made ready in tiles of kTileSize x kTileSize cells when the search first reaches
  // a tile: a search that keeps to a narrow part of a large grid neither converts nor clears the
  // rest. With a whole map there are no tiles (`tileState` null).
  static constexpr int32_t kTileShift = 3;
  static constexpr int32_t kTileSize = 1 << kTileShift;
  enum TileState : uint8_t { kTileRaw, kTileConverted, kTileReady };
  float* cellCost = nullptr;  // `costMap` itself, or an array of the search's own
  Node** cellNode = nullptr;
  uint8_t* tileState = nullptr;
  int32_t tilesPerRow = 0;
  int32_t tileCount = 0;
  float largestCost = 0.0f;  // of the request's costs: the scale of the map values

  // The order of an open node: its f, then the count of insertions before its own.
  using OpenKey = uint64_t;
  OpenKey* openKeys = nullptr;  // beside each position of the open list
  uint32_t nextSequence = 0;
  int32_t closedCount = 0;  // nodes the search has put into `closed`
  bool exhausted = false;

  // Makes the tile of cell (x, y) ready.
  void Reach(int32_t x, int32_t y) {
    const int32_t tileX = x >> kTileShift, tileY = y >> kTileShift;
    if (tileState[tileY * tilesPerRow + tileX] != kTileReady) PrepareTile(tileX, tileY);
  }
  void PrepareTile(int32_t tileX, int32_t tileY);
  // Takes a node for a cell that has none; null when the pool is used up.
  Node* NewNode(int32_t x, int32_t y);

  // The open list's order: the node with the lowest f comes first, among equal f the one
  // inserted first. False when the list is full.
  bool OpenInsert(Node* node);
  // Puts the node in place of the first one, which leaves the list.
  void OpenReplaceFirst(Node* node);
  void OpenErase(Node* node);
  static OpenKey KeyOf(float f, uint32_t sequence);
  // Puts the node at a free position and moves it up or down to where it belongs.
  void OpenPlace(int32_t position, Node* node, OpenKey key);

  // Files an expanded node in the closed table, and takes one out again when it is reached more
  // cheaply.
  void Close(Node* node);
  void Reopen(Node* node);
};

class AStarPlanner : public Planner {
 public:
  void Start() override;
  bool Search() override;

 private:
  // The search loop, with or without the look at each reached cell's tile.
  template <bool kTiled>
  bool Run();
};
