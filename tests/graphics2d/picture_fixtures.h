// Picture fixtures made in code: BMP files spelled field by field, PNG files written by libpng in any
// colour type or spelled chunk by chunk, and a temporary folder.
#pragma once

#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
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

// A PNG spelled here, for image data that libpng's writer does not make: 8-bit RGBA rows of
// `pixel` (filter 0; in Adam7 passes when interlaced), then `trailingZeros` zero bytes more in the
// same deflated stream (a file that runs on past its picture), in IDAT chunks of at most
// `chunkBytes`; then `extraIdatBytes` zero bytes in further IDAT chunks after the stream's end.
struct RawPngLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  bool interlaced = false;
  std::function<std::array<uint8_t, 4>(uint32_t x, uint32_t y)> pixel;
  uint64_t trailingZeros = 0;
  size_t chunkBytes = 8192;
  size_t extraIdatBytes = 0;
};

inline void PutChunk(std::vector<uint8_t>& b, const char* type, const uint8_t* data, size_t n) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(n >> shift));
  const size_t start = b.size();
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), data, data + n);
  const uLong crc = crc32(0, b.data() + start, static_cast<uInt>(n + 4));
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(crc >> shift));
}

inline std::vector<uint8_t> MakeRawPng(const RawPngLayout& s) {
  std::vector<uint8_t> b = {137, 80, 78, 71, 13, 10, 26, 10};
  const uint8_t header[13] = {static_cast<uint8_t>(s.width >> 24),
                              static_cast<uint8_t>(s.width >> 16),
                              static_cast<uint8_t>(s.width >> 8),
                              static_cast<uint8_t>(s.width),
                              static_cast<uint8_t>(s.height >> 24),
                              static_cast<uint8_t>(s.height >> 16),
                              static_cast<uint8_t>(s.height >> 8),
                              static_cast<uint8_t>(s.height),
                              8,
                              6,  // 8-bit RGBA
                              0,
                              0,
                              s.interlaced ? uint8_t{1} : uint8_t{0}};
  PutChunk(b, "IHDR", header, sizeof header);

  z_stream z{};
  deflateInit(&z, Z_BEST_COMPRESSION);
  std::vector<uint8_t> out(s.chunkBytes);
  const auto feed = [&](const uint8_t* data, size_t n, int flush) {
    z.next_in = const_cast<uint8_t*>(data);
    z.avail_in = static_cast<uInt>(n);
    int result = Z_OK;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      result = deflate(&z, flush);
      const size_t made = out.size() - z.avail_out;
      if (made > 0) PutChunk(b, "IDAT", out.data(), made);
    } while (z.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
  };
  // Adam7's passes: first column and row, column and row steps. A plain picture is one pass.
  const uint32_t adam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  const uint32_t plain[1][4] = {{0, 0, 1, 1}};
  const auto passes = s.interlaced ? adam7 : plain;
  const int passCount = s.interlaced ? 7 : 1;
  std::vector<uint8_t> row;
  for (int p = 0; p < passCount; ++p) {
    const auto [x0, y0, dx, dy] = passes[p];
    if (x0 >= s.width) continue;  // an empty pass has no rows at all
    for (uint32_t y = y0; y < s.height; y += dy) {
      row.assign(1, 0);
      for (uint32_t x = x0; x < s.width; x += dx) {
        const std::array<uint8_t, 4> px = s.pixel(x, y);
        row.insert(row.end(), px.begin(), px.end());
      }
      feed(row.data(), row.size(), Z_NO_FLUSH);
    }
  }
  const std::vector<uint8_t> zeros(1 << 20, 0);
  for (uint64_t left = s.trailingZeros; left > 0;) {
    const size_t n = left < zeros.size() ? static_cast<size_t>(left) : zeros.size();
    feed(zeros.data(), n, Z_NO_FLUSH);
    left -= n;
  }
  feed(nullptr, 0, Z_FINISH);
  deflateEnd(&z);
  for (size_t left = s.extraIdatBytes; left > 0;) {
    const size_t n = left < s.chunkBytes ? left : s.chunkBytes;
    const std::vector<uint8_t> junk(n, 0);
    PutChunk(b, "IDAT", junk.data(), n);
    left -= n;
  }
  PutChunk(b, "IEND", nullptr, 0);
  return b;
}

// The chunks of a PNG file: where each begins (its length field), its data's length and its type.
struct PngChunkAt {
  size_t at;
  size_t length;
  std::string type;
};

inline std::vector<PngChunkAt> PngChunks(const std::vector<uint8_t>& b) {
  std::vector<PngChunkAt> chunks;
  for (size_t at = 8; at + 12 <= b.size();) {
    const size_t length = static_cast<size_t>(b[at]) << 24 | static_cast<size_t>(b[at + 1]) << 16 |
                          static_cast<size_t>(b[at + 2]) << 8 | b[at + 3];
    chunks.push_back({at, length, std::string(b.begin() + at + 4, b.begin() + at + 8)});
    at += 12 + length;
  }
  return chunks;
}

// The last chunk of that type (there must be one).
inline PngChunkAt LastPngChunk(const std::vector<uint8_t>& b, const std::string& type) {
  PngChunkAt last{0, 0, ""};
  for (const PngChunkAt& c : PngChunks(b)) {
    if (c.type == type) last = c;
  }
  return last;
}

// Writes the chunk's CRC anew, for data changed on purpose.
inline void FixPngCrc(std::vector<uint8_t>& b, const PngChunkAt& c) {
  const uLong crc = crc32(0, b.data() + c.at + 4, static_cast<uInt>(c.length + 4));
  for (int i = 0; i < 4; ++i)
    b[c.at + 8 + c.length + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
}

// The image data: the IDAT chunks' contents, joined.
inline std::vector<uint8_t> PngImageData(const std::vector<uint8_t>& b) {
  std::vector<uint8_t> data;
  for (const PngChunkAt& c : PngChunks(b)) {
    if (c.type == "IDAT")
      data.insert(data.end(), b.begin() + c.at + 8, b.begin() + c.at + 8 + c.length);
  }
  return data;
}

// The file with its image data cut anew into chunks of the given sizes, then one of the rest if
// any is left, where the first IDAT chunk stood.
inline std::vector<uint8_t> RechunkImageData(const std::vector<uint8_t>& b,
                                             const std::vector<size_t>& sizes) {
  const std::vector<uint8_t> data = PngImageData(b);
  std::vector<uint8_t> out(b.begin(), b.begin() + 8);
  bool written = false;
  for (const PngChunkAt& c : PngChunks(b)) {
    if (c.type != "IDAT") {
      out.insert(out.end(), b.begin() + c.at, b.begin() + c.at + 12 + c.length);
      continue;
    }
    if (written) continue;
    written = true;
    size_t from = 0;
    for (size_t n : sizes) {
      PutChunk(out, "IDAT", data.data() + from, n);
      from += n;
    }
    if (from < data.size()) PutChunk(out, "IDAT", data.data() + from, data.size() - from);
  }
  return out;
}

}  // namespace picture_test
