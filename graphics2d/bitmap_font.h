// Bitmap fonts: a picture cut into a grid of 16 columns of equal glyphs, each a Surface16, drawn at
// a fixed advance.
//
// A picture taller than wide gives 256 glyphs of (w / 16) x (h / 16); any other 128 glyphs of
// (w / 16) x (h / 8). Glyph i sits in column i mod 16, row i / 16; character c draws glyph
// c mod glyphCount. The glyphs' transparent pixels come from the picture's alpha: a font loaded with
// key black has its black pixels keyed (in every glyph that has any transparent pixel at all).
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics2d/surface16.h"

struct RgbaImage;

class BitmapFont {
 public:
  int16_t glyphWidth = 0;
  int16_t glyphHeight = 0;
  Surface16 glyphs[256];
  int32_t glyphCount = 128;

  // Releases the glyphs in use; sizes 0 (the count stays).
  void Clear();
  // Cuts the picture into glyphs: 1, or 0 (the font empty) when the picture is too small for a
  // glyph of at least one pixel.
  int32_t BuildFromPicture(const RgbaImage& image);
  // Reads the picture (BMP, else PNG) with the key colour and builds from it: 1, or 0 and empty.
  // The picture goes into the glyphs as it is decoded and is never held whole; a PNG is read to
  // its end once first, keeping nothing, so that a damaged one fails before a glyph is built. The
  // glyphs, the messages and upper memory end as BuildFromPicture of the whole picture leaves them.
  int32_t LoadFile(const char* name, int32_t key);
  // Draws each character up to the first NUL at (x, y) relative to the clip window, moving right by
  // the glyph width. Unblended, glyphs side by side that share a key are composed into a strip in
  // upper memory and copied by the blitter at once; the pixels are those of a copy per glyph.
  void DrawString(const char* text, int32_t x, int32_t y) const;

 private:
  // A build in three steps: StartCut releases the glyphs, sizes the grid for a picture of that
  // size and takes every glyph's buffers in order (false, the font empty, when a glyph would have
  // no pixels); CutPixels stores a run of the picture's pixels (as PictureSink hands them over)
  // into the glyphs it falls in; FinishCut settles their key colours.
  bool StartCut(int32_t pictureWidth, int32_t pictureHeight);
  void CutPixels(int32_t y, int32_t x, int32_t step, const uint8_t* rgba, int32_t count);
  void FinishCut();
  // Draws `count` glyphs of the text, keyed alike and of the font's size, side by side from (x, y)
  // as one strip; false, drawing nothing, when upper memory has no room for the strip.
  bool DrawStrip(const unsigned char* text, size_t count, int32_t x, int32_t y) const;
};

// The built-in font as a 128 x 64 picture: 8 x 8 cells, white 5 x 6 shapes outlined in (8, 8, 8)
// for codes 32 to 127, everything else transparent.
void BuiltinFontPicture(RgbaImage& image);
// The built-in glyph bitmaps, codes 32 to 127: bit 5 x (row - 1) + (column - 1) is the pixel at
// column 1..5, row 1..6 of the cell.
extern const uint32_t kBuiltinGlyphs[96];
