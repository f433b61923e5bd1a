/*
 * Streams a 24-bit BMP: the 54-byte header, then each picture row fetched from the callback,
 * bottom row first, padded to the stride. The first short write returns false, leaving whatever
 * was already written in the file.
 */
#include "graphics2d/bmp_writer.h"

#include "runtime/byte_order.h"

bool WriteBmp24Stream(std::FILE* file, const Bmp24Layout& layout,
                      const uint8_t* (*row)(void* context, int32_t y), void* context) {
  if (layout.width < 0 || layout.height < 0) return false;
  // Example: width 5 takes 15 bytes, rounded up to a stride of 16.
  const uint32_t stride = Bmp24Stride(layout.width);
  const uint32_t pixelBytes = stride * static_cast<uint32_t>(layout.height);
  // The fields not stored below (the reserved words, compression and colour counts) stay zero from
  // this initialiser.
  uint8_t header[54] = {'B', 'M'};
  StoreLe32(header + 2, 54u + pixelBytes);
  StoreLe32(header + 10, 54);
  StoreLe32(header + 14, 40);
  StoreLe32(header + 18, static_cast<uint32_t>(layout.width));
  StoreLe32(header + 22, static_cast<uint32_t>(layout.height));
  StoreLe16(header + 26, 1);
  StoreLe16(header + 28, 24);
  if (layout.recordImageSize) StoreLe32(header + 34, pixelBytes);
  StoreLe32(header + 38, layout.pixelsPerMetre);
  StoreLe32(header + 42, layout.pixelsPerMetre);
  if (std::fwrite(header, 1, sizeof header, file) != sizeof header) return false;
  const size_t bytes = 3u * static_cast<size_t>(layout.width);
  static const uint8_t kPadding[3] = {};
  const size_t padding = stride - bytes;
  for (int32_t r = 0; r < layout.height; ++r) {
    if (bytes > 0 && std::fwrite(row(context, layout.height - 1 - r), 1, bytes, file) != bytes)
      return false;
    if (padding > 0 && std::fwrite(kPadding, 1, padding, file) != padding) return false;
  }
  return true;
}
