// Surface16: a picture in screen format, drawable by the console's blitter.
//
// Layout: `pixels` holds width x height RGB565 values, rows from the top; `rowFlags` one byte per
// row, 1 where the row holds key pixels. Both come from upper memory (UpperMalloc), so the blitter
// can read them, and the surface owns them: Release (or the destructor) gives them back. An empty
// surface has no buffers and width = height = 0; every builder releases first.
//
// Pixels equal to `keyColour` are transparent when `hasKey` is set; a surface built without any
// transparent pixel has hasKey 0 and keyColour 0xFFFF.
//
// Drawing goes into the console screen's back buffer, at positions relative to its clip window
// and cut to it: with the plain pixel routine (alpha 0) plain and keyed copies are single blitter
// operations; under a blend mode every pixel goes through the screen's pixel routine.
#pragma once

#include <cstdint>

#include "graphics2d/colour565.h"

struct RgbaImage;
struct PictureFit;

// A source rectangle of an RgbaImage, every edge inclusive.
struct PictureRect {
  int32_t left;
  int32_t right;
  int32_t top;
  int32_t bottom;
};

class Surface16 {
 public:
  int32_t width = 0;
  int32_t height = 0;
  uint16_t keyColour = kDefaultKey565;
  uint8_t hasKey = 0;
  uint16_t* pixels = nullptr;
  uint8_t* rowFlags = nullptr;

  Surface16() = default;
  Surface16(const Surface16&) = delete;
  Surface16& operator=(const Surface16&) = delete;
  ~Surface16() { Release(); }

  // Empty: sizes 0, buffers given back, hasKey 0; the key colour stays.
  void Release();

  // Builds from an image, or from the rectangle of it (right and bottom edges beyond the image are
  // cut, in the caller's rectangle too). Alpha-0 pixels become the key colour (`key` 0x00BBGGRR).
  // Prints "Out of memory" when upper memory cannot hold it and stays empty. An empty rectangle
  // gives an empty surface. Returns true when the surface has pixels.
  bool FromRgba(const RgbaImage& image, uint32_t key, PictureRect* rect);
  // FromRgba for a picture that comes a run of pixels at a time. BeginFromRgba takes the buffers
  // for a w x h surface keyed with `key` as FromRgba does (with its message, and an empty surface,
  // when upper memory cannot hold them); PutRgbaRun stores `count` pixels of 4 bytes at (x, y),
  // (x + step, y), ..., all inside the surface; EndFromRgba settles the key colour once every pixel
  // is in.
  bool BeginFromRgba(int32_t w, int32_t h, uint32_t key);
  void PutRgbaRun(int32_t x, int32_t y, int32_t step, const uint8_t* rgba, int32_t count);
  void EndFromRgba();
  // For a loader that learns a picture's size before decoding it: true when FromRgba (key, rect)
  // of a pictureWidth x pictureHeight picture would get its buffers, this surface's own counted as
  // given back (FromRgba releases first); nothing changes then. Otherwise it does what that
  // FromRgba does (the surface released, "Out of memory" after the allocator's own message) and
  // returns false, and the picture need not be decoded.
  bool HasRoomFor(int32_t pictureWidth, int32_t pictureHeight, uint32_t key,
                  const PictureRect* rect);
  // BMP, else PNG, read with the key (kNoKey for none); false when neither reads it, or when the
  // surface has no room for the picture (known before it is decoded: see HasRoomFor).
  bool LoadPictureFile(const char* name, int32_t key, PictureRect* rect);
  void MakePlaceholder();
  void CopyFrom(const Surface16& other);
  // The whole back buffer.
  void GrabDisplay();
  // The back-buffer rectangle from (x0, y0), |x1 - x0| x |y1 - y0|, relative to the clip window;
  // its parts outside the window take the key colour. Nothing of it on the window: empty.
  void GrabRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t key);
  // Rows become columns.
  void Transpose();
  // A side x side copy turned anticlockwise by `angle` degrees about the centre, side = 1.42 x the
  // larger side; the corners take a key colour (this surface's, or one it does not contain).
  void MakeTurnedCopy(float angle, Surface16& destination) const;

  // Draws the source window sx <= x < ex, sy <= y < ey so that (sx, sy) lands on (dx, dy).
  void Blit(int32_t dx, int32_t dy, int32_t sx, int32_t sy, int32_t ex, int32_t ey) const;
  // Draws the whole surface stretched onto the rectangle between the corners (x1, y1 outside).
  void StretchBlit(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const;
  // One blitter copy of the top-left screen-sized part to the back buffer's corner, no key, no clip.
  void CopyToBackBuffer() const;

  // Pixel-exact overlap of this surface at (x, y) and the other at (ox, oy): true where a pixel is
  // opaque in both. Two surfaces without transparent pixels collide as soon as their boxes meet,
  // edges included. An empty surface (or region) collides with nothing.
  bool Collides(int32_t x, int32_t y, const Surface16& other, int32_t ox, int32_t oy) const;
  bool RegionsCollide(int32_t x, int32_t y, int32_t tx, int32_t ty, int32_t w, int32_t h,
                      const Surface16& other, int32_t ox, int32_t oy, int32_t otx, int32_t oty,
                      int32_t ow, int32_t oh) const;
  bool PixelsOverlap(int32_t x, int32_t y, const Surface16& other, int32_t ox, int32_t oy,
                     int32_t left, int32_t right, int32_t top, int32_t bottom) const;

  // A 24-bit BMP of the pixels; 1, or 0 with "can't write to file: <name>" and
  // "can't open out file <name>" when it cannot be created (0 for a null name).
  int32_t WriteBmpFile(const char* name) const;

 private:
  bool Allocate(int32_t w, int32_t h);
};

// HasRoomFor as the check of a picture read (PictureFit): the read of a picture for `surface`
// stops, reported, as soon as its size shows that the surface has no room for it. The fit refers
// to this object, which must outlive the read.
struct SurfaceRoom {
  Surface16* surface;
  uint32_t key;
  const PictureRect* rect;
  PictureFit Fit();
};

// sin(angle degrees) x 65536 as the turned copy computes it: a parabola approximation in floats.
int32_t TurnSine(float angle);
