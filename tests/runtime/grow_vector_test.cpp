#include "runtime/grow_vector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/engine_string.h"

namespace {

// Appends one element at a time and records the capacity after each append, and the appends at
// which the storage was renewed.
template <typename T>
void AppendAndTrace(GrowVector<T>& v, int appends, std::vector<int32_t>& capacities,
                    std::vector<int>& renewals) {
  for (int i = 1; i <= appends; ++i) {
    const T* before = v.items;
    v.Append(T{});
    if (v.items != before) renewals.push_back(i);
    if (capacities.empty() || capacities.back() != v.capacity) capacities.push_back(v.capacity);
  }
}

TEST(GrowVector, StartsEmptyWithTheEngineDefaults) {
  GrowVector<int> v;
  EXPECT_EQ(v.items, nullptr);
  EXPECT_EQ(v.count, 0);
  EXPECT_EQ(v.capacity, 0);
  EXPECT_EQ(v.step, 128);
  EXPECT_EQ(v.minimum, 512);
}

TEST(GrowVector, GrowthRuleTable) {
  struct Case {
    int32_t step, minimum;
    int appends;
    std::vector<int32_t> capacities;
    std::vector<int> renewals;  // appends at which new storage was taken
  };
  const Case cases[] = {
      // The renewal at 512 keeps the capacity: count + 1 reached it and the minimum still covers it.
      {128, 512, 1025, {512, 640, 768, 896, 1024, 1152}, {1, 512, 513, 640, 768, 896, 1024}},
      {16, 8, 50, {8, 16, 32, 48, 64}, {1, 8, 9, 16, 32, 48}},
      // The mesh code's setting: a renewal at every append after the first.
      {1, 1, 4, {1, 3, 4, 5}, {1, 2, 3, 4}},
      // A step of 0 would divide by zero; it grows like a step of 1.
      {0, 0, 3, {2, 3, 4}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    GrowVector<int> v(c.step, c.minimum);
    std::vector<int32_t> capacities;
    std::vector<int> renewals;
    AppendAndTrace(v, c.appends, capacities, renewals);
    EXPECT_EQ(capacities, c.capacities) << c.step << "/" << c.minimum;
    EXPECT_EQ(renewals, c.renewals) << c.step << "/" << c.minimum;
    EXPECT_EQ(v.count, c.appends);
  }
}

TEST(GrowVector, ElementsSurviveRenewalsInOrder) {
  GrowVector<int> v(4, 2);
  for (int i = 0; i < 100; ++i) v.Append(i * 3);
  ASSERT_EQ(v.count, 100);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(v.items[i], i * 3);
}

// Records that own engine strings and nested vectors are copied deeply: the sanitizer build would
// catch a double free or a read of freed storage here.
struct Entry {
  EngineString name;
  GrowVector<EngineString> values{4, 4};
};

TEST(GrowVector, DeepCopiesRecordsWithStringsAndNestedVectors) {
  GrowVector<Entry> v(2, 1);
  for (int i = 0; i < 20; ++i) {
    Entry e;
    e.name.AssignText(("key" + std::to_string(i)).c_str());
    for (int j = 0; j < 6; ++j) e.values.Append(EngineString::FromText(std::to_string(i * 10 + j).c_str()));
    v.Append(e);
  }
  GrowVector<Entry> copy = v;
  v.Free();
  ASSERT_EQ(copy.count, 20);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(std::string(copy.items[i].name.Text()), "key" + std::to_string(i));
    ASSERT_EQ(copy.items[i].values.count, 6);
    EXPECT_EQ(std::string(copy.items[i].values.items[5].Text()), std::to_string(i * 10 + 5));
  }
  GrowVector<Entry> assigned;
  assigned = copy;
  copy.items[0].name.AssignText("changed");
  EXPECT_STREQ(assigned.items[0].name.Text(), "key0");
  EXPECT_EQ(assigned.capacity, copy.capacity);
}

// Appending one of the vector's own elements: the renewal frees the storage it lies in, so the
// sanitizer build would catch a read of it after the renewal.
TEST(GrowVector, AppendsItsOwnElementAcrossRenewals) {
  GrowVector<EngineString> strings(1, 1);
  strings.Append(EngineString::FromText("first"));
  for (int i = 0; i < 4; ++i) strings.Append(strings.items[0]);
  strings.Append(std::move(strings.items[1]));
  ASSERT_EQ(strings.count, 6);
  for (int i : {0, 2, 3, 4, 5}) EXPECT_STREQ(strings.items[i].Text(), "first") << i;

  GrowVector<int> numbers(1, 1);
  numbers.Append(41);
  for (int i = 0; i < 4; ++i) numbers.Append(numbers.items[numbers.count - 1]);
  ASSERT_EQ(numbers.count, 5);
  for (int i = 0; i < numbers.count; ++i) EXPECT_EQ(numbers.items[i], 41) << i;
}

TEST(GrowVector, ClearKeepsStorageAndFreeReleasesIt) {
  GrowVector<int> v;
  v.Append(1);
  v.Append(2);
  int* storage = v.items;
  v.Clear();
  EXPECT_EQ(v.count, 0);
  EXPECT_EQ(v.capacity, 512);
  v.Append(7);
  EXPECT_EQ(v.items, storage);
  EXPECT_EQ(v.items[0], 7);
  v.Free();
  EXPECT_EQ(v.items, nullptr);
  EXPECT_EQ(v.count, 0);
  EXPECT_EQ(v.capacity, 0);
}

}  // namespace
