// ASCII letter case, for the storage code and the readers above it (file and section names, header
// fields, file-name extensions): letters are folded in ASCII only, whatever the C library's locale
// says.
#pragma once

#include <cstdint>

inline char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool EqualsIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (AsciiLower(*a) != AsciiLower(*b)) return false;
    if (*a == 0) return true;
  }
}

// A hash of the name with its letters folded to lower case (FNV-1a): names equal without regard to
// case hash alike.
inline uint32_t FoldedNameHash(const char* name) {
  uint32_t hash = 2166136261u;
  for (; *name != 0; ++name) {
    hash ^= static_cast<uint8_t>(AsciiLower(*name));
    hash *= 16777619u;
  }
  return hash;
}
