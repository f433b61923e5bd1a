#include "graphics2d/bitmap_font.h"

#include <cstring>

#include "console/console_screen.h"
#include "console/upper_memory.h"
#include "graphics2d/picture_files.h"

const uint32_t kBuiltinGlyphs[96] = {
    0x00000000u, 0x08021080u, 0x00002940u, 0x15F57D40u, 0x08E619C4u, 0x14222140u, 0x0ED114E0u,
    0x00001080u, 0x08210880u, 0x04421040u, 0x09575480u, 0x08471080u, 0x04400000u, 0x00070000u,
    0x08000000u, 0x04222100u, 0x00E5294Eu, 0x004210C4u, 0x00E1390Eu, 0x00E4390Eu, 0x0084394Au,
    0x00E4384Eu, 0x00E5384Eu, 0x0042210Eu, 0x00E5394Eu, 0x00E4394Eu, 0x00020080u, 0x00220080u,
    0x00820888u, 0x000701C0u, 0x00222082u, 0x0040310Eu, 0x00E0B526u, 0x00A5394Eu, 0x00E5194Eu,
    0x00E5094Eu, 0x00E52946u, 0x00E1384Eu, 0x0021384Eu, 0x00E5284Eu, 0x00A5394Au, 0x00E2108Eu,
    0x00E5210Cu, 0x00A5194Au, 0x00E10842u, 0x015AD6BFu, 0x00A5294Eu, 0x00E5294Eu, 0x0021394Eu,
    0x00F294A7u, 0x00A5194Eu, 0x00E4384Eu, 0x0042108Eu, 0x00E5294Au, 0x0045294Au, 0x01FAD6B5u,
    0x00A5114Au, 0x0042394Au, 0x00E1110Eu, 0x00610846u, 0x01041041u, 0x00621086u, 0x00000144u,
    0x00E00000u, 0x00000082u, 0x00E53000u, 0x00E53842u, 0x00E13800u, 0x00E53908u, 0x08273800u,
    0x00423888u, 0x08873800u, 0x00A51842u, 0x00421004u, 0x04421004u, 0x00A32842u, 0x00421084u,
    0x015ABC00u, 0x00A51800u, 0x00E53800u, 0x04E51800u, 0x10E53000u, 0x00253800u, 0x00E409C0u,
    0x00C23884u, 0x00C52800u, 0x00452800u, 0x00EAD400u, 0x00A22800u, 0x1C872800u, 0x00E121C0u,
    0x00821888u, 0x00421084u, 0x00223082u, 0x0002A800u, 0x3F18C63Fu,
};

void BitmapFont::Clear() {
  for (int32_t i = 0; i < glyphCount && i < 256; ++i) glyphs[i].Release();
  glyphWidth = 0;
  glyphHeight = 0;
}

int32_t BitmapFont::BuildFromPicture(const RgbaImage& image) {
  const bool hasPixels = image.data != nullptr;
  if (!StartCut(hasPixels ? image.width : 0, hasPixels ? image.height : 0)) return 0;
  const int32_t rows = glyphCount / 16 * glyphHeight;
  for (int32_t y = 0; y < rows; ++y)
    CutPixels(y, 0, 1, image.data + static_cast<size_t>(y) * image.width * 4, image.width);
  FinishCut();
  return 1;
}

int32_t BitmapFont::LoadFile(const char* name, int32_t key) {
  Clear();
  PictureSink sink;
  sink.start = [](void* font, int32_t width, int32_t height) {
    return static_cast<BitmapFont*>(font)->StartCut(width, height);
  };
  sink.pixels = [](void* font, int32_t y, int32_t x, int32_t step, const uint8_t* rgba,
                   int32_t count) {
    static_cast<BitmapFont*>(font)->CutPixels(y, x, step, rgba, count);
  };
  sink.context = this;
  if (!ReadPictureInto(name, key, sink)) {
    Clear();
    return 0;
  }
  FinishCut();
  return 1;
}

