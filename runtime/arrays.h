// The language's arrays: NumberArray (doubles), StringArray (EngineString) and ByteArray (bytes).
//
// Layout, shared by all three: up to four dimensions stored column-major (index 0 varies fastest);
// element (i0, i1, i2, i3) lies at data + i0 + i1*stride1 + i2*stride2 + i3*stride3. A size of 0
// marks a dimension not in use, whose only index is 0; a negative size admits no index at all.
// `dimensions` is the position of the last non-zero size of the last dimensioning. `capacity` is the
// number of elements held: for n elements (n / 8) * 8 + 8 doubles, or (n / 64) * 64 + 64 strings
// or bytes, so it always exceeds n. A NumberArray keeps up to 16 doubles in `inlineStorage`, its
// own record, and allocates nothing for them. Storage grows, is kept and cleared by later
// dimensionings that fit, and is renewed only when emptied (first size below 1).
//
// A record starts zeroed without storage; every access before the first dimensioning is an index
// error. An index outside the array is runtime error 9, storage that cannot be had (a count beyond
// 32-bit storage, or no memory) runtime error 7; both end the program.
//
// The fields are public: translated game code and the commands read sizes directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/engine_string.h"

// Runtime error 9: records the code and ends the program. Kept out of line so that the element
// accessors stay small. Storage that cannot be had (error 7) goes through OutOfStorage.
[[noreturn, gnu::cold, gnu::noinline]] void ArrayIndexError();

// The offset of element (i0, i1, i2, i3) of any of the three arrays; error 9 when it lies outside.
template <typename Array>
inline ptrdiff_t ArrayElementOffset(const Array& a, int32_t i0, int32_t i1, int32_t i2,
                                    int32_t i3) {
  // Index 0 only for a dimension not in use; a negative size fails every index.
  const int32_t bound1 = a.size1 != 0 ? a.size1 : 1;
  const int32_t bound2 = a.size2 != 0 ? a.size2 : 1;
  const int32_t bound3 = a.size3 != 0 ? a.size3 : 1;
  if ((i0 | i1 | i2 | i3) < 0 || a.data == nullptr || i0 >= a.size0 || i1 >= bound1 ||
      i2 >= bound2 || i3 >= bound3) [[unlikely]] {
    ArrayIndexError();
  }
  return static_cast<ptrdiff_t>(i0) + static_cast<ptrdiff_t>(i1) * a.stride1 +
         static_cast<ptrdiff_t>(i2) * a.stride2 + static_cast<ptrdiff_t>(i3) * a.stride3;
}

// The fields of all three arrays: the elements and the shape, as the layout above describes.
template <typename T>
struct ArrayFields {
  T* data = nullptr;
  int32_t stride1 = 0;
  int32_t stride2 = 0;
  int32_t stride3 = 0;
  int32_t size0 = 0;
  int32_t size1 = 0;
  int32_t size2 = 0;
  int32_t size3 = 0;
  int32_t dimensions = 0;
  int32_t capacity = 0;
};

struct NumberArray : ArrayFields<double> {
  double inlineStorage[16] = {};

  NumberArray() = default;
  // `data` may point into the record itself: copies go through Assign.
  NumberArray(const NumberArray&) = delete;
  NumberArray& operator=(const NumberArray&) = delete;
  ~NumberArray();

  // Dimensions afresh; every element reads 0 afterwards.
  void Dimension(double s0, double s1 = 0.0, double s2 = 0.0, double s3 = 0.0);
  // The address of an element, for reading or writing; error 9 outside the array.
  double* At(int32_t i0, int32_t i1 = 0, int32_t i2 = 0, int32_t i3 = 0) {
    return data + ArrayElementOffset(*this, i0, i1, i2, i3);
  }
  double DimensionSize(double k) const;
  // One dimension of n elements holding values[0..n-1]; empty when n is below 1.
  void DimensionFromList(int32_t n, const double* values);
  // Takes the source's sizes and elements.
  void Assign(const NumberArray& source);
  // Re-dimensions, keeping the elements whose indices lie inside both the old and the new sizes.
  void ResizeKeep(double s0, double s1 = 0.0, double s2 = 0.0, double s3 = 0.0);

 private:
  void ReleaseStorage();
};

// The record StringArray and ByteArray share: elements on the heap only, released with the record.
template <typename T>
struct HeapArray : ArrayFields<T> {
  HeapArray() = default;
  HeapArray(const HeapArray&) = delete;
  HeapArray& operator=(const HeapArray&) = delete;
  ~HeapArray() { delete[] this->data; }

  // The element, by the bound rules of NumberArray::At; error 9 outside the array.
  T& At(int32_t i0, int32_t i1 = 0, int32_t i2 = 0, int32_t i3 = 0) {
    return this->data[ArrayElementOffset(*this, i0, i1, i2, i3)];
  }
};

struct StringArray : HeapArray<EngineString> {
  // Dimensions afresh; every element reads "" afterwards.
  void Dimension(double s0, double s1 = 0.0, double s2 = 0.0, double s3 = 0.0);
};

struct ByteArray : HeapArray<uint8_t> {
  // Dimensions afresh; every element reads 0 afterwards.
  void Dimension(double s0, double s1 = 0.0, double s2 = 0.0, double s3 = 0.0);
};
