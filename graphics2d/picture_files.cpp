#include "graphics2d/picture_files.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include "graphics2d/bmp_writer.h"
#include "platform/png_writer.h"
#include "runtime/byte_order.h"
#include "storage/ascii_text.h"
#include "storage/file_handle.h"

void RgbaImage::Free() {
  delete[] data;
  data = nullptr;
  width = 0;
  height = 0;
  capacity = 0;
}

bool RgbaImage::SetUp(int32_t w, int32_t h) {
  if (w < 0 || h < 0 || w > kMaxPictureSide || h > kMaxPictureSide) {
    Free();
    return false;
  }
  const int32_t bytes = w * h * 4;  // at most 4096 * 4096 * 4, within 32 bits
  if (data == nullptr || capacity < bytes) {
    delete[] data;
    data = new (std::nothrow) uint8_t[bytes > 0 ? bytes : 1];
    if (data == nullptr) {
      Free();
      return false;
    }
    capacity = bytes;
  }
  width = w;
  height = h;
  std::memset(data, 0, static_cast<size_t>(bytes));
  return true;
}

namespace {

inline bool MatchesKey(uint8_t r, uint8_t g, uint8_t b, int32_t key) {
  return key != kNoKey && static_cast<int64_t>(r) + g * 256 + b * 65536 == key;
}

inline void StorePixel(uint8_t* p, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  p[0] = r;
  p[1] = g;
  p[2] = b;
  p[3] = a;
}

// ---- BMP ---------------------------------------------------------------------------------------

bool ReadExactly(std::FILE* f, uint8_t* buffer, size_t n) {
  return std::fread(buffer, 1, n, f) == n;
}

bool Fits(const PictureFit* fit, int64_t width, int64_t height) {
  return fit == nullptr || fit->fits == nullptr ||
         fit->fits(fit->context, static_cast<int32_t>(width), static_cast<int32_t>(height));
}

// Decodes the BMP into the sink: its rows in the file's order, whole.
bool DecodeBmp(std::FILE* f, int32_t key, const PictureSink& sink) {
  if (std::fseek(f, 0, SEEK_END) != 0) return false;
  const long fileLength = std::ftell(f);
  if (fileLength < 0 || std::fseek(f, 0, SEEK_SET) != 0) return false;

  uint8_t header[18];
  if (!ReadExactly(f, header, sizeof header)) return false;
  if (header[0] != 'B' || header[1] != 'M') return false;
  const uint32_t pixelOffset = LoadLe32(header + 10);
  const uint32_t infoSize = LoadLe32(header + 14);

  int64_t width = 0;
  int64_t height = 0;
  uint32_t bits = 0;
  uint32_t compression = 0;
  int64_t position = 0;   // bytes of the file consumed so far
  int64_t entrySize = 0;  // palette entry size
  if (infoSize == 12) {
    uint8_t info[8];
    if (!ReadExactly(f, info, sizeof info)) return false;
    width = LoadLe16(info);
    height = LoadLe16(info + 2);
    bits = LoadLe16(info + 6);
    position = 26;
    entrySize = 3;
  } else if (infoSize == 40) {
    uint8_t info[36];
    if (!ReadExactly(f, info, sizeof info)) return false;
    width = static_cast<int32_t>(LoadLe32(info));
    height = static_cast<int32_t>(LoadLe32(info + 4));
    bits = LoadLe16(info + 10);
    compression = LoadLe32(info + 12);
    position = 54;
    entrySize = 4;
  } else {
    return false;
  }
  if (bits != 8 && bits != 24 && bits != 32) return false;
  if (compression == 3 && bits == 32) {
    // Bit fields: only the layout that equals the plain 32-bit form is read.
    uint8_t masks[12];
    if (!ReadExactly(f, masks, sizeof masks)) return false;
    if (LoadLe32(masks) != 0x00FF0000u || LoadLe32(masks + 4) != 0x0000FF00u ||
        LoadLe32(masks + 8) != 0x000000FFu) {
      return false;
    }
    position += 12;
  } else if (compression != 0) {
    return false;  // run-length and other packed forms are not decoded
  }
  const bool topDown = height < 0;
  if (topDown) height = -height;
  if (width <= 0 || height == 0 || width > kMaxPictureSide || height > kMaxPictureSide)
    return false;

  // The palette fills the room between the headers and the pixels, at most 256 entries; an index
  // beyond it reads black.
  uint8_t palette[256][3] = {};
  if (bits == 8 && pixelOffset > position) {
    int64_t entries = (static_cast<int64_t>(pixelOffset) - position) / entrySize;
    if (entries > 256) entries = 256;
    for (int64_t i = 0; i < entries; ++i) {
      uint8_t entry[4];
      if (!ReadExactly(f, entry, static_cast<size_t>(entrySize))) return false;
      palette[i][0] = entry[2];
      palette[i][1] = entry[1];
      palette[i][2] = entry[0];
    }
    position += entries * entrySize;
  }
  if (pixelOffset > position) {
    if (std::fseek(f, static_cast<long>(pixelOffset), SEEK_SET) != 0) return false;
    position = pixelOffset;
  }

  const int64_t bytesPerPixel = bits / 8;
  const int64_t stride = (bytesPerPixel * width + 3) & ~int64_t{3};
  if (fileLength - position < stride * height) return false;  // truncated: no pixel invented
  if (!sink.start(sink.context, static_cast<int32_t>(width), static_cast<int32_t>(height)))
    return false;

  // The file's row, then the same row as pixels.
  uint8_t* row = new (std::nothrow) uint8_t[static_cast<size_t>(stride + width * 4)];
  if (row == nullptr) return false;
  uint8_t* const pixels = row + stride;
  bool ok = true;
  for (int64_t fileRow = 0; fileRow < height && ok; ++fileRow) {
    if (!ReadExactly(f, row, static_cast<size_t>(stride))) {
      ok = false;
      break;
    }
    const int64_t imageRow = topDown ? fileRow : height - 1 - fileRow;
    uint8_t* out = pixels;
    for (int64_t x = 0; x < width; ++x, out += 4) {
      uint8_t r, g, b;
      if (bits == 8) {
        const uint8_t* entry = palette[row[x]];
        r = entry[0];
        g = entry[1];
        b = entry[2];
      } else {
        const uint8_t* p = row + x * bytesPerPixel;
        b = p[0];
        g = p[1];
        r = p[2];
      }
      if (MatchesKey(r, g, b, key)) {
        StorePixel(out, 0, 0, 0, 0);
      } else {
        StorePixel(out, r, g, b, 255);
      }
    }
    sink.pixels(sink.context, static_cast<int32_t>(imageRow), 0, 1, pixels,
                static_cast<int32_t>(width));
  }
  delete[] row;
  return ok;
}

// A sink that fills an RgbaImage, once `fit` agrees to the picture's size (noted when it does not).
struct ImageFill {
  RgbaImage* image;
  const PictureFit* fit;
  bool refused = false;

