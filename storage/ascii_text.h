// ASCII helpers shared by the storage code: names are compared without regard to letter case in
// ASCII only, whatever the C library's locale says.
#pragma once

inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool EqualsIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (AsciiLower(*a) != AsciiLower(*b)) return false;
    if (*a == 0) return true;
  }
}
