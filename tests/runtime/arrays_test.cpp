/*
 * Tests NumberArray, StringArray and ByteArray. It covers how Dimension turns up to four double
 * sizes into stored integer sizes, strides, a dimension count and a capacity; how At addresses
 * elements column-major behind bound checks; and how later dimensionings, ResizeKeep and Assign
 * reuse, clear or replace the storage. Each error case runs in a forked child through
 * ExpectRuntimeError. The child must exit with the given code, and its first output line must be
 * "shutdown", which the hook installed during static initialization prints. ResizeKeep and Assign
 * are checked against FillWithIndices' index-coded values and a plain Dimension of the target
 * shape.
 */
#include "runtime/arrays.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>

#include "runtime/program.h"
#include "tests/runtime/child_process.h"

namespace arrays_test {

namespace {

// The life cycle stands above the runtime; here a stand-in for its shutdown marks the end's start.
const bool kShutdownStandIn = [] {
  // Installing the hook while a namespace-scope constant initializes puts it in place before any
  // test body runs, and therefore before any child is forked.
  SetEngineShutdownHook([] { std::puts("shutdown"); });
  return true;
}();

// NaN and infinity are passed as sizes: in the tables a NaN size is stored as 0, while an infinite
// one ends the program with error 7.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The body must end the program through the end-of-program sequence with the given error code.
void ExpectRuntimeError(int code, const std::function<void()>& body, const std::string& what) {
  // If the body returns, RunInChild's child flushes and exits with 0, so an error that was never
  // raised fails the exit-code check.
  const ChildResult r = RunInChild(body);
  // A nonzero signal means the child was killed, for example by a write outside the storage,
  // instead of ending through the runtime.
  EXPECT_EQ(r.signal, 0) << what;
  EXPECT_EQ(r.exitCode, code) << what << "\n" << r.out;
  // rfind starting at position 0 matches only at the very start, so "shutdown" must come before
  // any other output, including "not ended".
  EXPECT_EQ(r.out.rfind("shutdown\n", 0), 0u) << what << "\n" << r.out;
}

// Sizes are kept as the raw doubles the program passes to Dimension, so fractions, negatives and
// NaN reach it unconverted.
struct Dims {
  double s0, s1, s2, s3;
};

TEST(NumberArray, DimensionTable) {
  struct Case {
    Dims d;
    int32_t sizes[4];
    int32_t strides[3];
    int32_t dimensions;
    int32_t capacity;
    bool inlined;
  };
  // Each row holds the sizes passed in and then the expected stored sizes, strides, dimension
  // count, capacity and inline flag. Capacity is a multiple of 8 strictly above the counted
  // elements: 10 or 15 give 16, 16 gives 24, 120 gives 128. Only capacities up to 16 stay in the
  // inline storage.
  const Case cases[] = {
      {{10, 0, 0, 0}, {10, 0, 0, 0}, {10, 0, 0}, 1, 16, true},
      {{15, 0, 0, 0}, {15, 0, 0, 0}, {15, 0, 0}, 1, 16, true},
      {{16, 0, 0, 0}, {16, 0, 0, 0}, {16, 0, 0}, 1, 24, false},
      {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0}, 0, 8, true},
      {{0.5, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0}, 0, 8, true},
      {{-3, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0}, 0, 8, true},
      {{kNaN, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0}, 0, 8, true},
      {{3, 4, 0, 0}, {3, 4, 0, 0}, {3, 12, 0}, 2, 16, true},
      {{2.9, 0, 0, 0}, {2, 0, 0, 0}, {2, 0, 0}, 1, 8, true},
      // The count is the product of the sizes as given: 2.5 * 2.5 = 6.25, and 2.9 * 2.9 = 8.41.
      {{2.5, 2.5, 0, 0}, {2, 2, 0, 0}, {2, 4, 0}, 2, 8, true},
      {{2.9, 2.9, 0, 0}, {2, 2, 0, 0}, {2, 4, 0}, 2, 16, true},
      {{5, 0.5, 0, 0}, {5, 0, 0, 0}, {5, 0, 0}, 2, 8, true},
      {{2, 3, 4, 5}, {2, 3, 4, 5}, {2, 6, 24}, 4, 128, false},
      // A size-0 dimension inside the used ones: the later ones step over it as over a size of 1.
      {{3, 0, 4, 0}, {3, 0, 4, 0}, {3, 3, 0}, 3, 16, true},
      // A NaN later size stores 0; the storage still covers the 100 elements of dimension 0.
      {{100, kNaN, 0, 0}, {100, 0, 0, 0}, {100, 0, 0}, 2, 104, false},
      {{4, -2, 0, 0}, {4, -2, 0, 0}, {4, 4, 0}, 2, 8, true},
  };
  for (const Case& c : cases) {
    // Failures are labelled with the four sizes as passed, since one loop runs every row.
    const std::string what = std::to_string(c.d.s0) + "," + std::to_string(c.d.s1) + "," +
                             std::to_string(c.d.s2) + "," + std::to_string(c.d.s3);
    NumberArray a;
    a.Dimension(c.d.s0, c.d.s1, c.d.s2, c.d.s3);
    EXPECT_EQ(a.size0, c.sizes[0]) << what;
    EXPECT_EQ(a.size1, c.sizes[1]) << what;
    EXPECT_EQ(a.size2, c.sizes[2]) << what;
    EXPECT_EQ(a.size3, c.sizes[3]) << what;
    EXPECT_EQ(a.stride1, c.strides[0]) << what;
    EXPECT_EQ(a.stride2, c.strides[1]) << what;
    EXPECT_EQ(a.stride3, c.strides[2]) << what;
    EXPECT_EQ(a.dimensions, c.dimensions) << what;
    EXPECT_EQ(a.capacity, c.capacity) << what;
    EXPECT_EQ(a.data == a.inlineStorage, c.inlined) << what;
    // All elements up to the capacity must be zero, not only those reachable through the sizes.
    for (int32_t i = 0; i < a.capacity; ++i) EXPECT_EQ(a.data[i], 0.0) << what << " element " << i;
  }
}

TEST(NumberArray, ColumnMajorAddressing) {
  NumberArray a;
  a.Dimension(3, 4, 0, 0);
  // Column-major order: in a 3x4 array, (2,3) lies at 2 + 3 * stride1 = 2 + 3 * 3 = 11, and
  // (1,2,0,0) at 1 + 2 * 3 = 7.
  EXPECT_EQ(a.At(2, 3), a.data + 11);
  EXPECT_EQ(a.At(1, 2, 0, 0), a.data + 7);
  *a.At(2, 3) = 5.5;
  EXPECT_EQ(a.data[11], 5.5);
}

// Every index inside the sizes reaches its own element, inside the storage.
TEST(NumberArray, EveryValidIndexHasItsOwnElement) {
  // The shapes include zero and fractional sizes between used dimensions, where the strides must
  // still keep addresses apart.
  const Dims shapes[] = {{3, 4, 0, 0}, {3, 0, 4, 0},   {2, 0, 0, 3},
                         {2, 3, 0, 2}, {5, 0.5, 2, 0}, {2, 3, 4, 5}};
  for (const Dims& d : shapes) {
    NumberArray a;
    a.Dimension(d.s0, d.s1, d.s2, d.s3);
    std::set<double*> seen;
    // A dimension stored as 0 still admits index 0, so its loop runs once. size0 has no such bound
    // because an empty first dimension leaves no index at all.
    const auto bound = [](int32_t s) { return s != 0 ? s : 1; };
    for (int32_t i3 = 0; i3 < bound(a.size3); ++i3)
      for (int32_t i2 = 0; i2 < bound(a.size2); ++i2)
        for (int32_t i1 = 0; i1 < bound(a.size1); ++i1)
          for (int32_t i0 = 0; i0 < a.size0; ++i0) {
            double* p = a.At(i0, i1, i2, i3);
            EXPECT_GE(p, a.data);
            EXPECT_LT(p, a.data + a.capacity);
            // insert reports false for an address seen before, which exposes two indices sharing
            // one element.
            EXPECT_TRUE(seen.insert(p).second) << i0 << "," << i1 << "," << i2 << "," << i3;
          }
  }
}

TEST(NumberArray, LaterDimensioningsReuseAndClearTheStorage) {
  NumberArray a;
  // 100 elements need capacity 104, which is past the inline 16, so the storage comes from the
  // heap.
  a.Dimension(100);
  double* heap = a.data;
  *a.At(99) = 1.0;
  a.Dimension(10);  // fits: the same storage, cleared in full
  EXPECT_EQ(a.data, heap);
  // The capacity stays at 104 and does not shrink to the 16 that 10 elements alone would get.
  EXPECT_EQ(a.capacity, 104);
  for (int32_t i = 0; i < a.capacity; ++i) EXPECT_EQ(a.data[i], 0.0);
  a.Dimension(0);  // emptied: back to the inline storage
  EXPECT_EQ(a.data, a.inlineStorage);
  EXPECT_EQ(a.capacity, 8);
}

TEST(NumberArray, IndexErrorsEndTheProgramWithCode9) {
  struct Case {
    const char* what;
    Dims d;  // s0 of -1 leaves the array never dimensioned
    int32_t i[4];
  };
  // The rows cover each side of the bound check: a negative index, an index equal to its size, a
  // nonzero index into a dimension stored as 0 or below 1, any index once a size is negative, and
  // an index as large as int32_t allows.
  const Case cases[] = {
      {"never dimensioned", {-1, 0, 0, 0}, {0, 0, 0, 0}},
      {"emptied", {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"negative i0", {5, 0, 0, 0}, {-1, 0, 0, 0}},
      {"negative i3", {5, 2, 2, 2}, {0, 0, 0, -1}},
      {"i0 equal to size0", {5, 0, 0, 0}, {5, 0, 0, 0}},
      {"i1 equal to size1", {3, 4, 0, 0}, {0, 4, 0, 0}},
      {"i3 equal to size3", {2, 3, 4, 5}, {0, 0, 0, 5}},
      {"unused dimension", {5, 0, 0, 0}, {0, 1, 0, 0}},
      {"unused dimension inside the used ones", {3, 0, 4, 0}, {0, 1, 0, 0}},
      {"size below 1", {5, 0.5, 0, 0}, {0, 1, 0, 0}},
      {"negative size", {4, -2, 0, 0}, {0, 0, 0, 0}},
      {"huge index", {5, 0, 0, 0}, {INT32_MAX, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    ExpectRuntimeError(
        9,
        [&] {
          NumberArray a;
          // An s0 of -1 skips Dimension, so At runs on a freshly constructed array.
          if (c.d.s0 != -1) a.Dimension(c.d.s0, c.d.s1, c.d.s2, c.d.s3);
          *a.At(c.i[0], c.i[1], c.i[2], c.i[3]) = 1.0;
          // This is printed only if At returned; the exit code of 0 that follows then fails the
          // check, and the text shows up in the message.
          std::puts("not ended");
        },
        c.what);
  }
}

TEST(NumberArray, StorageBeyondTheLimitsIsError7) {
  // Each shape asks for too much: 50000 * 50000 is 2.5e9 elements, 6e8 doubles take 4.8e9 bytes,
  // and 65536 to the fourth power is 2^64, beside 1e12 and the infinite sizes.
  const Dims cases[] = {{50000, 50000, 0, 0}, {1e12, 0, 0, 0}, {kInf, 0, 0, 0},
                        {100, kInf, 0, 0},    {6e8, 0, 0, 0},  {65536, 65536, 65536, 65536}};
  for (const Dims& d : cases) {
    ExpectRuntimeError(
        7,
        [&] {
          NumberArray a;
          a.Dimension(d.s0, d.s1, d.s2, d.s3);
          std::puts("not ended");
        },
        std::to_string(d.s0) + "," + std::to_string(d.s1));
  }
}

TEST(NumberArray, FailedAllocationIsError7) {
#if defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer the failed allocation would be reported by the sanitizer before the
  // runtime could raise error 7.
  GTEST_SKIP() << "the address sanitizer's allocator reports the failure itself";
#else
  ExpectRuntimeError(
      7,
      [] {
        // The 1 GiB address-space limit is set only in the forked child, so the 3e8 * 8 =
        // 2.4e9-byte request fails there without harming the test process.
        const rlimit limit{1u << 30, 1u << 30};
        setrlimit(RLIMIT_AS, &limit);
        NumberArray a;
        a.Dimension(3e8);  // 2.4 GB: past the largest object size on a 32-bit machine
        std::puts("not ended");
      },
      "allocation beyond the address-space limit");
#endif
}

TEST(NumberArray, DimensionSize) {
  NumberArray a;
  a.Dimension(3, 4, 5, 6);
  // Indices are truncated, so 2.9 picks dimension 2 with size 5. Indices outside 0..3 give 0, and
  // NaN gives size0, here 3.
  const std::pair<double, double> cases[] = {{0, 3}, {1, 4},  {2.9, 5}, {3, 6},
                                             {4, 0}, {-1, 0}, {kNaN, 3}};
  for (auto [k, size] : cases) EXPECT_EQ(a.DimensionSize(k), size) << k;
}

TEST(NumberArray, DimensionFromList) {
  const double values[] = {1, 2, 3};
  NumberArray a;
  // The list of 3 becomes a one-dimensional array holding the values in order. A count of 0 then
  // empties it, leaving 0 dimensions.
  a.DimensionFromList(3, values);
  EXPECT_EQ(a.size0, 3);
  EXPECT_EQ(a.dimensions, 1);
  EXPECT_EQ(*a.At(0), 1);
  EXPECT_EQ(*a.At(1), 2);
  EXPECT_EQ(*a.At(2), 3);
  a.DimensionFromList(0, values);
  EXPECT_EQ(a.size0, 0);
  EXPECT_EQ(a.dimensions, 0);
}

// Each element gets its index as decimal digits plus 1, so a 0 marks an element never written:
// (2,0,3,0) gets 300 + 2 + 1 = 303.
void FillWithIndices(NumberArray& a) {
  const auto bound = [](int32_t s) { return s != 0 ? s : 1; };
  for (int32_t i3 = 0; i3 < bound(a.size3); ++i3)
    for (int32_t i2 = 0; i2 < bound(a.size2); ++i2)
      for (int32_t i1 = 0; i1 < bound(a.size1); ++i1)
        for (int32_t i0 = 0; i0 < a.size0; ++i0)
          *a.At(i0, i1, i2, i3) = 1000 * i3 + 100 * i2 + 10 * i1 + i0 + 1;
}

TEST(NumberArray, AssignCopiesSizesAndElements) {
  NumberArray source;
  source.Dimension(3, 0, 4, 0);
  FillWithIndices(source);
  NumberArray target;
  target.Dimension(2);
  // The target starts with one dimension of size 2 and must take over the source's 3x0x4 shape,
  // stride and elements.
  target.Assign(source);
  EXPECT_EQ(target.size0, 3);
  EXPECT_EQ(target.size2, 4);
  for (int32_t i2 = 0; i2 < 4; ++i2)
    for (int32_t i0 = 0; i0 < 3; ++i0) EXPECT_EQ(*target.At(i0, 0, i2), *source.At(i0, 0, i2));
}

TEST(NumberArray, ResizeKeepTable) {
  struct Case {
    const char* what;
    Dims from, to;
  };
  // The rows move between inline and heap storage and between fewer and more dimensions, including
  // a size of 0 in the middle, an empty result and a negative size.
  const Case cases[] = {
      {"3x4 to 5x2 (inline)", {3, 4, 0, 0}, {5, 2, 0, 0}},
      {"10 to 4", {10, 0, 0, 0}, {4, 0, 0, 0}},
      {"30 to 4 (heap to inline)", {30, 0, 0, 0}, {4, 0, 0, 0}},
      {"30 to 40 (heap to heap)", {30, 0, 0, 0}, {40, 0, 0, 0}},
      {"6x5 to 4x8x2", {6, 5, 0, 0}, {4, 8, 2, 0}},
      {"4x8x2 to 6x5", {4, 8, 2, 0}, {6, 5, 0, 0}},
      {"3x0x4 to 3x0x5", {3, 0, 4, 0}, {3, 0, 5, 0}},
      {"3x4 to 3x0x2", {3, 4, 0, 0}, {3, 0, 2, 0}},
      {"2x3x4x5 to 3x2x5x4", {2, 3, 4, 5}, {3, 2, 5, 4}},
      {"to nothing", {3, 4, 0, 0}, {0, 0, 0, 0}},
      {"to a negative size", {3, 4, 0, 0}, {3, -4, 0, 0}},
  };
  for (const Case& c : cases) {
    NumberArray a;
    a.Dimension(c.from.s0, c.from.s1, c.from.s2, c.from.s3);
    FillWithIndices(a);
    // The old sizes are saved first because ResizeKeep overwrites them.
    const int32_t old[4] = {a.size0, a.size1, a.size2, a.size3};
    a.ResizeKeep(c.to.s0, c.to.s1, c.to.s2, c.to.s3);
    NumberArray expected;
    // A fresh Dimension of the target shape supplies the sizes to expect. The capacity may be
    // larger, since the resize can keep bigger storage.
    expected.Dimension(c.to.s0, c.to.s1, c.to.s2, c.to.s3);
    EXPECT_EQ(a.size0, expected.size0) << c.what;
    EXPECT_EQ(a.size1, expected.size1) << c.what;
    EXPECT_EQ(a.size2, expected.size2) << c.what;
    EXPECT_EQ(a.size3, expected.size3) << c.what;
    EXPECT_GE(a.capacity, expected.capacity) << c.what;
    // A negative size1 leaves no valid index, so only the sizes are compared.
    if (a.size1 < 0) continue;  // no index at all
    const auto bound = [](int32_t s) { return s != 0 ? s : 1; };
    for (int32_t i3 = 0; i3 < bound(a.size3); ++i3)
      for (int32_t i2 = 0; i2 < bound(a.size2); ++i2)
        for (int32_t i1 = 0; i1 < bound(a.size1); ++i1)
          for (int32_t i0 = 0; i0 < a.size0; ++i0) {
            // An element survives only where every index lay inside the old sizes, with an old 0
            // counting as 1. Going from 3x4 to 5x2, (2,1) keeps 10 + 2 + 1 = 13, while (4,0) is
            // new and must read 0.
            const bool kept =
                i0 < old[0] && i1 < bound(old[1]) && i2 < bound(old[2]) && i3 < bound(old[3]);
            const double want = kept ? 1000 * i3 + 100 * i2 + 10 * i1 + i0 + 1 : 0.0;
            EXPECT_EQ(*a.At(i0, i1, i2, i3), want)
                << c.what << " at " << i0 << "," << i1 << "," << i2 << "," << i3;
          }
  }
}

TEST(StringArray, DimensionGivesEmptyTextsAndReusesStorage) {
  StringArray a;
  a.Dimension(100);
  // String arrays round 100 elements to 128, not the 104 a number array gets.
  EXPECT_EQ(a.capacity, 128);
  EXPECT_EQ(a.size0, 100);
  EXPECT_STREQ(a.At(99).Text(), "");
  for (int32_t i = 0; i < 100; ++i) a.At(i).AssignText(std::to_string(i).c_str());
  EngineString* storage = a.data;
  // The storage and its capacity of 128 are kept for the smaller shape.
  a.Dimension(10);
  EXPECT_EQ(a.data, storage);
  EXPECT_EQ(a.capacity, 128);
  // Only the first 64 elements are reset, each to an empty text with the 512-byte step of storage.
  for (int32_t i = 0; i < 64; ++i) {
    EXPECT_STREQ(a.data[i].Text(), "") << i;
    EXPECT_EQ(a.data[i].Capacity(), 512u) << i;
  }
  // Behind the new capacity the old texts stay, out of reach of the bound checks.
  EXPECT_STREQ(a.data[70].Text(), "70");
  // For 2x3, (1,2) lies at 1 + 2 * stride1 = 1 + 2 * 2 = 5.
  a.Dimension(2, 3);
  EXPECT_EQ(a.stride1, 2);
  EXPECT_EQ(&a.At(1, 2), a.data + 5);
  a.Dimension(0);  // emptied: fresh elements without storage
  // Emptying leaves 64 fresh elements whose texts own no storage, unlike the reset ones above.
  EXPECT_EQ(a.capacity, 64);
  EXPECT_EQ(a.data[0].Capacity(), 0u);
}

TEST(StringArray, IndexAndStorageErrors) {
  ExpectRuntimeError(
      9,
      [] {
        StringArray a;
        a.At(0).AssignText("x");
      },
      "never dimensioned");
  ExpectRuntimeError(
      9,
      [] {
        StringArray a;
        a.Dimension(3);
        a.At(3).AssignText("x");
      },
      "past the end");
  ExpectRuntimeError(
      9,
      [] {
        StringArray a;
        a.Dimension(3);
        a.At(0, 1).AssignText("x");
      },
      "unused dimension");
  ExpectRuntimeError(
      7,
      [] {
        StringArray a;
        // 1e9 elements ask for more than the storage limit and end with error 7, not an index
        // error.
        a.Dimension(1e9);
      },
      "beyond 32-bit storage");
}

TEST(ByteArray, DimensionClearsUpToTheNewCapacity) {
  ByteArray a;
  a.Dimension(100);
  // Bytes round 100 up to 128 as strings do, and every byte up to the capacity starts at zero.
  EXPECT_EQ(a.capacity, 128);
  for (int32_t i = 0; i < 128; ++i) EXPECT_EQ(a.data[i], 0) << i;
  for (int32_t i = 0; i < 100; ++i) a.At(i) = 0xAB;
  uint8_t* storage = a.data;
  a.Dimension(4, 5);
  EXPECT_EQ(a.data, storage);
  // For 4x5 the bytes are cleared only up to 64, so byte 64 still holds 0xAB from before.
  for (int32_t i = 0; i < 64; ++i) EXPECT_EQ(a.data[i], 0) << i;
  EXPECT_EQ(a.data[64], 0xAB);
  // (3,4) lies at 3 + 4 * stride1 = 3 + 4 * 4 = 19.
  EXPECT_EQ(&a.At(3, 4), a.data + 19);
  ExpectRuntimeError(
      9,
      [] {
        ByteArray b;
        b.Dimension(4, 5);
        // An i0 of 4 equals size0 and is out of range even though the 20-element storage extends
        // past it.
        b.At(4, 0) = 1;
      },
      "past the end");
  ExpectRuntimeError(
      7,
      [] {
        ByteArray b;
        // 3e9 does not fit an int32_t count, so the program ends with error 7.
        b.Dimension(3e9);
      },
      "beyond 32-bit counts");
}

}  // namespace

}  // namespace arrays_test
