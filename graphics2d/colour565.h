// Colours of the 2D side. The game language's colours are 0x00BBGGRR (red in the low byte); the
// screen, the surfaces and the blitter hold RGB565 (red in bits 11-15, green 5-10, blue 0-4). Going
// to 565 drops each channel's low bits; coming back leaves them 0.
#pragma once

#include <cstdint>

inline uint16_t ColourToRgb565(uint32_t c) {
  return static_cast<uint16_t>(((c >> 5) & 0x07E0u) | ((c >> 19) & 0x001Fu) | ((c << 8) & 0xF800u));
}

inline uint32_t Rgb565ToColour(uint16_t v) {
  return (static_cast<uint32_t>(v >> 11) << 3) | ((static_cast<uint32_t>(v >> 5) & 0x3Fu) << 10) |
         ((static_cast<uint32_t>(v) & 0x1Fu) << 19);
}

// One RGBA pixel's colour, as the surfaces store it.
inline uint16_t RgbToRgb565(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint16_t>(((g >> 2) << 5) | (b >> 3) | ((r >> 3) << 11));
}

// The colour a key 0x00BBGGRR has after a trip through the screen: what a saved picture finds
// where a keyed pixel was.
inline uint32_t KeyAsStored(uint32_t key) { return Rgb565ToColour(ColourToRgb565(key)); }

// The default transparent colour (red 255, green 0, blue 128) and its 565 form.
constexpr uint32_t kDefaultKeyColour = 0x8000FF;
constexpr uint16_t kDefaultKey565 = 0xF810;
