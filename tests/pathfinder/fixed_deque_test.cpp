/*
 * Checks FixedDeque, a ring whose capacity is set by Reset, only through its visible order via At
 * and Count. The tests cover the full and empty edges, the head wrapping across slot 0, insertion
 * and erasure at every position for every placement in the ring, and a random run checked against
 * std::deque. A full ring ignores PushBack silently, while InsertAt and EraseAt report a refusal
 * by returning false.
 */
#include "pathfinder/fixed_deque.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

namespace fixed_deque_test {

namespace {

// Reads the items in logical order from the head through At, so comparisons don't depend on which
// slots the ring uses.
std::vector<int> Items(const FixedDeque<int>& d) {
  std::vector<int> v;
  for (int32_t i = 0; i < d.Count(); ++i) v.push_back(d.At(i));
  return v;
}

TEST(FixedDeque, EndsWrapAndFullRefuses) {
  FixedDeque<int> d;
  d.Reset(4);
  EXPECT_TRUE(d.Empty());
  EXPECT_EQ(d.Count(), 0);
  for (int i = 1; i <= 4; ++i) d.PushBack(i);
  EXPECT_TRUE(d.Full());
  EXPECT_EQ(d.Count(), 4);
  // PushBack returns nothing, so the unchanged Items below is the only sign that the full ring
  // ignored it.
  d.PushBack(5);  // full: nothing
  EXPECT_FALSE(d.InsertAt(0, 5));
  EXPECT_FALSE(d.InsertAt(2, 5));
  EXPECT_EQ(Items(d), (std::vector<int>{1, 2, 3, 4}));
  // The fifth item fits once one has gone.
  EXPECT_EQ(d.PopBack(), 4);
  // The head was at slot 0, so inserting before it wraps it to slot 3, the capacity of 4 minus
  // one.
  EXPECT_TRUE(d.InsertAt(0, 0));  // the head moves back across slot 0
  EXPECT_EQ(d.head, 3);
  EXPECT_EQ(Items(d), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(d.PopBack(), 3);
  EXPECT_EQ(d.PopBack(), 2);
  d.PushBack(7);
  EXPECT_EQ(Items(d), (std::vector<int>{0, 1, 7}));
  // A middle insertion into the wrapped ring keeps the order.
  EXPECT_TRUE(d.InsertAt(1, 9));
  EXPECT_EQ(Items(d), (std::vector<int>{0, 9, 1, 7}));
  // Position 5 is past the count of 4, and the ring is also full, so either rule refuses it.
  EXPECT_FALSE(d.InsertAt(5, 1));
  for (int expected : {7, 1, 9, 0}) EXPECT_EQ(d.PopBack(), expected);
  EXPECT_TRUE(d.Empty());
  EXPECT_FALSE(d.EraseAt(0));
  // A ring without capacity takes nothing.
  FixedDeque<int> none;
  none.Reset(0);
  none.PushBack(1);
  EXPECT_FALSE(none.InsertAt(0, 1));
  EXPECT_EQ(none.Count(), 0);
}

TEST(FixedDeque, InsertAndEraseTable) {
  struct Case {
    const char* what;
    bool insert;
    int32_t position;
    std::vector<int> after;
    bool ok;
  };
  // Each case starts from 10 20 30 40 in a ring of 6.
  const Case cases[] = {
      {"insert at the head", true, 0, {5, 10, 20, 30, 40}, true},
      {"insert in the middle", true, 2, {10, 20, 5, 30, 40}, true},
      {"insert at the count", true, 4, {10, 20, 30, 40, 5}, true},
      {"insert beyond the count", true, 5, {10, 20, 30, 40}, false},
      {"insert at a negative position", true, -1, {10, 20, 30, 40}, false},
      {"erase the first", false, 0, {20, 30, 40}, true},
      {"erase in the middle", false, 1, {10, 30, 40}, true},
      {"erase the last", false, 3, {10, 20, 30}, true},
      {"erase beyond the last", false, 4, {10, 20, 30, 40}, false},
  };
  for (int shift = 0; shift < 6; ++shift) {  // every placement of the items in the ring
    for (const Case& c : cases) {
      FixedDeque<int> d;
      d.Reset(6);
      // Each push followed by erasing the first item moves the start one slot on. With shift 4, 10
      // and 20 sit in slots 4 and 5, and 30 and 40 wrap to slots 0 and 1.
      for (int i = 0; i < shift; ++i) {
        d.PushBack(0);
        d.EraseAt(0);
      }
      for (int v : {10, 20, 30, 40}) d.PushBack(v);
      const bool ok = c.insert ? d.InsertAt(c.position, 5) : d.EraseAt(c.position);
      EXPECT_EQ(ok, c.ok) << c.what << " shift " << shift;
      EXPECT_EQ(Items(d), c.after) << c.what << " shift " << shift;
    }
  }
}

// Random operations against a plain model: the same items in the same order at every step.
TEST(FixedDeque, AgreesWithAPlainModel) {
  // The fixed seed keeps the operation sequence, and so any failure, reproducible.
  std::mt19937 rng(5);
  for (int32_t capacity : {1, 2, 3, 7, 16}) {
    FixedDeque<int> d;
    d.Reset(capacity);
    std::deque<int> model;
    for (int step = 0; step < 4000; ++step) {
      const int value = step;
      const int32_t count = static_cast<int32_t>(model.size());
      switch (rng() % 4) {
        case 0: {
          // The range count+2 lets pos reach count+1, the one position InsertAt must refuse even
          // when the ring has room.
          const int32_t pos = static_cast<int32_t>(rng() % (count + 2));
          const bool expected = count < capacity && pos <= count;
          ASSERT_EQ(d.InsertAt(pos, value), expected);
          if (expected) model.insert(model.begin() + pos, value);
          break;
        }
        case 1: {
          // pos may equal count, which is one past the last item, so EraseAt must refuse it.
          const int32_t pos = static_cast<int32_t>(rng() % (count + 1));
          const bool expected = pos < count;
          ASSERT_EQ(d.EraseAt(pos), expected);
          if (expected) model.erase(model.begin() + pos);
          break;
        }
        case 2:
          d.PushBack(value);
          // PushBack drops the value silently when the ring is full, so the model grows only while
          // there is room.
          if (count < capacity) model.push_back(value);
          break;
        default:
          // PopBack is only called when an item is present; its result on an empty ring is not
          // tested.
          if (count > 0) {
            ASSERT_EQ(d.PopBack(), model.back());
            model.pop_back();
          }
      }
      ASSERT_EQ(d.Count(), static_cast<int32_t>(model.size()));
      ASSERT_EQ(Items(d), std::vector<int>(model.begin(), model.end())) << "capacity " << capacity;
    }
  }
}

}  // namespace

}  // namespace fixed_deque_test
