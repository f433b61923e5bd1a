// Engine allocation: one way to get storage from operator new and one way to fail.
//
// Every engine object and buffer that the program cannot go on without comes through these
// helpers. Storage that cannot be had is runtime error 7: OutOfStorage records it and ends the
// program through the end-of-program sequence, the same as an array or growable array that cannot
// grow. Code that has a documented answer of its own for missing storage (a message and an empty
// picture, a failed save) asks new (std::nothrow) itself and keeps that answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

// Records runtime error 7 and ends the program.
[[noreturn, gnu::cold, gnu::noinline]] void OutOfStorage();

// One object, built from args.
template <typename T, typename... Args>
T* NewObject(Args&&... args) {
  T* p = new (std::nothrow) T(std::forward<Args>(args)...);
  if (p == nullptr) OutOfStorage();
  return p;
}

// Whether new T[n] can be asked at all. Past half the address space (less the count new[] may keep
// before the elements) the compiler's new[] throws std::bad_array_new_length, nothrow or not, and
// on a 32-bit system 100,000,000 elements of 48 bytes are past it: such counts are refused first.
template <typename T>
constexpr bool ArrayCountFits(size_t n) {
  constexpr size_t kArrayCookieRoom = 2 * alignof(std::max_align_t);
  return n <= (static_cast<size_t>(PTRDIFF_MAX) - kArrayCookieRoom) / sizeof(T);
}

// n elements default-initialised (as new T[n]: bytes and numbers are left as they come).
template <typename T>
T* NewArray(size_t n) {
  if (!ArrayCountFits<T>(n)) OutOfStorage();
  T* p = new (std::nothrow) T[n];
  if (p == nullptr) OutOfStorage();
  return p;
}

// n elements value-initialised (as new T[n](): bytes, numbers and pointers are zero).
template <typename T>
T* NewZeroedArray(size_t n) {
  if (!ArrayCountFits<T>(n)) OutOfStorage();
  T* p = new (std::nothrow) T[n]();
  if (p == nullptr) OutOfStorage();
  return p;
}
