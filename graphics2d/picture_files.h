// Picture files: BMP and PNG read into RgbaImage, 24-bit BMP and RGBA PNG written.
//
// RgbaImage {width, height, data, capacity}: width x height pixels of 4 bytes (red, green, blue,
// alpha), rows from the top, in `capacity` bytes from new[]. A read reuses the buffer when it holds
// the picture, else replaces it with one of exactly the picture's size; pixel bytes start at 0. The
// image owns its buffer (Free, or the destructor, gives it back).
//
// Keys: a read given a colour 0x00BBGGRR (not kNoKey) turns every pixel of exactly that colour into
// 0,0,0,0. BMP applies it to every picture, PNG only to pictures without an alpha channel.
//
// BMP read: "BM", file header, info header of 12 (OS/2) or 40 bytes; 8-bit palette, 24- or 32-bit
// pixels, uncompressed (32-bit with the plain 8-8-8 bit-field masks too); rows bottom first, or top
// first when the height is negative. Anything else fails.
// PNG read: libpng, expanded to 8 bits; grey, grey+alpha, RGB, RGBA.
// Pictures wider or taller than kMaxPictureSide fail without being allocated; truncated files fail.
// So does a PNG with a chunk other than image data (text or other metadata) longer than
// kMaxPngChunkBytes, before it is read; image data is bounded by the picture's size instead. A PNG
// is read to its end: its compressed stream must end, with a matching checksum, before the read
// has taken kMaxPngBytesAfterRows more bytes of the file after the last row (a little data past
// the picture within that is let pass, as libpng lets it), and every chunk up to IEND must be
// whole, with the CRCs libpng requires.
#pragma once

#include <cstdint>

constexpr int32_t kNoKey = -1;
constexpr int32_t kMaxPictureSide = 4096;
constexpr uint32_t kMaxPngChunkBytes = 8u << 20;
constexpr int64_t kMaxPngBytesAfterRows = 256;

// Asked by a read once the file's header has given the picture's size (within kMaxPictureSide),
// before its pixels are read or a buffer is allocated for them: false ends the read there, a
// failure. A caller with no room for the picture thus refuses it without paying for its decoding.
struct PictureFit {
  bool (*fits)(void* context, int32_t width, int32_t height) = nullptr;
  void* context = nullptr;
};

struct RgbaImage {
  int32_t width = 0;
  int32_t height = 0;
  uint8_t* data = nullptr;
  int32_t capacity = 0;

  RgbaImage() = default;
  RgbaImage(const RgbaImage&) = delete;
  RgbaImage& operator=(const RgbaImage&) = delete;
  ~RgbaImage() { Free(); }

  // Width, height and capacity 0, buffer freed.
  void Free();
  // Sizes the image to w x h (reuse rule above) with every byte 0; false when the buffer cannot be
  // had (the image is then empty).
  bool SetUp(int32_t w, int32_t h);

  // 1 on success, 0 on failure (the image then empty for BMP; PNG leaves it as it was), also when
  // `fit` refuses the picture's size.
  int32_t ReadBmp(const char* name, int32_t key, const PictureFit* fit = nullptr);
  int32_t ReadPng(const char* name, int32_t key, const PictureFit* fit = nullptr);
  // How the engine reads a picture file of either kind, the readers deciding by content: ReadBmp,
  // else ReadPng. A BMP that `fit` refused ends the read there, a failure: the file was found and
  // answered for, and is not opened again as a PNG.
  int32_t ReadBmpElsePng(const char* name, int32_t key, const PictureFit* fit = nullptr);
};

