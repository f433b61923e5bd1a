// Which interpolated slots a variant carries, shared by the triangle drawers and the spans.
// Slot numbers follow TriangleGradients: 0 = 1/w, 1 = z, 2 + i = varying i. Internal.
#pragma once

#include <array>
#include <cstdint>

namespace swr::detail {

template <class V, bool Perspective>
struct SlotList {
  // Plain and Depth never divide by w: they carry no varying to correct.
  static constexpr bool kInvW = Perspective && V::varyingCount > 0;
  static constexpr int kCount = (kInvW ? 1 : 0) + (V::depth ? 1 : 0) + V::varyingCount;
  static constexpr std::array<int, kCount> kIndex = [] {
    std::array<int, kCount> slots{};
    int n = 0;
    if (kInvW) slots[n++] = 0;
    if (V::depth) slots[n++] = 1;
    for (int i = 0; i < V::varyingCount; ++i) slots[n++] = 2 + i;
    return slots;
  }();
};

inline int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t WrapSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t WrapMul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

}  // namespace swr::detail
