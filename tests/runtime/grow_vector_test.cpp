#include "runtime/grow_vector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/engine_string.h"

namespace grow_vector_test {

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
      // The first append takes the minimum; from then on the capacity doubles whenever count + 1
      // reaches it.
      {128, 512, 2049, {512, 1024, 2048, 4096}, {1, 512, 1024, 2048}},
      {16, 8, 50, {8, 16, 32, 64}, {1, 8, 16, 32}},
      // While the step is more than the doubled capacity, the next multiple of it above count + 1.
      {100, 2, 120, {2, 4, 100, 200}, {1, 2, 4, 100}},
      // The mesh code's setting.
      {1, 1, 7, {1, 3, 6, 12}, {1, 2, 3, 6}},
      // A step of 0 would divide by zero; it grows like a step of 1.
      {0, 0, 3, {2, 4}, {1, 2}},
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

// A long run of appends renews the storage a logarithmic number of times, not once per step.
TEST(GrowVector, LongRunsRenewRarely) {
  GrowVector<int> v;
  std::vector<int32_t> capacities;
  std::vector<int> renewals;
  AppendAndTrace(v, 1000000, capacities, renewals);
  EXPECT_EQ(renewals.size(), 12u);
  EXPECT_EQ(v.capacity, 512 << 11);
  for (int i = 0; i < v.count; i += 4099) ASSERT_EQ(v.items[i], 0);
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
    for (int j = 0; j < 6; ++j)
      e.values.Append(EngineString::FromText(std::to_string(i * 10 + j).c_str()));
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
  EXPECT_EQ(assigned.capacity, 20) << "a copy holds just the elements in use";
  assigned.Append(Entry());
  EXPECT_EQ(assigned.count, 21);
  EXPECT_STREQ(assigned.items[19].name.Text(), "key19");

  // An emptied array with storage copies to one without.
  copy.Clear();
  GrowVector<Entry> empty = copy;
  EXPECT_EQ(empty.items, nullptr);
  EXPECT_EQ(empty.capacity, 0);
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

}  // namespace grow_vector_test
