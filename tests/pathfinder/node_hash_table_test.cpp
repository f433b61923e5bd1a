#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "pathfinder/planner.h"

namespace {

Node MakeNode(int32_t x, int32_t y) { return Node{nullptr, x, y, 0.0f, 0.0f, nullptr, nullptr, 0, 0}; }

TEST(NodeHashTable, ResizeAndHash) {
  NodeHashTable t;
  EXPECT_EQ(t.bits, 0);
  const std::pair<int32_t, int32_t> sizes[] = {{25, 24}, {24, 24}, {100, 24}, {9, 8}, {8, 8},
                                               {1, 0},   {0, 0},   {-3, 0},   {-2147483647 - 1, 0}};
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
  for (Node* n = cursor.First(); n != nullptr; n = cursor.Next()) EXPECT_TRUE(seen.insert(n).second);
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

}  // namespace