bool BitmapFont::StartCut(int32_t pictureWidth, int32_t pictureHeight) {
  Clear();
  const int32_t w = pictureWidth / 16;
  const bool tall = pictureWidth < pictureHeight;
  const int32_t h = tall ? pictureHeight / 16 : pictureHeight / 8;
  // A glyph of no pixels would draw nothing: the caller falls back to another font instead.
  if (w <= 0 || h <= 0 || w > INT16_MAX || h > INT16_MAX) return false;
  glyphCount = tall ? 256 : 128;
  // Glyph i sits in column i mod 16 and row i / 16 of the picture, keyed with black.
  for (int32_t i = 0; i < glyphCount; ++i) glyphs[i].BeginFromRgba(w, h, 0);
  glyphWidth = static_cast<int16_t>(w);
  glyphHeight = static_cast<int16_t>(h);
  return true;
}

void BitmapFont::CutPixels(int32_t y, int32_t x, int32_t step, const uint8_t* rgba, int32_t count) {
  const int64_t w = glyphWidth, h = glyphHeight;
  const int64_t gridRow = y / h;
  if (gridRow >= glyphCount / 16) return;  // below the grid: not used
  const int32_t glyphY = static_cast<int32_t>(y - gridRow * h);
  for (int64_t column = 0; column < 16; ++column) {
    Surface16& glyph = glyphs[gridRow * 16 + column];
    if (glyph.pixels == nullptr) continue;  // no room for it in upper memory
    // The run's pixels k that fall in the glyph's columns: left <= x + k step < left + w.
    const int64_t left = column * w;
    const int64_t first = left > x ? (left - x + step - 1) / step : 0;
    int64_t end = left + w > x ? (left + w - x + step - 1) / step : 0;
    if (end > count) end = count;
    if (first >= end) continue;
    glyph.PutRgbaRun(static_cast<int32_t>(x + first * step - left), glyphY, step, rgba + first * 4,
                     static_cast<int32_t>(end - first));
  }
}

void BitmapFont::FinishCut() {
  for (int32_t i = 0; i < glyphCount; ++i) {
    if (glyphs[i].pixels != nullptr) glyphs[i].EndFromRgba();
  }
}

namespace {

// The largest strip, in bytes: bounds the scratch it takes from upper memory.
constexpr size_t kMaxStripBytes = 64 * 1024;

// Whether the glyph can go into a strip of glyphs keyed with `key`: a full glyph of the font's
// size whose transparent pixels are those equal to the key.
bool FitsStrip(const Surface16& g, int32_t w, int32_t h, uint16_t key) {
  return g.pixels != nullptr && g.width == w && g.height == h && g.hasKey != 0 &&
         g.keyColour == key;
}

// Copies `rows` glyph rows of `bytes` bytes into the strip, rows `stride` bytes apart there. A
// glyph row is a few bytes: from Chunk to twice Chunk, two moves of Chunk bytes (the second
// overlapping the first) do it without the call a copy of unknown length costs.
template <size_t Chunk>
void CopyRows(uint8_t* to, const uint8_t* from, size_t rows, size_t bytes, size_t stride) {
  for (size_t r = 0; r < rows; ++r, from += bytes, to += stride) {
    std::memcpy(to, from, Chunk);
    std::memcpy(to + bytes - Chunk, from + bytes - Chunk, Chunk);
  }
}

void CopyLongRows(uint8_t* to, const uint8_t* from, size_t rows, size_t bytes, size_t stride) {
  for (size_t r = 0; r < rows; ++r, from += bytes, to += stride) std::memcpy(to, from, bytes);
}

}  // namespace

