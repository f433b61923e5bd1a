// The one PNG writer, shared by the engine's picture saves, the display's frame files and the media
// tool: the byte stream only; opening, replacing and closing the file stay with the caller.
//
// 8 bits per channel, no interlace, default filters. Rows are handed over one at a time through
// `row(context, y)`, y counting from the top; each holds width pixels of red, green, blue (and
// alpha), or blue, green, red (and alpha) when bgrOrder is set, and must stay valid until the next
// call.
#pragma once

#include <cstdint>
#include <cstdio>

struct PngStreamLayout {
  int32_t width = 0;
  int32_t height = 0;
  bool alpha = false;
  bool bgrOrder = false;
  int compressionLevel = -1;  // zlib's level 0..9; -1 keeps libpng's default
};

// false when libpng or the stream reports a failure; nothing is printed.
bool WritePngStream(std::FILE* file, const PngStreamLayout& layout,
                    const uint8_t* (*row)(void* context, int32_t y), void* context);
