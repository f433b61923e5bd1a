#include "graphics2d/bitmap_font.h"

#include "graphics2d/picture_files.h"

const uint32_t kBuiltinGlyphs[96] = {
    0x00000000u, 0x08021080u, 0x00002940u, 0x15F57D40u, 0x08E619C4u, 0x14222140u, 0x0ED114E0u, 0x00001080u,
    0x08210880u, 0x04421040u, 0x09575480u, 0x08471080u, 0x04400000u, 0x00070000u, 0x08000000u, 0x04222100u,
    0x00E5294Eu, 0x004210C4u, 0x00E1390Eu, 0x00E4390Eu, 0x0084394Au, 0x00E4384Eu, 0x00E5384Eu, 0x0042210Eu,
    0x00E5394Eu, 0x00E4394Eu, 0x00020080u, 0x00220080u, 0x00820888u, 0x000701C0u, 0x00222082u, 0x0040310Eu,
    0x00E0B526u, 0x00A5394Eu, 0x00E5194Eu, 0x00E5094Eu, 0x00E52946u, 0x00E1384Eu, 0x0021384Eu, 0x00E5284Eu,
    0x00A5394Au, 0x00E2108Eu, 0x00E5210Cu, 0x00A5194Au, 0x00E10842u, 0x015AD6BFu, 0x00A5294Eu, 0x00E5294Eu,
    0x0021394Eu, 0x00F294A7u, 0x00A5194Eu, 0x00E4384Eu, 0x0042108Eu, 0x00E5294Au, 0x0045294Au, 0x01FAD6B5u,
    0x00A5114Au, 0x0042394Au, 0x00E1110Eu, 0x00610846u, 0x01041041u, 0x00621086u, 0x00000144u, 0x00E00000u,
    0x00000082u, 0x00E53000u, 0x00E53842u, 0x00E13800u, 0x00E53908u, 0x08273800u, 0x00423888u, 0x08873800u,
    0x00A51842u, 0x00421004u, 0x04421004u, 0x00A32842u, 0x00421084u, 0x015ABC00u, 0x00A51800u, 0x00E53800u,
    0x04E51800u, 0x10E53000u, 0x00253800u, 0x00E409C0u, 0x00C23884u, 0x00C52800u, 0x00452800u, 0x00EAD400u,
    0x00A22800u, 0x1C872800u, 0x00E121C0u, 0x00821888u, 0x00421084u, 0x00223082u, 0x0002A800u, 0x3F18C63Fu,
};

void BitmapFont::Clear() {
  for (int32_t i = 0; i < glyphCount && i < 256; ++i) glyphs[i].Release();
  glyphWidth = 0;
  glyphHeight = 0;
}

int32_t BitmapFont::BuildFromPicture(const RgbaImage& image) {
  Clear();
  const int32_t w = image.width / 16;
  const bool tall = image.width < image.height;
  const int32_t h = tall ? image.height / 16 : image.height / 8;
  // A glyph of no pixels would draw nothing: the caller falls back to another font instead.
  if (w <= 0 || h <= 0 || w > INT16_MAX || h > INT16_MAX) return 0;
  glyphCount = tall ? 256 : 128;
  for (int32_t i = 0; i < glyphCount; ++i) {
    PictureRect rect;
    rect.left = (i % 16) * w;
    rect.right = rect.left + w - 1;
    rect.top = (i / 16) * h;
    rect.bottom = rect.top + h - 1;
    glyphs[i].FromRgba(image, 0, &rect);
  }
  glyphWidth = static_cast<int16_t>(w);
  glyphHeight = static_cast<int16_t>(h);
  return 1;
}

int32_t BitmapFont::LoadFile(const char* name, int32_t key) {
  Clear();
  RgbaImage image;
  if (!image.ReadBmp(name, key) && !image.ReadPng(name, key)) return 0;
  return BuildFromPicture(image);
}

void BitmapFont::DrawString(const char* text, int32_t x, int32_t y) const {
  if (text == nullptr || glyphCount <= 0) return;
  int64_t at = x;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c != 0; ++c) {
    if (at > INT32_MAX) break;  // everything further lies off every screen
    const Surface16& glyph = glyphs[*c % glyphCount];
    glyph.Blit(static_cast<int32_t>(at), y, 0, 0, glyph.width, glyph.height);
    at += glyphWidth;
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
        } else if (GlyphBit(word, k + 1, j) || GlyphBit(word, k - 1, j) || GlyphBit(word, k, j - 1) ||
                   GlyphBit(word, k, j + 1)) {
          p[0] = p[1] = p[2] = 8;
          p[3] = 255;
        }
      }
    }
  }
}