  PictureSink Sink() {
    PictureSink sink;
    sink.start = [](void* context, int32_t width, int32_t height) {
      auto& fill = *static_cast<ImageFill*>(context);
      fill.refused = !Fits(fill.fit, width, height);
      return !fill.refused && fill.image->SetUp(width, height);
    };
    sink.pixels = [](void* context, int32_t y, int32_t x, int32_t step, const uint8_t* rgba,
                     int32_t count) {
      const RgbaImage& image = *static_cast<ImageFill*>(context)->image;
      uint8_t* out = image.data + (static_cast<size_t>(y) * image.width + x) * 4;
      for (int32_t k = 0; k < count; ++k, out += static_cast<size_t>(step) * 4, rgba += 4)
        std::memcpy(out, rgba, 4);
    };
    sink.context = this;
    return sink;
  }
};

// ---- PNG read ----------------------------------------------------------------------------------

// Bytes of image data libpng takes from the file at a time (its default is 8 kB). Once the last
// row is out, libpng inflates what is left of the piece at hand before it asks for more: the piece
// bounds that work (a kB of compressed zeros inflates to a MB).
constexpr size_t kPngImageDataPiece = 1024;

// The one read in progress. libpng's error exits jump back into the function that set the return
// point, so everything it must clean up lives here rather than in that function's locals.
struct PngReadState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::FILE* file = nullptr;
  int64_t bytesRead = 0;
  bool interlaced = false;
  bool readingRows = false;    // inside the reading of the image data
  int64_t bytesAfterRows = 0;  // what that reading took from the file after the last row
  int32_t width = 0;
  int32_t height = 0;
  int32_t rowBytes = 0;
  int32_t channels = 0;
};
PngReadState pngRead;