// A picture handed over as it is decoded, for a reader that never holds all of it. `start` comes
// once the file has passed every check of the read (a PNG has been read to its end once, keeping
// nothing), with the picture's size: false ends the read there, a failure. Then `pixels` takes
// every pixel once, as runs of `count` pixels of 4 bytes (red, green, blue, alpha, keyed as above)
// on row y at columns x, x + step, x + 2 step, ..., in the order the file holds them (an
// interlaced PNG in its seven passes). A read that fails after `start` is a file changed under it.
struct PictureSink {
  bool (*start)(void* context, int32_t width, int32_t height) = nullptr;
  void (*pixels)(void* context, int32_t y, int32_t x, int32_t step, const uint8_t* rgba,
                 int32_t count) = nullptr;
  void* context = nullptr;
};
// ReadBmpElsePng into a sink: the same files read, the same messages, 1 or 0; a BMP whose `start`
// refused it ends the read there. A PNG is decoded twice (checked whole first), a BMP once.
int32_t ReadPictureInto(const char* name, int32_t key, const PictureSink& sink);

// The PNG reader's steps, over one module-level read context. PngOpen closes whatever an earlier
// read left open, opens the file and reads its header: 1 with the size, the row length in bytes
// and the channel count (1 grey, 2 grey+alpha, 3 RGB, 4 RGBA, all 8-bit) when PngReadRows can
// decode it, else 0 (nothing left open). PngReadRows fills height rows of rowBytes through the
// given row pointers, then reads the file to its end (as above): 1, or 0 on a damaged or endless
// stream, a damaged chunk or a missing end. PngClose releases the context and the file.
int32_t PngOpen(const char* name, int32_t* width, int32_t* height, int32_t* rowBytes,
                int32_t* channels);
int32_t PngReadRows(uint8_t** rows);
void PngClose();
// Bytes the open read has taken from its file so far (0 when none is open).
int64_t PngBytesRead();

// Writes rows from the top of 4-byte pixels blue, green, red, alpha as an 8-bit RGBA PNG: 1, or 0
// with "can't write to file: <name>" when the file cannot be created or written. A failed write
// leaves the file that was there before, if any, as FileHandle::Save says it does.
int32_t WritePngFile(const char* name, const uint8_t* pixels, int32_t width, int32_t height);

// Writes a 24-bit BMP of height rows, the first at the bottom of the file: row(r) gives image row r
// (from the top) as width triples blue, green, red, in `scratch` (3 x width bytes) or elsewhere.
// 1, or 0 (message and old file as above; openFailMessage follows with the name when one is given
// and the file could not be created).
template <typename RowFn>
int32_t WriteBmp24(const char* name, int32_t width, int32_t height, RowFn row,
                   const char* openFailMessage = nullptr);

// A picture given as blue, green, red triples, `rowLength` triples per data row, `rows` data rows
// of which the first `height` are written (width x height). Written as PNG when the name is longer
// than 4 characters and ends in ".png" in any case, else as BMP. With hasKey, a triple equal to
// keyBgr (blue, green, red) is the transparent colour: alpha 0 in a PNG, blue 128, green 0, red 255
// in a BMP. 1 on success, 0 on failure.
struct PictureKey {
  bool hasKey = false;
  uint8_t blue = 0, green = 0, red = 0;
};
int32_t WriteTriplesPicture(const char* name, const uint8_t* triples, int32_t width, int32_t height,
                            int32_t rowLength, int32_t rows, PictureKey key);
bool NameAsksForPng(const char* name);

// Implementation detail of WriteBmp24, kept in the .cpp.
int32_t WriteBmp24Rows(const char* name, int32_t width, int32_t height,
                       const uint8_t* (*row)(void* context, int32_t r, uint8_t* scratch),
                       void* context, const char* openFailMessage);

template <typename RowFn>
int32_t WriteBmp24(const char* name, int32_t width, int32_t height, RowFn row,
                   const char* openFailMessage) {
  return WriteBmp24Rows(
      name, width, height,
      [](void* context, int32_t r, uint8_t* scratch) -> const uint8_t* {
        return (*static_cast<RowFn*>(context))(r, scratch);
      },
      &row, openFailMessage);
}
