// The RGB565 arithmetic of the screen's two weighted stores, written once: the blend and additive
// pixel routines, the blended blits of the surfaces and the blended fills all compute with it.
//
// Channels are red 0xF800, green 0x07E0 and blue 0x001F, each on its own:
// - blend with weight t: ((s AND mask) x t >> 8) + ((d AND mask) x (256 - t) >> 8), AND mask;
// - additive with weight a: sum = (d AND mask) + ((s AND mask) x a >> 8); the mask itself when the
//   sum exceeds it, else sum AND mask (each channel saturates).
// s is the colour drawn, d the pixel already there. The pixel forms take any 32-bit weight, as the
// pixel routines always have. The row forms take the weights a blend mode can hold (1..255) and
// give the same bits as the pixel form at every pixel, computed in 16-bit products so that the
// compiler can work on many pixels at once. A keyed row leaves the pixels under source pixels equal
// to the key as they are.
#pragma once

#include <cstddef>
#include <cstdint>

inline uint32_t BlendRgb565Channel(uint32_t s, uint32_t d, uint32_t t, uint32_t mask) {
  return ((((s & mask) * t) >> 8) + (((d & mask) * (256 - t)) >> 8)) & mask;
}

inline uint16_t BlendRgb565(uint32_t s, uint32_t d, uint32_t t) {
  return static_cast<uint16_t>(BlendRgb565Channel(s, d, t, 0xF800u) |
                               BlendRgb565Channel(s, d, t, 0x07E0u) |
                               BlendRgb565Channel(s, d, t, 0x001Fu));
}

inline uint32_t AddRgb565Channel(uint32_t s, uint32_t d, uint32_t a, uint32_t mask) {
  const uint32_t sum = (d & mask) + (((s & mask) * a) >> 8);
  return sum > mask ? mask : sum & mask;
}

inline uint16_t AddRgb565(uint32_t s, uint32_t d, uint32_t a) {
  return static_cast<uint16_t>(AddRgb565Channel(s, d, a, 0xF800u) |
                               AddRgb565Channel(s, d, a, 0x07E0u) |
                               AddRgb565Channel(s, d, a, 0x001Fu));
}

// The largest weight the row forms take (the smallest is 1).
constexpr uint32_t kMaxRowWeight = 255;

void BlendRgb565Row(uint16_t* dst, const uint16_t* src, size_t n, uint32_t t);
void BlendRgb565RowKeyed(uint16_t* dst, const uint16_t* src, size_t n, uint32_t t, uint16_t key);
void BlendRgb565Fill(uint16_t* dst, uint16_t colour, size_t n, uint32_t t);
void AddRgb565Row(uint16_t* dst, const uint16_t* src, size_t n, uint32_t a);
void AddRgb565RowKeyed(uint16_t* dst, const uint16_t* src, size_t n, uint32_t a, uint16_t key);
void AddRgb565Fill(uint16_t* dst, uint16_t colour, size_t n, uint32_t a);