bool BitmapFont::DrawStrip(const unsigned char* text, size_t count, int32_t x, int32_t y) const {
  const Surface16& first = glyphs[*text % glyphCount];
  const size_t w = static_cast<size_t>(glyphWidth), h = static_cast<size_t>(glyphHeight);
  // Drawn unblended only, so by the blitter's keyed copy, which reads no row flags.
  Surface16 strip;
  strip.pixels = static_cast<uint16_t*>(UpperTryMalloc(static_cast<uint32_t>(count * w * h * 2)));
  if (strip.pixels == nullptr) return false;
  strip.width = static_cast<int32_t>(count * w);
  strip.height = static_cast<int32_t>(h);
  strip.hasKey = 1;
  strip.keyColour = first.keyColour;
  const size_t bytes = w * 2, stride = count * bytes;
  const auto copyRows = bytes > 32    ? CopyLongRows
                        : bytes >= 16 ? CopyRows<16>
                        : bytes >= 8  ? CopyRows<8>
                        : bytes >= 4  ? CopyRows<4>
                                      : CopyRows<2>;
  for (size_t i = 0; i < count; ++i) {
    copyRows(reinterpret_cast<uint8_t*>(strip.pixels) + i * bytes,
             reinterpret_cast<const uint8_t*>(glyphs[text[i] % glyphCount].pixels), h, bytes,
             stride);
  }
  strip.Blit(x, y, 0, 0, strip.width, strip.height);
  return true;  // the strip's destructor gives the scratch back
}

void BitmapFont::DrawString(const char* text, int32_t x, int32_t y) const {
  if (text == nullptr || glyphCount <= 0) return;
  const auto* c = reinterpret_cast<const unsigned char*>(text);
  int64_t at = x;
  while (*c != 0 && at <= INT32_MAX) {  // everything further lies off every screen
    const Surface16& glyph = glyphs[*c % glyphCount];
    // Unblended, glyphs side by side that share a key are one keyed copy of them all: the same
    // pixels land as from a copy per glyph, with one blitter operation where there were many.
    size_t count = 0;
    if (ConsoleScreen::alpha == 0 && glyphWidth > 0 && glyphHeight > 0 &&
        FitsStrip(glyph, glyphWidth, glyphHeight, glyph.keyColour)) {
      const size_t most =
          kMaxStripBytes / (static_cast<size_t>(glyphWidth) * static_cast<size_t>(glyphHeight) * 2);
      count = 1;
      while (count < most && c[count] != 0 &&
             FitsStrip(glyphs[c[count] % glyphCount], glyphWidth, glyphHeight, glyph.keyColour)) {
        ++count;
      }
    }
    if (count < 2 || !DrawStrip(c, count, static_cast<int32_t>(at), y)) {
      count = 1;
      glyph.Blit(static_cast<int32_t>(at), y, 0, 0, glyph.width, glyph.height);
    }
    c += count;
    at += static_cast<int64_t>(count) * glyphWidth;
  }
}

namespace {

bool GlyphBit(uint32_t word, int k, int j) {
  return k >= 1 && k <= 5 && j >= 1 && j <= 6 && ((word >> (5 * (j - 1) + (k - 1))) & 1u) != 0;
}

}  // namespace

void BuiltinFontPicture(RgbaImage& image) {
  if (!image.SetUp(128, 64)) return;
  for (int code = 32; code < 128; ++code) {
    const int g = code - 32;
    const uint32_t word = kBuiltinGlyphs[g];
    const int cellX = (g % 16) * 8;
    const int cellY = (2 + g / 16) * 8;
    for (int j = 0; j < 8; ++j) {
      for (int k = 0; k < 7; ++k) {
        uint8_t* p = image.data + ((cellY + j) * 128 + cellX + k) * 4;
        if (GlyphBit(word, k, j)) {
          p[0] = p[1] = p[2] = p[3] = 255;
        } else if (GlyphBit(word, k + 1, j) || GlyphBit(word, k - 1, j) ||
                   GlyphBit(word, k, j - 1) || GlyphBit(word, k, j + 1)) {
          p[0] = p[1] = p[2] = 8;
          p[3] = 255;
        }
      }
    }
  }
}
