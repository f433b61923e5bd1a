/*
 * Writes an 8-bit RGB or RGBA PNG to an open stream with libpng. Rows come from the caller's
 * callback, top to bottom, one call each. Any libpng error, including a short fwrite, longjmps
 * back to the setjmp in WritePngStream, which frees libpng's structures and returns false.
 * Warnings are dropped.
 */
#include "platform/png_writer.h"

#include <png.h>

#include <csetjmp>

namespace {

// libpng needs its error function not to return, so it jumps back to the setjmp point.
void ErrorExit(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void IgnoreWarning(png_structp, png_const_charp) {}

// A short write raises a libpng error, which makes WritePngStream return false.
void WriteBytes(png_structp png, png_bytep buffer, png_size_t length) {
  if (std::fwrite(buffer, 1, length, static_cast<std::FILE*>(png_get_io_ptr(png))) != length) {
    png_error(png, "write failed");
  }
}
// libpng's flush requests do nothing here; the stream keeps its own buffering.
void FlushNothing(png_structp) {}

}  // namespace

// Nothing with a destructor lives in this frame: libpng's errors return through longjmp.
bool WritePngStream(std::FILE* file, const PngStreamLayout& layout,
                    const uint8_t* (*row)(void* context, int32_t y), void* context) {
  if (layout.width <= 0 || layout.height <= 0) return false;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, ErrorExit, IgnoreWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // The setjmp call returns nonzero only when ErrorExit jumps back here.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, file, WriteBytes, FlushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(layout.width),
               static_cast<png_uint_32>(layout.height), 8,
               layout.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // A negative level, such as -1, keeps libpng's default.
  if (layout.compressionLevel >= 0) png_set_compression_level(png, layout.compressionLevel);
  png_write_info(png, info);
  // This swaps rows given in BGR or BGRA order into PNG's RGB order as they are written.
  if (layout.bgrOrder) png_set_bgr(png);
  // Each row must hold width × 3 bytes, or width × 4 with alpha.
  for (int32_t y = 0; y < layout.height; ++y) png_write_row(png, row(context, y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}