// Errors end the read through the return point, quietly: the reader's caller reports.
void PngErrorExit(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Whether libpng's warning says only that the compressed stream holds more than the picture: data
// the rows do not use, inflated up to the stream's end, whose checksum libpng has then checked.
bool NotesExtraImageData(png_const_charp message) {
  return std::strstr(message, "Extra compressed data") != nullptr ||
         std::strstr(message, "Too much image data") != nullptr;
}

// Warnings change nothing and are not shown (an unknown chunk, a damaged ancillary chunk that
// libpng drops), but for two kinds. A chunk that announces more than the chunk limit earns only a
// warning, after which libpng would allocate and clear all of it: the one warning raised while a
// chunk header is read ends the read. And what libpng finds wrong with the end of the compressed
// stream once the last row is out (a checksum that does not match, a broken last block) it reports
// as a warning: the picture read from damaged data is refused.
void PngReadWarning(png_structp png, png_const_charp message) {
  if ((png_get_io_state(png) & PNG_IO_MASK_LOC) == PNG_IO_CHUNK_HDR)
    png_error(png, "chunk too large");
  const auto* state = static_cast<const PngReadState*>(png_get_io_ptr(png));
  if (state != nullptr && state->readingRows && !NotesExtraImageData(message))
    png_error(png, message);
}

// Whether libpng has delivered the last row: it counts rows up to the picture's height, or passes
// up to 7 for an interlaced picture.
bool AllRowsDelivered(png_structp png, const PngReadState& state) {
  if (state.interlaced) return png_get_current_pass_number(png) >= 7;
  return png_get_current_row_number(png) >= static_cast<png_uint_32>(state.height);
}

void PngReadCallback(png_structp png, png_bytep buffer, png_size_t length) {
  auto* state = static_cast<PngReadState*>(png_get_io_ptr(png));
  if (length == 0 || state == nullptr || state->file == nullptr) return;
  // Once the last row is out, libpng reads on to the end of the compressed stream and checks it.
  // That end lies within a few bytes; a stream that runs on past the picture is refused before
  // libpng has inflated more than a few MB of it (a few kB can hold gigabytes of zeros).
  if (state->readingRows && AllRowsDelivered(png, *state)) {
    state->bytesAfterRows += static_cast<int64_t>(length);
    if (state->bytesAfterRows > kMaxPngBytesAfterRows) png_error(png, "image data runs on");
  }
  // A short read would hand libpng stale bytes: it is an error.
  if (std::fread(buffer, 1, length, state->file) != length)
    png_error(png, "unexpected end of file");
  state->bytesRead += static_cast<int64_t>(length);
}

// Destroys the read context; the file stays open.
void DestroyPngContext() {
  if (pngRead.png != nullptr) {
    png_destroy_read_struct(&pngRead.png, pngRead.info != nullptr ? &pngRead.info : nullptr,
                            nullptr);
  }
  pngRead.png = nullptr;
  pngRead.info = nullptr;
}

// Sets up a read context over the open file from its start and reads the header: true when the
// rows can be decoded (the sizes and channels stored), else false with the messages below. With
// `deinterlace`, an interlaced picture's rows come whole (all seven passes put together in the
// caller's rows); without it, each pass's rows come as the file holds them.
bool PngBegin(const char* name, bool deinterlace) {
  DestroyPngContext();
  pngRead.readingRows = false;
  pngRead.bytesAfterRows = 0;
  if (std::fseek(pngRead.file, 0, SEEK_SET) != 0) return false;
  pngRead.png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrorExit, PngReadWarning);
  if (pngRead.png != nullptr) pngRead.info = png_create_info_struct(pngRead.png);
  if (pngRead.png == nullptr || pngRead.info == nullptr) return false;
  png_set_read_fn(pngRead.png, &pngRead, PngReadCallback);
  png_set_compression_buffer_size(pngRead.png, kPngImageDataPiece);
  // A few bytes of zeros can claim gigapixels: bound the picture before anything is allocated.
  png_set_user_limits(pngRead.png, kMaxPictureSide, kMaxPictureSide);
  // Likewise a chunk header can claim gigabytes of text or other data the picture does not need.
  png_set_chunk_malloc_max(pngRead.png, kMaxPngChunkBytes);
  // The engine reads no text, so libpng skips it: it would otherwise inflate every compressed text
  // chunk (a few kB in the file, megabytes inflated) and keep them all until the read ends.
  static const png_byte kTextChunks[] = {'t', 'E', 'X', 't', 0,   'z', 'T', 'X',
                                         't', 0,   'i', 'T', 'X', 't', 0};
  png_set_keep_unknown_chunks(pngRead.png, PNG_HANDLE_CHUNK_NEVER, kTextChunks, 3);
  if (setjmp(png_jmpbuf(pngRead.png))) return false;
  png_read_info(pngRead.png, pngRead.info);
  const int colorType = png_get_color_type(pngRead.png, pngRead.info);
  const int depth = png_get_bit_depth(pngRead.png, pngRead.info);
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_expand(pngRead.png);
  if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand(pngRead.png);
  if (png_get_valid(pngRead.png, pngRead.info, PNG_INFO_tRNS)) png_set_expand(pngRead.png);
  if (depth == 16) png_set_strip_16(pngRead.png);
  if (depth < 8) png_set_packing(pngRead.png);
  if (deinterlace) png_set_interlace_handling(pngRead.png);
  png_read_update_info(pngRead.png, pngRead.info);

  const int outChannels = png_get_channels(pngRead.png, pngRead.info);
  const int outDepth = png_get_bit_depth(pngRead.png, pngRead.info);
  const int outType = png_get_color_type(pngRead.png, pngRead.info);
  pngRead.width = static_cast<int32_t>(png_get_image_width(pngRead.png, pngRead.info));
  pngRead.height = static_cast<int32_t>(png_get_image_height(pngRead.png, pngRead.info));
  pngRead.rowBytes = static_cast<int32_t>(png_get_rowbytes(pngRead.png, pngRead.info));
  pngRead.channels = outChannels;
  pngRead.interlaced = png_get_interlace_type(pngRead.png, pngRead.info) != PNG_INTERLACE_NONE;
  if (outChannels < 1 || outChannels > 4) return false;
  if (outDepth != 8) {
    std::printf("File %s has bit depth %d.\n", name, outDepth);
    std::puts("Only bit depth of 8 is supported.");
    return false;
  }
  if (outType != PNG_COLOR_TYPE_GRAY && outType != PNG_COLOR_TYPE_GRAY_ALPHA &&
      outType != PNG_COLOR_TYPE_RGB && outType != PNG_COLOR_TYPE_RGB_ALPHA) {
    std::printf("File %s has unsupported color type.\n", name);
    std::puts("Types GRAY, RGB and RGB_ALPHA are supported.");
    return false;
  }
  return pngRead.width > 0 && pngRead.height > 0 && pngRead.rowBytes == pngRead.width * outChannels;
}

