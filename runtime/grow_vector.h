// GrowVector<T>: the engine's growable array.
//
// Layout: `items` points at `capacity` constructed elements (array new), of which the first `count`
// are in use; null until the first append. Before each append the storage is renewed whenever
// count + 1 reaches the capacity: to `minimum` when that covers count + 1, else to the next multiple
// of `step` above count + 1 -- or to twice the capacity when that is more (so with 512/128: 512,
// 1024, 2048, ...). Doubling keeps a long run of appends linear; a fixed step would copy the whole
// array every `step` appends. The capacity never shrinks while storage is held; a copy holds just
// the elements in use.
//
// The fields are public because owners (the mesh and polygon code among them) read and set them
// directly: `step` and `minimum` before the first append, `count` to empty the array while keeping
// its storage. Elements are copied by their own assignment, so records holding engine strings or
// nested GrowVectors are copied deeply, never byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

// A capacity beyond the 32-bit count is missing storage like no memory: OutOfStorage.
#include "runtime/allocation.h"

template <typename T>
struct GrowVector {
  T* items = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
  int32_t step = 128;
  int32_t minimum = 512;

  constexpr GrowVector() = default;
  constexpr GrowVector(int32_t growthStep, int32_t minimumCapacity)
      : step(growthStep), minimum(minimumCapacity) {}
  GrowVector(const GrowVector& other) : step(other.step), minimum(other.minimum) {
    CopyFrom(other);
  }
  GrowVector(GrowVector&& other) noexcept
      : items(std::exchange(other.items, nullptr)),
        count(std::exchange(other.count, 0)),
        capacity(std::exchange(other.capacity, 0)),
        step(other.step),
        minimum(other.minimum) {}
  GrowVector& operator=(const GrowVector& other) {
    if (this != &other) {
      Free();
      step = other.step;
      minimum = other.minimum;
      CopyFrom(other);
    }
    return *this;
  }
  GrowVector& operator=(GrowVector&& other) noexcept {
    if (this != &other) {
      Free();
      items = std::exchange(other.items, nullptr);
      count = std::exchange(other.count, 0);
      capacity = std::exchange(other.capacity, 0);
      step = other.step;
      minimum = other.minimum;
    }
    return *this;
  }
  ~GrowVector() { delete[] items; }

  // The growth rule, run before each append; afterwards items[count] is free for the new element.
  void Grow() {
    const int64_t needed = static_cast<int64_t>(count) + 1;
    if (needed < capacity) return;
    // A step below 1 would divide by zero or never grow: it counts as 1.
    const int64_t by = step >= 1 ? step : 1;
    const int64_t next = minimum >= needed ? minimum : by * (needed / by + 1);
    if (next > INT32_MAX) OutOfStorage();
    const int64_t doubled = 2 * static_cast<int64_t>(capacity);
    // Doubling is cut at the 32-bit limit, which `next` never passes.
    const int64_t grown = doubled <= next ? next : (doubled > INT32_MAX ? INT32_MAX : doubled);
    T* fresh = NewZeroedArray<T>(static_cast<size_t>(grown));
    // The old elements are about to be destroyed, so moving them is a full copy.
    for (int32_t i = 0; i < count; ++i) fresh[i] = std::move(items[i]);
    delete[] items;
    items = fresh;
    capacity = static_cast<int32_t>(grown);
  }

  // Taken by value: the element may be one of this array's own, which a renewal frees.
  void Append(T value) {
    Grow();
    items[count] = std::move(value);
    ++count;
  }

  // Empties the array and keeps the storage.
  void Clear() { count = 0; }
  // Empties the array and gives the storage back.
  void Free() {
    delete[] items;
    items = nullptr;
    count = 0;
    capacity = 0;
  }

  T* begin() { return items; }
  T* end() { return items + count; }
  const T* begin() const { return items; }
  const T* end() const { return items + count; }

 private:
  // Storage for the elements in use, holding copies of them (none for an empty array): copies are
  // kept more often than grown, and the source's spare room may be far larger than its contents.
  void CopyFrom(const GrowVector& other) {
    if (other.count <= 0) return;
    items = NewZeroedArray<T>(static_cast<size_t>(other.count));
    for (int32_t i = 0; i < other.count; ++i) items[i] = other.items[i];
    count = other.count;
    capacity = other.count;
  }
};
