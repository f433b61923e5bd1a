// The PNG reader (libpng behind the engine's callbacks and checks) on arbitrary bytes. A picture it
// reads must be consistent and come from a whole file: damage after the rows is still damage.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "fuzz/png_chunks.h"
#include "graphics2d/picture_files.h"

namespace {

// Whether the chunks run one after another from the signature to IEND, every critical one (an
// upper-case first letter) with its CRC. libpng drops a damaged ancillary chunk and goes on, so
// their CRCs are not asked for.
bool ChunksIntact(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  bool crcsRight = true;
  const bool ended = ForEachPngChunk(copy.data(), size, [&](uint8_t* type, uint32_t length) {
    const bool critical = (type[0] & 0x20) == 0;
    if (critical && PngChunkCrc(type, length) != LoadPngBe32(type + 4 + length)) crcsRight = false;
  });
  return ended && crcsRight;
}

// Whether the first chunk's CRC is right (the header's, in a file that has one).
bool FirstCrcRight(const uint8_t* data, size_t size) {
  if (size < 20) return false;
  const uint32_t length = LoadPngBe32(data + 8);
  return length <= size - 20 && PngChunkCrc(data + 12, length) == LoadPngBe32(data + 16 + length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An input whose first CRC is wrong was changed without regard to CRCs: they are all made right,
  // so that the change is read. One whose first CRC is right is read as it is, damage and all.
  std::vector<uint8_t> bytes(data, data + size);
  if (!FirstCrcRight(data, size)) FixPngCrcs(bytes.data(), size);
  const std::string path = FuzzScratchDir() + "/t.png";
  FuzzWriteFile(path, bytes.data(), size);
  RgbaImage image;
  if (image.ReadPng(path.c_str(), 0x0000FF) == 1) {
    if (image.width <= 0 || image.height <= 0 || image.width > kMaxPictureSide ||
        image.height > kMaxPictureSide) {
      std::abort();
    }
    if (!ChunksIntact(bytes.data(), size)) std::abort();
    uint32_t sum = 0;
    for (int32_t i = 0; i < image.width * image.height * 4; ++i) sum += image.data[i];
    if (sum == 0xFFFFFFFFu) std::abort();
  }
  return 0;
}
