// Little-endian fields of the engine's files, packets and device reads, a byte at a time: any
// address will do (no alignment is assumed) and the host's own byte order never shows.
//
// A double comes in two word orders, each 32-bit word little-endian:
// - low-order word first: plain IEEE-754 little-endian (the mesh files);
// - high-order word first: a double as the console holds it in memory (the file channels).
#pragma once

#include <bit>
#include <cstdint>

inline uint16_t LoadLe16(const uint8_t* p) {
  return static_cast<uint16_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8);
}

inline uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void StoreLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline double LoadDoubleLowWordFirst(const uint8_t* p) {
  return std::bit_cast<double>(static_cast<uint64_t>(LoadLe32(p + 4)) << 32 | LoadLe32(p));
}

inline void StoreDoubleLowWordFirst(uint8_t* p, double v) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  StoreLe32(p, static_cast<uint32_t>(bits));
  StoreLe32(p + 4, static_cast<uint32_t>(bits >> 32));
}

inline double LoadDoubleHighWordFirst(const uint8_t* p) {
  return std::bit_cast<double>(static_cast<uint64_t>(LoadLe32(p)) << 32 | LoadLe32(p + 4));
}

inline void StoreDoubleHighWordFirst(uint8_t* p, double v) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  StoreLe32(p, static_cast<uint32_t>(bits >> 32));
  StoreLe32(p + 4, static_cast<uint32_t>(bits));
}
