/*
 * Fills the line's buffer chunk by chunk straight from the FILE, and keeps the handle's position
 * in step with every read and seek.
 */
#include "storage/line_reader.h"

#include <cstring>

bool ReadEngineLine(FileHandle& file, EngineString& line) {
  // Room for a whole line and its terminator.
  char* buffer = line.WritableBuffer(kMaxLineBytes);
  // Zeroing the buffer leaves a terminator after whatever the reads put in it, so RecountLength
  // sees only those bytes.
  std::memset(buffer, 0, kMaxLineBytes + 1);
  uint32_t total = 0;
  for (;;) {
    const uint32_t want = kMaxLineBytes - total < 64 ? kMaxLineBytes - total : 64;
    const size_t got = std::fread(buffer + total, 1, want, file.file);
    file.position += static_cast<uint32_t>(got);
    if (total == 0 && got == 0) {
      line.RecountLength();
      return false;
    }
    // Only the new chunk is searched, because earlier chunks held no LF. For example, with the
    // chunk "ab\r\ncd", beyond is 2 and is sought back, and the line is "ab".
    if (const char* lf = static_cast<const char*>(std::memchr(buffer + total, '\n', got))) {
      const uint32_t beyond = static_cast<uint32_t>(buffer + total + got - (lf + 1));
      if (beyond > 0) {
        std::fseek(file.file, -static_cast<long>(beyond), SEEK_CUR);
        file.position -= beyond;
      }
      uint32_t length = static_cast<uint32_t>(lf - buffer);
      if (length > 0 && buffer[length - 1] == '\r') --length;
      buffer[length] = 0;
      break;
    }
    total += static_cast<uint32_t>(got);
    if (got < want || total >= kMaxLineBytes) {
      buffer[total] = 0;
      break;
    }
  }
  line.RecountLength();
  return true;
}
