// ASCII letter case, for the storage code and the readers above it (file and section names, header
// fields, file-name extensions): letters are folded in ASCII only, whatever the C library's locale
// says.
#pragma once

inline char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool EqualsIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (AsciiLower(*a) != AsciiLower(*b)) return false;
    if (*a == 0) return true;
  }
}
