#include "console/rgb565_blend.h"

namespace {

// The pixel formulas rearranged into products that stay below 65536 for weights up to 255, every
// step a 16-bit operation. Red: (s AND 0xF800) x t >> 8 is exactly (s >> 11) x t x 8, so the red
// sum is 8 x ((s >> 11) x t + (d >> 11) x u). Green: (s AND 0x07E0) x t >> 8 is ((s >> 5) AND 63)
// x t >> 3. Blue keeps its form.
inline uint16_t Mul(uint32_t a, uint32_t b) { return static_cast<uint16_t>(a * b); }

inline uint16_t Min(uint16_t a, uint16_t b) {
  return static_cast<uint16_t>(a - (a > b ? a - b : 0));
}

inline uint16_t Blend(uint16_t s, uint16_t d, uint16_t t, uint16_t u) {
  const uint16_t red =
      static_cast<uint16_t>(static_cast<uint16_t>(Mul(s >> 11, t) + Mul(d >> 11, u)) << 3);
  const uint16_t green =
      static_cast<uint16_t>((Mul((s >> 5) & 63, t) >> 3) + (Mul((d >> 5) & 63, u) >> 3));
  const uint16_t blue = static_cast<uint16_t>((Mul(s & 31, t) >> 8) + (Mul(d & 31, u) >> 8));
  return static_cast<uint16_t>((red & 0xF800) | (green & 0x07E0) | (blue & 0x001F));
}

// Red: the sum is 8 x Y with Y = (d >> 11) x 256 + (s >> 11) x a, and exceeds 0xF800 exactly when
// Y exceeds 31 x 256.
inline uint16_t Add(uint16_t s, uint16_t d, uint16_t a) {
  const uint16_t y = static_cast<uint16_t>(((d >> 11) << 8) + Mul(s >> 11, a));
  const uint16_t red = static_cast<uint16_t>(Min(y, 31 << 8) << 3);
  const uint16_t green =
      Min(static_cast<uint16_t>((d & 0x07E0) + (Mul((s >> 5) & 63, a) >> 3)), 0x07E0);
  const uint16_t blue = Min(static_cast<uint16_t>((d & 0x001F) + (Mul(s & 31, a) >> 8)), 0x001F);
  return static_cast<uint16_t>((red & 0xF800) | (green & 0x07E0) | blue);
}

}  // namespace

void BlendRgb565Row(uint16_t* dst, const uint16_t* src, size_t n, uint32_t t) {
  const uint16_t w = static_cast<uint16_t>(t), u = static_cast<uint16_t>(256 - t);
  for (size_t i = 0; i < n; ++i) dst[i] = Blend(src[i], dst[i], w, u);
}

void BlendRgb565RowKeyed(uint16_t* dst, const uint16_t* src, size_t n, uint32_t t, uint16_t key) {
  const uint16_t w = static_cast<uint16_t>(t), u = static_cast<uint16_t>(256 - t);
  for (size_t i = 0; i < n; ++i) {
    const uint16_t s = src[i], d = dst[i];
    dst[i] = s == key ? d : Blend(s, d, w, u);
  }
}

void BlendRgb565Fill(uint16_t* dst, uint16_t colour, size_t n, uint32_t t) {
  const uint16_t w = static_cast<uint16_t>(t), u = static_cast<uint16_t>(256 - t);
  for (size_t i = 0; i < n; ++i) dst[i] = Blend(colour, dst[i], w, u);
}

void AddRgb565Row(uint16_t* dst, const uint16_t* src, size_t n, uint32_t a) {
  const uint16_t w = static_cast<uint16_t>(a);
  for (size_t i = 0; i < n; ++i) dst[i] = Add(src[i], dst[i], w);
}

void AddRgb565RowKeyed(uint16_t* dst, const uint16_t* src, size_t n, uint32_t a, uint16_t key) {
  const uint16_t w = static_cast<uint16_t>(a);
  for (size_t i = 0; i < n; ++i) {
    const uint16_t s = src[i], d = dst[i];
    dst[i] = s == key ? d : Add(s, d, w);
  }
}

void AddRgb565Fill(uint16_t* dst, uint16_t colour, size_t n, uint32_t a) {
  const uint16_t w = static_cast<uint16_t>(a);
  for (size_t i = 0; i < n; ++i) dst[i] = Add(colour, dst[i], w);
}