// Opens the file for PngBegin, closing whatever an earlier read left open.
bool PngOpenFile(const char* name) {
  PngClose();
  if (name == nullptr) return false;
  pngRead.file = fopen_case(name, "rb");
  return pngRead.file != nullptr;
}

// What follows the image data, to the end chunk: each chunk whole, with the CRCs libpng requires,
// and, as before the image data, a critical chunk libpng does not know refuses the picture (given
// no record to fill, libpng would only check each chunk's CRC). Nothing there is inflated: text is
// skipped, and image data after the stream's end only read.
void PngReadEnd() { png_read_end(pngRead.png, pngRead.info); }

// Where a row of the file lies in the picture: row y, columns x, x + step, ... (count of them).
struct PngRowPlace {
  int32_t y, x, step, count;
};

// The row libpng hands over next, read without deinterlacing: a row of the picture, or of one of an
// interlaced picture's passes (libpng skips the empty ones).
PngRowPlace NextPngRow() {
  const png_uint_32 row = png_get_current_row_number(pngRead.png);
  if (!pngRead.interlaced) return {static_cast<int32_t>(row), 0, 1, pngRead.width};
  const int pass = png_get_current_pass_number(pngRead.png);
  return {static_cast<int32_t>(PNG_PASS_START_ROW(pass) + (row << PNG_PASS_ROW_SHIFT(pass))),
          static_cast<int32_t>(PNG_PASS_START_COL(pass)), 1 << PNG_PASS_COL_SHIFT(pass),
          static_cast<int32_t>(PNG_PASS_COLS(static_cast<png_uint_32>(pngRead.width), pass))};
}

