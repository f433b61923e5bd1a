// The PNG reader (libpng behind the engine's callbacks and checks) on arbitrary bytes. A picture it
// reads must be consistent and come from a whole file: damage after the rows is still damage.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_util.h"
#include "graphics2d/picture_files.h"

namespace {

uint32_t LoadBe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Whether the chunks run one after another from the signature to IEND, every critical one (an
// upper-case first letter) with its CRC. libpng drops a damaged ancillary chunk and goes on, so
// their CRCs are not asked for.
bool ChunksIntact(const uint8_t* data, size_t size) {
  size_t at = 8;
  while (size >= 12 && at <= size - 12) {
    const uint32_t length = LoadBe32(data + at);
    if (length > size - at - 12) return false;
    const uint8_t* type = data + at + 4;
    const bool critical = (type[0] & 0x20) == 0;
    if (critical && crc32(0, type, length + 4) != LoadBe32(type + 4 + length)) return false;
    if (std::memcmp(type, "IEND", 4) == 0) return true;
    at += 12 + static_cast<size_t>(length);
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = FuzzScratchDir() + "/t.png";
  FuzzWriteFile(path, data, size);
  RgbaImage image;
  if (image.ReadPng(path.c_str(), 0x0000FF) == 1) {
    if (image.width <= 0 || image.height <= 0 || image.width > kMaxPictureSide ||
        image.height > kMaxPictureSide) {
      std::abort();
    }
    if (!ChunksIntact(data, size)) std::abort();
    uint32_t sum = 0;
    for (int32_t i = 0; i < image.width * image.height * 4; ++i) sum += image.data[i];
    if (sum == 0xFFFFFFFFu) std::abort();
  }
  return 0;
}
