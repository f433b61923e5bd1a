// FixedDeque<T>: a ring buffer of fixed capacity, the path finder's open list. The planner keeps
// its open nodes there as a heap, so it only pushes and pops at the tail and reads the slots.
//
// Layout: `buffer` holds the items from position 0 at `head` to position count - 1 just before
// `tail`, wrapping at `capacity`; `empty` tells an empty ring from a full one (head == tail in
// both). `spare`, of the same size, receives the items when an insertion or erasure in the middle
// meets a wrapped ring. Both buffers are allocated by Reset, never while items come and go.
//
// An insertion or erasure in the middle of an unwrapped ring moves the shorter side by one slot;
// a wrapped ring is first laid out again from slot 0. Either way the items keep their order.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "runtime/allocation.h"
#include "runtime/assertion.h"

template <typename T>
class FixedDeque {
  static_assert(std::is_trivially_copyable_v<T>, "items are moved as bytes");

 public:
  FixedDeque() = default;
  FixedDeque(const FixedDeque&) = delete;
  FixedDeque& operator=(const FixedDeque&) = delete;
  virtual ~FixedDeque() { Release(); }

  // Releases both buffers and, for a capacity above 0, allocates new ones; the ring is empty.
  void Reset(int32_t newCapacity) {
    Release();
    capacity = newCapacity > 0 ? newCapacity : 0;
    if (capacity > 0) {
      buffer = NewArray<T>(static_cast<size_t>(capacity));
      spare = NewArray<T>(static_cast<size_t>(capacity));
    }
  }
  void Clear() {
    head = 0;
    tail = 0;
    empty = 1;
  }

  int32_t Count() const {
    if (empty) return 0;
    return tail > head ? tail - head : capacity - head + tail;
  }
  bool Empty() const { return empty != 0; }
  bool Full() const { return empty == 0 && head == tail; }

  // The item at a position counted from the head; the position must be below Count().
  T& At(int32_t position) const {
    QB_ASSERT(position >= 0 && position < Count());
    return buffer[Slot(head + position)];
  }

  // Stores at the tail; nothing when full.
  void PushBack(T item) {
    if (capacity == 0 || Full()) return;
    buffer[tail] = item;
    tail = Next(tail);
    empty = 0;
  }
  // The item before the tail; the ring must not be empty.
  T PopBack() {
    QB_ASSERT(!Empty());
    tail = Previous(tail);
    const T item = buffer[tail];
    if (head == tail) empty = 1;
    return item;
  }

  // False when full or when the position lies beyond the count. The planner does not call it.
  bool InsertAt(int32_t position, T item) {
    const int32_t count = Count();
    if (capacity == 0 || Full() || position < 0 || position > count) return false;
    if (position == count) {
      PushBack(item);
      return true;
    }
    if (position == 0) {
      head = Previous(head);
      buffer[head] = item;
      empty = 0;
      return true;
    }
    if (Wrapped(count)) LayOutFromZero(count);
    // Unwrapped: slots head .. head + count - 1, with room on at least one side.
    T* first = buffer + head;
    const bool roomAfter = head + count < capacity;
    if (head > 0 && (!roomAfter || position < count - position)) {
      std::memmove(first - 1, first, sizeof(T) * static_cast<size_t>(position));
      first[position - 1] = item;
      head -= 1;
    } else {
      std::memmove(first + position + 1, first + position,
                   sizeof(T) * static_cast<size_t>(count - position));
      first[position] = item;
      tail = Slot(head + count + 1);
    }
    return true;
  }

  // False when empty or when the position is not that of an item. The planner does not call it.
  bool EraseAt(int32_t position) {
    const int32_t count = Count();
    if (count == 0 || position < 0 || position >= count) return false;
    if (position == count - 1) {
      tail = Previous(tail);
    } else if (position == 0) {
      head = Next(head);
    } else {
      if (Wrapped(count)) LayOutFromZero(count);
      T* first = buffer + head;
      if (position < count - 1 - position) {
        std::memmove(first + 1, first, sizeof(T) * static_cast<size_t>(position));
        head += 1;
      } else {
        std::memmove(first + position, first + position + 1,
                     sizeof(T) * static_cast<size_t>(count - 1 - position));
        tail = Slot(head + count - 1);
      }
    }
    if (head == tail) empty = 1;
    return true;
  }

  T* buffer = nullptr;
  T* spare = nullptr;
  int32_t capacity = 0;
  int32_t head = 0;
  int32_t tail = 0;
  uint8_t empty = 1;

 private:
  void Release() {
    delete[] buffer;
    delete[] spare;
    buffer = nullptr;
    spare = nullptr;
    capacity = 0;
    Clear();
  }
  int32_t Slot(int32_t i) const { return i >= capacity ? i - capacity : i; }
  int32_t Next(int32_t i) const { return i + 1 == capacity ? 0 : i + 1; }
  int32_t Previous(int32_t i) const { return (i == 0 ? capacity : i) - 1; }
  bool Wrapped(int32_t count) const { return head + count > capacity; }
  // Copies the items to the start of `spare` and makes it the buffer.
  void LayOutFromZero(int32_t count) {
    const int32_t firstPart = capacity - head;
    std::memcpy(spare, buffer + head, sizeof(T) * static_cast<size_t>(firstPart));
    std::memcpy(spare + firstPart, buffer, sizeof(T) * static_cast<size_t>(count - firstPart));
    T* old = buffer;
    buffer = spare;
    spare = old;
    head = 0;
    tail = Slot(count);
  }
};