// Each pixel of a decoded PNG row as 4 bytes: grey, grey+alpha, RGB (keyed) or RGBA.
void PngRowToRgba(const uint8_t* in, int32_t channels, int32_t key, uint8_t* out, int32_t count) {
  for (int32_t x = 0; x < count; ++x, out += 4) {
    switch (channels) {
      case 4:
        StorePixel(out, in[0], in[1], in[2], in[3]);
        in += 4;
        break;
      case 3:
        if (MatchesKey(in[0], in[1], in[2], key)) {
          StorePixel(out, 0, 0, 0, 0);
        } else {
          StorePixel(out, in[0], in[1], in[2], 255);
        }
        in += 3;
        break;
      case 2:
        StorePixel(out, in[0], in[0], in[0], in[1]);
        in += 2;
        break;
      default:
        StorePixel(out, in[0], in[0], in[0], 255);
        in += 1;
        break;
    }
  }
}

// Reads the rows of a context begun without deinterlacing into `row` (rowBytes), each converted
// into `rgba` (4 bytes a pixel) and handed to the sink when one is given, then the file to its
// end: true when all of it is whole.
bool PngReadRowsInto(uint8_t* row, uint8_t* rgba, int32_t key, const PictureSink* sink) {
  if (setjmp(png_jmpbuf(pngRead.png))) {
    pngRead.readingRows = false;
    return false;
  }
  pngRead.readingRows = true;
  while (!AllRowsDelivered(pngRead.png, pngRead)) {
    const PngRowPlace place = NextPngRow();
    png_read_row(pngRead.png, row, nullptr);
    if (sink != nullptr) {
      PngRowToRgba(row, pngRead.channels, key, rgba, place.count);
      sink->pixels(sink->context, place.y, place.x, place.step, rgba, place.count);
    }
  }
  pngRead.readingRows = false;
  PngReadEnd();
  return true;
}

// The PNG side of ReadPictureInto: the file read to its end once keeping nothing, then again into
// the sink, on one open of the file.
bool ReadPngInto(const char* name, int32_t key, const PictureSink& sink) {
  bool ok = PngOpenFile(name) && PngBegin(name, false);
  uint8_t* buffer = nullptr;
  if (ok) {
    const size_t rowBytes = static_cast<size_t>(pngRead.rowBytes);
    buffer = new (std::nothrow) uint8_t[rowBytes + static_cast<size_t>(pngRead.width) * 4];
    ok = buffer != nullptr && PngReadRowsInto(buffer, nullptr, key, nullptr) &&
         PngBegin(name, false) && sink.start(sink.context, pngRead.width, pngRead.height) &&
         PngReadRowsInto(buffer, buffer + rowBytes, key, &sink);
  }
  delete[] buffer;
  PngClose();
  return ok;
}

}  // namespace

void PngClose() {
  DestroyPngContext();
  if (pngRead.file != nullptr) std::fclose(pngRead.file);
  pngRead = PngReadState{};
}

int32_t PngOpen(const char* name, int32_t* width, int32_t* height, int32_t* rowBytes,
                int32_t* channels) {
  if (!PngOpenFile(name) || !PngBegin(name, true)) {
    PngClose();
    return 0;
  }
  *width = pngRead.width;
  *height = pngRead.height;
  *rowBytes = pngRead.rowBytes;
  *channels = pngRead.channels;
  return 1;
}

