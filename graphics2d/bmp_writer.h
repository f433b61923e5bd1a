// The one 24-bit BMP writer, shared by the engine's picture saves and the media tool: the byte
// stream only; opening, replacing and closing the file stay with the caller.
//
// Layout, little-endian: the 14-byte file header ("BM", file size, two reserved zeros, pixel offset
// 54), the 40-byte info header (size 40, width, height, planes 1, bits 24, compression 0, image
// size, horizontal and vertical resolution, no colour counts), then the rows bottom first, each
// width triples blue, green, red padded with zeros to Bmp24Stride bytes.
#pragma once

#include <cstdint>
#include <cstdio>

struct Bmp24Layout {
  int32_t width = 0;
  int32_t height = 0;
  uint32_t pixelsPerMetre = 10000;  // both resolutions
  bool recordImageSize = false;     // stride x height in the info header, else 0
};

inline uint32_t Bmp24Stride(int32_t width) {
  return (3u * static_cast<uint32_t>(width) + 3u) & ~3u;
}

// row(context, y) gives picture row y, counted from the top, and must stay valid until the next
// call. false for a negative size or when the stream reports a failure.
bool WriteBmp24Stream(std::FILE* file, const Bmp24Layout& layout,
                      const uint8_t* (*row)(void* context, int32_t y), void* context);
