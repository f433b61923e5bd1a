#include "runtime/arrays.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "runtime/allocation.h"
#include "runtime/numeric.h"
#include "runtime/program.h"

void ArrayIndexError() {
  RecordError(kErrorArrayIndex);
  EndProgram();
}

namespace {

// What one dimensioning stores, worked out before anything changes.
struct Shape {
  bool emptied;  // first size below 1: the storage is renewed
  int32_t sizes[4];
  int32_t dimensions;
  int32_t capacity;
};

int64_t AtLeastOne(int32_t size) { return size >= 1 ? size : 1; }

// Storage in bytes stays within 32 bits and within the largest object size, which on a 32-bit
// machine is half of that: new[] of more throws rather than failing. The 16 bytes leave room for
// the count that new[] keeps before elements with a destructor.
constexpr uint64_t kStorageLimit = std::min<uint64_t>(UINT32_MAX, PTRDIFF_MAX - 16);

// Sizes, dimension count and capacity for (s0, s1, s2, s3); error 7 when the storage would not fit
// a 32-bit element count or kStorageLimit bytes.
Shape PlanShape(double s0, double s1, double s2, double s3, int32_t step, size_t elementBytes) {
  Shape p{};
  p.emptied = !(s0 >= 1.0);  // a NaN first size empties as well
  if (p.emptied) s0 = 0.0;
  p.sizes[0] = ToInt32(s0);
  p.sizes[1] = ToInt32(s1);
  p.sizes[2] = ToInt32(s2);
  p.sizes[3] = ToInt32(s3);
  // The element count is the product of the sizes as given, a later size below 1 counting as 1...
  const auto given = [](double s) { return s < 1.0 ? 1.0 : s; };
  const double givenCount = s0 * given(s1) * given(s2) * given(s3);
  // ...but never less than the stored sizes reach, which the index checks use: a NaN or infinite
  // size would otherwise leave the storage smaller than the array.
  const double reach =
      static_cast<double>(p.sizes[0]) * static_cast<double>(AtLeastOne(p.sizes[1])) *
      static_cast<double>(AtLeastOne(p.sizes[2])) * static_cast<double>(AtLeastOne(p.sizes[3]));
  const double count = givenCount > reach ? givenCount : reach;  // a NaN product gives way
  if (!(count < 2147483648.0)) OutOfStorage();
  const int64_t n = static_cast<int64_t>(count);
  const int64_t capacity = n / step * step + step;
  if (capacity > INT32_MAX || static_cast<uint64_t>(capacity) * elementBytes > kStorageLimit) {
    OutOfStorage();
  }
  p.capacity = static_cast<int32_t>(capacity);
  p.dimensions = s3 != 0.0 ? 4 : s2 != 0.0 ? 3 : s1 != 0.0 ? 2 : s0 != 0.0 ? 1 : 0;
  return p;
}

// Stores sizes, dimension count and strides. The stride of a dimension in use steps over a size-0
// dimension before it as over a size of 1, so that its elements stay apart and inside the storage
// (a plain product would be 0 and fold them all onto index 0). A negative size admits no index and
// counts as 1 too. Dimensions not in use keep the plain product; their index can only be 0.
template <typename Array>
void StoreShape(Array& a, const Shape& p) {
  a.size0 = p.sizes[0];
  a.size1 = p.sizes[1];
  a.size2 = p.sizes[2];
  a.size3 = p.sizes[3];
  a.dimensions = p.dimensions;
  int32_t strides[4];
  for (int k = 1; k <= 3; ++k) {
    const bool inUse = k < p.dimensions;
    int64_t stride = 1;
    for (int j = 0; j < k; ++j) {
      const int32_t s = p.sizes[j];
      stride *= s >= 1 ? s : (s < 0 || inUse) ? 1 : 0;
    }
    // Never beyond the element count, which PlanShape held inside 32 bits.
    strides[k] = static_cast<int32_t>(stride);
  }
  a.stride1 = strides[1];
  a.stride2 = strides[2];
  a.stride3 = strides[3];
}

// The limit of the kept box in one dimension: the smaller of the new and the current size,
// truncated; a NaN size keeps nothing.
int32_t KeptLimit(double newSize, int32_t currentSize) {
  const double current = currentSize;
  return ToInt32(newSize < current || newSize != newSize ? newSize : current);
}

}  // namespace

NumberArray::~NumberArray() { ReleaseStorage(); }

void NumberArray::ReleaseStorage() {
  if (data != nullptr && data != inlineStorage) delete[] data;
  data = nullptr;
  capacity = 0;
}