int32_t PngReadRows(uint8_t** rows) {
  if (pngRead.png == nullptr) return 0;
  if (setjmp(png_jmpbuf(pngRead.png))) {
    pngRead.readingRows = false;
    return 0;
  }
  pngRead.readingRows = true;
  png_read_image(pngRead.png, rows);
  pngRead.readingRows = false;
  PngReadEnd();
  return 1;
}

int64_t PngBytesRead() { return pngRead.bytesRead; }

namespace {

bool ReadBmpInto(const char* name, int32_t key, const PictureSink& sink) {
  std::FILE* f = name != nullptr ? fopen_case(name, "rb") : nullptr;
  const bool ok = f != nullptr && DecodeBmp(f, key, sink);
  if (f != nullptr) std::fclose(f);
  return ok;
}

}  // namespace

int32_t RgbaImage::ReadBmp(const char* name, int32_t key, const PictureFit* fit) {
  ImageFill fill{this, fit};
  const bool ok = ReadBmpInto(name, key, fill.Sink());
  if (!ok) Free();
  return ok ? 1 : 0;
}

int32_t RgbaImage::ReadPng(const char* name, int32_t key, const PictureFit* fit) {
  int32_t w = 0, h = 0, rowBytes = 0, channels = 0;
  if (!PngOpen(name, &w, &h, &rowBytes, &channels)) return 0;
  if (!Fits(fit, w, h)) {
    PngClose();
    return 0;
  }
  const size_t bufferSize = static_cast<size_t>(rowBytes) * static_cast<size_t>(h) + 72;
  uint8_t* buffer = new (std::nothrow) uint8_t[bufferSize];
  uint8_t** rows = new (std::nothrow) uint8_t*[static_cast<size_t>(h)];
  bool ok = buffer != nullptr && rows != nullptr;
  if (ok) {
    for (int32_t i = 0; i < h; ++i) rows[i] = buffer + static_cast<size_t>(i) * rowBytes;
    ok = PngReadRows(rows) == 1;
  }
  if (ok) ok = SetUp(w, h);
  if (ok) {
    for (int32_t y = 0; y < h; ++y)
      PngRowToRgba(rows[y], channels, key, data + static_cast<size_t>(y) * w * 4, w);
  }
  delete[] rows;
  delete[] buffer;
  PngClose();
  return ok ? 1 : 0;
}

int32_t RgbaImage::ReadBmpElsePng(const char* name, int32_t key, const PictureFit* fit) {
  ImageFill fill{this, fit};
  if (ReadBmpInto(name, key, fill.Sink())) return 1;
  Free();
  if (fill.refused) return 0;
  return ReadPng(name, key, fit);
}

int32_t ReadPictureInto(const char* name, int32_t key, const PictureSink& sink) {
  // The sink as given, with a note of whether it refused the picture.
  struct Watched {
    const PictureSink* sink;
    bool refused;
  } watched{&sink, false};
  PictureSink watching = sink;
  watching.start = [](void* context, int32_t width, int32_t height) {
    auto& w = *static_cast<Watched*>(context);
    if (w.sink->start(w.sink->context, width, height)) return true;
    w.refused = true;
    return false;
  };
  watching.pixels = [](void* context, int32_t y, int32_t x, int32_t step, const uint8_t* rgba,
                       int32_t count) {
    const PictureSink& s = *static_cast<Watched*>(context)->sink;
    s.pixels(s.context, y, x, step, rgba, count);
  };
  watching.context = &watched;
  if (ReadBmpInto(name, key, watching)) return 1;
  if (watched.refused) return 0;
  return ReadPngInto(name, key, sink) ? 1 : 0;
}

// ---- writers -----------------------------------------------------------------------------------

