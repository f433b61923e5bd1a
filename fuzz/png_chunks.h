// PNG chunk walking for the fuzz targets that read pictures: a mutated chunk almost never keeps a
// right CRC, and libpng refuses a damaged critical chunk before anything behind it is read, so
// targets that mean to reach what follows give their inputs right CRCs first.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

inline uint32_t LoadPngBe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

inline uint32_t PngChunkCrc(const uint8_t* type, uint32_t length) {
  return static_cast<uint32_t>(crc32(0, type, length + 4));
}

// Visits the chunks after the signature, in order, up to and with IEND; stops at a chunk that runs
// past the end. `visit(type, length)` gets the type's first byte (data follows at type + 4, the CRC
// at type + 4 + length). Returns whether IEND was reached.
template <typename Visit>
bool ForEachPngChunk(uint8_t* data, size_t size, Visit visit) {
  size_t at = 8;
  while (size >= 12 && at <= size - 12) {
    const uint32_t length = LoadPngBe32(data + at);
    if (length > size - at - 12) return false;
    uint8_t* type = data + at + 4;
    visit(type, length);
    if (std::memcmp(type, "IEND", 4) == 0) return true;
    at += 12 + static_cast<size_t>(length);
  }
  return false;
}

// Gives every whole chunk of a PNG its right CRC; other bytes stay as they are.
inline void FixPngCrcs(uint8_t* data, size_t size) {
  if (size < 8 || std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) != 0) return;
  ForEachPngChunk(data, size, [](uint8_t* type, uint32_t length) {
    const uint32_t crc = PngChunkCrc(type, length);
    uint8_t* out = type + 4 + length;
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  });
}
