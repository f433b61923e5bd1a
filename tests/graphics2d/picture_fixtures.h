// Picture fixtures made in code: BMP files spelled field by field, PNG files written by libpng in any
// colour type, and a temporary folder.
#pragma once

#include <png.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/test_support/temp_files.h"

namespace picture_test {

using test_support::TempDir;

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A BMP: `pixels` holds the file's rows in file order, each `width` pixels of bits/8 bytes, padded
// here. The palette entries are 4 bytes (40-byte header) or 3 (12-byte header), given as BGR.
struct BmpLayout {
  int32_t width = 0;
  int32_t height = 0;
  int bits = 24;
  int infoSize = 40;
  uint32_t compression = 0;
  std::vector<uint32_t> paletteBgr;  // 0x00RRGGBB each
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> extra;  // bytes between the headers and the palette (bit-field masks)
  int64_t pixelOffsetOverride = -1;
};

inline std::vector<uint8_t> MakeBmp(const BmpLayout& s) {
  const int entry = s.infoSize == 12 ? 3 : 4;
  const uint32_t headers = 14 + static_cast<uint32_t>(s.infoSize);
  const uint32_t offset =
      s.pixelOffsetOverride >= 0
          ? static_cast<uint32_t>(s.pixelOffsetOverride)
          : headers + static_cast<uint32_t>(s.extra.size() + s.paletteBgr.size() * entry);
  std::vector<uint8_t> b = {'B', 'M'};
  Put32(b, 0);
  Put16(b, 0);
  Put16(b, 0);
  Put32(b, offset);
  Put32(b, static_cast<uint32_t>(s.infoSize));
  if (s.infoSize == 12) {
    Put16(b, static_cast<uint32_t>(s.width));
    Put16(b, static_cast<uint32_t>(s.height));
    Put16(b, 1);
    Put16(b, static_cast<uint32_t>(s.bits));
  } else {
    Put32(b, static_cast<uint32_t>(s.width));
    Put32(b, static_cast<uint32_t>(s.height));
    Put16(b, 1);
    Put16(b, static_cast<uint32_t>(s.bits));
    Put32(b, s.compression);
    for (int i = 0; i < 5; ++i) Put32(b, 0);
    while (b.size() < headers) b.push_back(0);
  }
  b.insert(b.end(), s.extra.begin(), s.extra.end());
  for (uint32_t c : s.paletteBgr) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
    b.push_back(static_cast<uint8_t>(c >> 16));
    if (entry == 4) b.push_back(0);
  }
  while (b.size() < offset) b.push_back(0);
  const size_t rowBytes =
      static_cast<size_t>(s.width < 0 ? -int64_t{s.width} : s.width) * (s.bits / 8);
  const size_t stride = (rowBytes + 3) & ~size_t{3};
  const size_t rows = rowBytes == 0 ? 0 : s.pixels.size() / rowBytes;
  for (size_t r = 0; r < rows; ++r) {
    b.insert(b.end(), s.pixels.begin() + static_cast<long>(r * rowBytes),
             s.pixels.begin() + static_cast<long>((r + 1) * rowBytes));
    for (size_t p = rowBytes; p < stride; ++p) b.push_back(0);
  }
  return b;
}

// A PNG written by libpng itself: rows of packed samples as the colour type and depth define them.
struct PngLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  int colorType = PNG_COLOR_TYPE_RGB;
  int bitDepth = 8;
  bool interlaced = false;
  std::vector<std::vector<uint8_t>> rows;
  std::vector<png_color> palette;
  std::vector<uint8_t> trnsAlpha;  // palette alphas
  bool greyTrns = false;
  uint16_t trnsGrey = 0;
  // Further chunks or settings, given before the header is written and before the end is written
  // (what the second adds to the info goes after the image data).
  std::function<void(png_structp, png_infop)> beforeImage;
  std::function<void(png_structp, png_infop)> afterImage;
};

inline bool WritePng(const std::string& path, const PngLayout& s) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, s.width, s.height, s.bitDepth, s.colorType,
               s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!s.palette.empty())
    png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
  if (!s.trnsAlpha.empty()) {
    png_set_tRNS(png, info, s.trnsAlpha.data(), static_cast<int>(s.trnsAlpha.size()), nullptr);
  }
  if (s.greyTrns) {
    png_color_16 grey{};
    grey.gray = s.trnsGrey;
    png_set_tRNS(png, info, nullptr, 0, &grey);
  }
  if (s.beforeImage) s.beforeImage(png, info);
  png_write_info(png, info);
  std::vector<png_bytep> rows;
  for (const auto& r : s.rows) rows.push_back(const_cast<png_bytep>(r.data()));
  png_write_image(png, rows.data());
  if (s.afterImage) s.afterImage(png, info);
  png_write_end(png, s.afterImage ? info : nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return true;
}

}  // namespace picture_test