namespace {

struct PixelRows {
  const uint8_t* pixels;
  size_t rowBytes;
};

const uint8_t* PixelRow(void* context, int32_t y) {
  const auto& rows = *static_cast<const PixelRows*>(context);
  return rows.pixels + static_cast<size_t>(y) * rows.rowBytes;
}

// A row source that wants a scratch row, behind the writer's plain one.
struct ScratchRows {
  const uint8_t* (*row)(void* context, int32_t r, uint8_t* scratch);
  void* context;
  uint8_t* scratch;
};

const uint8_t* ScratchRow(void* context, int32_t y) {
  const auto& rows = *static_cast<const ScratchRows*>(context);
  return rows.row(rows.context, y, rows.scratch);
}

}  // namespace

int32_t WritePngFile(const char* name, const uint8_t* pixels, int32_t width, int32_t height) {
  if (name == nullptr) return 0;
  FileHandle out;
  const bool saved = out.Save(name, [&](std::FILE* f) {
    if (pixels == nullptr || width <= 0 || height <= 0) return false;
    PixelRows rows{pixels, static_cast<size_t>(width) * 4};
    PngStreamLayout layout;
    layout.width = width;
    layout.height = height;
    layout.alpha = true;
    layout.bgrOrder = true;
    return WritePngStream(f, layout, PixelRow, &rows);
  });
  return saved ? 1 : 0;
}

int32_t WriteBmp24Rows(const char* name, int32_t width, int32_t height,
                       const uint8_t* (*row)(void* context, int32_t r, uint8_t* scratch),
                       void* context, const char* openFailMessage) {
  if (name == nullptr) return 0;
  const bool sized = width >= 0 && height >= 0;
  uint8_t* scratch = sized ? new (std::nothrow) uint8_t[Bmp24Stride(width) + 1]() : nullptr;
  bool began = false;
  FileHandle out;
  const bool saved = out.Save(name, [&](std::FILE* f) {
    began = true;
    if (scratch == nullptr) return false;
    ScratchRows rows{row, context, scratch};
    Bmp24Layout layout;
    layout.width = width;
    layout.height = height;
    return WriteBmp24Stream(f, layout, ScratchRow, &rows);
  });
  delete[] scratch;
  if (!began && openFailMessage != nullptr) std::printf(openFailMessage, name);
  return saved ? 1 : 0;
}

bool NameAsksForPng(const char* name) {
  if (name == nullptr) return false;
  const size_t n = std::strlen(name);
  if (n <= 4) return false;
  return EqualsIgnoringCase(name + n - 4, ".png");
}

int32_t WriteTriplesPicture(const char* name, const uint8_t* triples, int32_t width, int32_t height,
                            int32_t rowLength, int32_t rows, PictureKey key) {
  if (name == nullptr || triples == nullptr || width <= 0 || height <= 0 || rowLength < width ||
      rows < height) {
    return 0;
  }
  auto isKey = [&key](const uint8_t* t) {
    return key.hasKey && t[0] == key.blue && t[1] == key.green && t[2] == key.red;
  };
  if (NameAsksForPng(name)) {
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    uint8_t* bgra = new (std::nothrow) uint8_t[pixels * 4];
    if (bgra == nullptr) return 0;
    uint8_t* out = bgra;
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* t = triples + static_cast<size_t>(y) * rowLength * 3;
      for (int32_t x = 0; x < width; ++x, t += 3, out += 4) {
        if (isKey(t)) {
          out[0] = 255;
          out[1] = 0;
          out[2] = 0;
          out[3] = 0;
        } else {
          out[0] = t[0];
          out[1] = t[1];
          out[2] = t[2];
          out[3] = 255;
        }
      }
    }
    const int32_t result = WritePngFile(name, bgra, width, height);
    delete[] bgra;
    return result;
  }
  return WriteBmp24(name, width, height, [&](int32_t r, uint8_t* scratch) -> const uint8_t* {
    const uint8_t* t = triples + static_cast<size_t>(r) * rowLength * 3;
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* s = scratch + 3 * x;
      if (isKey(t + 3 * x)) {
        s[0] = 128;
        s[1] = 0;
        s[2] = 255;
      } else {
        s[0] = t[3 * x];
        s[1] = t[3 * x + 1];
        s[2] = t[3 * x + 2];
      }
    }
    return scratch;
  });
}
