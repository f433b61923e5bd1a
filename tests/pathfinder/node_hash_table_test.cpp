#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <vector>

#include "pathfinder/planner.h"

namespace node_hash_table_test {

namespace {

Node MakeNode(int32_t x, int32_t y) {
  return Node{nullptr, x, y, 0.0f, 0.0f, nullptr, nullptr, 0, kNodeLoose};
}

TEST(NodeHashTable, ResizeAndHash) {
  NodeHashTable t;
  EXPECT_EQ(t.bits, 0);
  const std::pair<int32_t, int32_t> sizes[] = {
      {25, 24}, {24, 24}, {100, 24}, {9, 8}, {8, 8}, {1, 0}, {0, 0}, {-3, 0}, {-2147483647 - 1, 0}};
  for (auto [asked, used] : sizes) EXPECT_EQ(t.Resize(asked), used) << asked;
  EXPECT_EQ(t.Hash(12345, -7), 0u);  // one bucket
  t.Resize(8);
  // The low four bits of each coordinate: cells 16 apart share a bucket.
  EXPECT_EQ(t.Hash(17, 2), 1u | (2u << 4));
  EXPECT_EQ(t.Hash(1, 18), t.Hash(17, 2));
  EXPECT_EQ(t.Hash(-1, -1), 255u);
}

TEST(NodeHashTable, InsertFindUnlinkAndRelease) {
  NodeHashTable t;
  t.Resize(2);  // 2 x 2 buckets: every cell of even x and y shares bucket 0
  std::vector<Node> nodes;
  for (int32_t i = 0; i < 6; ++i) nodes.push_back(MakeNode(2 * i, 0));
  nodes.push_back(MakeNode(1, 1));
  for (Node& n : nodes) EXPECT_TRUE(t.Insert(&n));
  EXPECT_FALSE(t.Insert(&nodes[3]));  // already there
  EXPECT_FALSE(t.Insert(nullptr));
  EXPECT_EQ(t.Count(), 7);
  EXPECT_EQ(t.buckets[0], &nodes[5]);  // newest at the front

  NodeHashCursor cursor(t);
  EXPECT_EQ(cursor.Find(1, 0), nullptr);
  EXPECT_EQ(cursor.Find(6, 0), &nodes[3]);
  EXPECT_EQ(cursor.Unlink(), &nodes[3]);  // from the middle of its chain
  EXPECT_EQ(cursor.Find(6, 0), nullptr);
  EXPECT_EQ(cursor.Find(8, 0), &nodes[4]);
  EXPECT_EQ(cursor.Find(4, 0), &nodes[2]);
  EXPECT_EQ(t.Count(), 6);
  EXPECT_TRUE(t.Insert(&nodes[3]));  // back in, at the front
  EXPECT_EQ(t.buckets[0], &nodes[3]);
  // Unlinking the front and the last node of a chain.
  EXPECT_EQ(cursor.Find(6, 0), &nodes[3]);
  EXPECT_EQ(cursor.Unlink(), &nodes[3]);
  EXPECT_EQ(cursor.Find(0, 0), &nodes[0]);
  EXPECT_EQ(cursor.Unlink(), &nodes[0]);
  EXPECT_EQ(cursor.Unlink(), nullptr);
  EXPECT_EQ(t.Count(), 5);

  // Walking visits every node once; removing while walking empties the table.
  std::set<Node*> seen;
  for (Node* n = cursor.First(); n != nullptr; n = cursor.Next())
    EXPECT_TRUE(seen.insert(n).second);
  EXPECT_EQ(seen.size(), 5u);
  int removed = 0;
  for (cursor.First(); cursor.node != nullptr;) {
    ASSERT_NE(cursor.RemoveAndAdvance(), nullptr);
    ++removed;
  }
  EXPECT_EQ(removed, 5);
  EXPECT_EQ(t.Count(), 0);

  NodeFactory pool;
  ASSERT_TRUE(pool.Allocate(10));
  EXPECT_FALSE(pool.Allocate(0));
  EXPECT_EQ(pool.count, 10);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(t.Insert(pool.Take()));
  pool.Take();
  EXPECT_EQ(pool.next, 4);
  t.ClearAndRelease(pool);
  EXPECT_EQ(pool.next, 1);
  EXPECT_EQ(t.Count(), 0);
  pool.GiveBack(5);
  EXPECT_EQ(pool.next, 0);  // never below 0
  for (int i = 0; i < 10; ++i) EXPECT_NE(pool.Take(), nullptr);
  EXPECT_EQ(pool.Take(), nullptr);  // used up
}

// The nodes a table reaches from its buckets, failing on a chain that loops.
std::vector<Node*> Walk(const NodeHashTable& t, size_t limit) {
  std::vector<Node*> out;
  for (size_t b = 0; b < (size_t{1} << t.bits); ++b) {
    for (Node* n = t.buckets[b]; n != nullptr; n = n->chain) {
      EXPECT_EQ(t.Hash(n->x, n->y), b);
      out.push_back(n);
      if (out.size() > limit) {
        ADD_FAILURE() << "chain loops";
        return out;
      }
    }
  }
  return out;
}

TEST(NodeHashTable, CopySharesTheNodesAndKeepsBucketsOfItsOwn) {
  std::vector<Node> nodes;
  for (int32_t i = 0; i < 5; ++i) nodes.push_back(MakeNode(2 * i, 0));  // bucket 0 of 2 x 2
  nodes.push_back(MakeNode(1, 1));
  auto original = std::make_unique<NodeHashTable>();
  original->Resize(2);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(original->Insert(&nodes[i]));  // chain 8 6 4 2 0
  NodeHashTable copy(*original);
  EXPECT_NE(copy.buckets, original->buckets);
  EXPECT_EQ(copy.Count(), 5);
  EXPECT_EQ(Walk(copy, 10), Walk(*original, 10));

  // Changing the copy's bucket heads leaves the original as it was.
  NodeHashCursor inCopy(copy);
  ASSERT_EQ(inCopy.Find(8, 0), &nodes[4]);
  EXPECT_EQ(inCopy.Unlink(), &nodes[4]);
  EXPECT_TRUE(copy.Insert(&nodes[5]));
  EXPECT_FALSE(copy.Insert(&nodes[5]));
  EXPECT_FALSE(copy.Insert(&nodes[0]));  // at the end of the shared chain
  NodeHashCursor inOriginal(*original);
  EXPECT_EQ(inOriginal.Find(8, 0), &nodes[4]);
  EXPECT_EQ(inOriginal.Find(1, 1), nullptr);
  EXPECT_EQ(original->Count(), 5);
  EXPECT_EQ(copy.Count(), 5);

  // A node taken from the middle of the shared chain, through either table, leaves both.
  EXPECT_EQ(inCopy.Find(4, 0), &nodes[2]);
  EXPECT_EQ(inCopy.Unlink(), &nodes[2]);
  EXPECT_EQ(inOriginal.Find(4, 0), nullptr);
  EXPECT_EQ(inOriginal.Find(2, 0), &nodes[1]);
  EXPECT_EQ(inOriginal.Unlink(), &nodes[1]);
  EXPECT_EQ(inCopy.Find(2, 0), nullptr);
  EXPECT_EQ(Walk(*original, 10), (std::vector<Node*>{&nodes[4], &nodes[3], &nodes[0]}));
  EXPECT_EQ(Walk(copy, 10), (std::vector<Node*>{&nodes[3], &nodes[0], &nodes[5]}));

  // Releasing through a copy gives back one node per node it reaches.
  NodeFactory pool;
  ASSERT_TRUE(pool.Allocate(4));
  for (int i = 0; i < 4; ++i) pool.Take();
  NodeHashTable second(copy);
  second.ClearAndRelease(pool);
  EXPECT_EQ(pool.next, 1);
  EXPECT_EQ(second.Count(), 0);
  EXPECT_EQ(copy.Count(), 3);

  // Assignment, also to itself, and an original that goes first: the copy's buckets are its own.
  copy = *original;
  copy = copy;
  EXPECT_EQ(Walk(copy, 10), Walk(*original, 10));
  original.reset();
  EXPECT_EQ(NodeHashCursor(copy).Find(0, 0), &nodes[0]);
  EXPECT_EQ(copy.Count(), 3);
}

// Tables and their copies under random changes: every chain stays a list in which each node sits
// in its own bucket and is found, and every count is the number of nodes reached.
TEST(NodeHashTable, TablesAndCopiesStayConsistent) {
  std::mt19937 rng(14);
  for (int round = 0; round < 200; ++round) {
    std::vector<Node> nodes;
    for (int32_t i = 0; i < 24; ++i) nodes.push_back(MakeNode(i % 6, i / 6));
    std::vector<std::unique_ptr<NodeHashTable>> tables;
    for (int i = 0; i < 4; ++i) {
      tables.push_back(std::make_unique<NodeHashTable>());
      tables.back()->Resize(2);
    }
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    for (int step = 0; step < 300; ++step) {
      NodeHashTable& t = *tables[pick(tables.size())];
      Node& node = nodes[pick(nodes.size())];
      switch (pick(7)) {
        case 0:
        case 1:
        case 2: t.Insert(&node); break;
        case 3: {
          NodeHashCursor c(t);
          if (c.Find(node.x, node.y) != nullptr) {
            EXPECT_EQ(c.Unlink(), &node);
          }
          break;
        }
        case 4: {
          // Removing some nodes on a walk still visits each node once, in order.
          const std::vector<Node*> before = Walk(t, nodes.size());
          std::vector<Node*> visited;
          NodeHashCursor c(t);
          for (c.First(); c.node != nullptr;) {
            visited.push_back(c.node);
            if (rng() % 2) {
              EXPECT_EQ(c.RemoveAndAdvance(), visited.back());
            } else {
              c.Next();
            }
          }
          EXPECT_EQ(visited, before);
          break;
        }
        case 5:
          if (rng() % 2) {
            *tables[pick(tables.size())] = t;
          } else {
            tables[pick(tables.size())] = std::make_unique<NodeHashTable>(t);
          }
          break;
        default:
          if (rng() % 4 == 0) {
            auto fresh = std::make_unique<NodeHashTable>();
            fresh->Resize(2);  // tables sharing nodes hash them alike
            tables[pick(tables.size())] = std::move(fresh);
          } else {
            t.ClearBuckets();
          }
          break;
      }
      for (const auto& table : tables) {
        const std::vector<Node*> reached = Walk(*table, nodes.size());
        ASSERT_EQ(std::set<Node*>(reached.begin(), reached.end()).size(), reached.size())
            << round << " " << step;
        ASSERT_EQ(table->Count(), static_cast<int32_t>(reached.size()));
        for (Node* n : reached) ASSERT_EQ(NodeHashCursor(*table).Find(n->x, n->y), n);
      }
    }
  }
}

}  // namespace

}  // namespace node_hash_table_test