void NumberArray::Dimension(double s0, double s1, double s2, double s3) {
  const Shape p = PlanShape(s0, s1, s2, s3, 8, sizeof(double));
  if (p.emptied || p.capacity > capacity) {
    ReleaseStorage();
    data = p.capacity <= 16 ? inlineStorage
                            : new (std::nothrow) double[static_cast<size_t>(p.capacity)];
    if (data == nullptr) OutOfStorage();
    capacity = p.capacity;
  }
  std::fill(data, data + capacity, 0.0);
  StoreShape(*this, p);
}

double NumberArray::DimensionSize(double k) const {
  switch (ToInt32(k)) {
    case 0: return size0;
    case 1: return size1;
    case 2: return size2;
    case 3: return size3;
    default: return 0.0;
  }
}

void NumberArray::DimensionFromList(int32_t n, const double* values) {
  Dimension(n, 0.0, 0.0, 0.0);
  for (int32_t i = 0; i < n; ++i) *At(i) = values[i];
}

void NumberArray::Assign(const NumberArray& source) {
  if (&source == this) return;
  Dimension(source.size0, source.size1, source.size2, source.size3);
  // Every element in use lies in this leading block; its extent is what Dimension just reserved.
  const int64_t count = static_cast<int64_t>(source.size0) * AtLeastOne(source.size1) *
                        AtLeastOne(source.size2) * AtLeastOne(source.size3);
  if (count > 0) std::memcpy(data, source.data, static_cast<size_t>(count) * sizeof(double));
}

void NumberArray::ResizeKeep(double s0, double s1, double s2, double s3) {
  NumberArray fresh;
  fresh.Dimension(s0, s1, s2, s3);
  const int32_t limit0 = KeptLimit(s0, size0);
  // A limit of 0 keeps index 0 of that dimension (not in use on one side); a negative one nothing.
  const auto extent = [](int32_t limit) { return limit > 0 ? limit : limit == 0 ? 1 : 0; };
  const int32_t extent1 = extent(KeptLimit(s1, size1));
  const int32_t extent2 = extent(KeptLimit(s2, size2));
  const int32_t extent3 = extent(KeptLimit(s3, size3));
  if (dimensions > 0 && limit0 > 0) {
    for (int32_t i3 = 0; i3 < extent3; ++i3)
      for (int32_t i2 = 0; i2 < extent2; ++i2)
        for (int32_t i1 = 0; i1 < extent1; ++i1)
          for (int32_t i0 = 0; i0 < limit0; ++i0) *fresh.At(i0, i1, i2, i3) = *At(i0, i1, i2, i3);
  }
  if (data == inlineStorage || fresh.data == fresh.inlineStorage) {
    Assign(fresh);
    return;  // fresh releases its own storage
  }
  ReleaseStorage();
  data = fresh.data;
  stride1 = fresh.stride1;
  stride2 = fresh.stride2;
  stride3 = fresh.stride3;
  size0 = fresh.size0;
  size1 = fresh.size1;
  size2 = fresh.size2;
  size3 = fresh.size3;
  dimensions = fresh.dimensions;
  capacity = fresh.capacity;
  fresh.data = nullptr;
}

void StringArray::Dimension(double s0, double s1, double s2, double s3) {
  const Shape p = PlanShape(s0, s1, s2, s3, 64, sizeof(EngineString));
  if (p.emptied || p.capacity > capacity) {
    delete[] data;
    data = new (std::nothrow) EngineString[static_cast<size_t>(p.capacity)];
    capacity = data != nullptr ? p.capacity : 0;
    if (data == nullptr) OutOfStorage();
  } else {
    // Kept storage: the elements up to the new capacity are emptied the way assigning an empty
    // value does, which gives each a buffer; those behind it keep their texts out of reach.
    const EngineString empty;
    for (int32_t i = 0; i < p.capacity; ++i) data[i].Assign(empty);
  }
  StoreShape(*this, p);
}

void ByteArray::Dimension(double s0, double s1, double s2, double s3) {
  const Shape p = PlanShape(s0, s1, s2, s3, 64, 1);
  if (p.emptied || p.capacity > capacity) {
    delete[] data;
    data = new (std::nothrow) uint8_t[static_cast<size_t>(p.capacity)];
    capacity = data != nullptr ? p.capacity : 0;
    if (data == nullptr) OutOfStorage();
  }
  std::memset(data, 0, static_cast<size_t>(p.capacity));
  StoreShape(*this, p);
}
