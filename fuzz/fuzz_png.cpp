// The PNG reader (libpng behind the engine's callbacks and checks) on arbitrary bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_util.h"
#include "graphics2d/picture_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = FuzzScratchDir() + "/t.png";
  FuzzWriteFile(path, data, size);
  RgbaImage image;
  if (image.ReadPng(path.c_str(), 0x0000FF) == 1) {
    if (image.width <= 0 || image.height <= 0 || image.width > kMaxPictureSide ||
        image.height > kMaxPictureSide) {
      std::abort();
    }
    uint32_t sum = 0;
    for (int32_t i = 0; i < image.width * image.height * 4; ++i) sum += image.data[i];
    if (sum == 0xFFFFFFFFu) std::abort();
  }
  return 0;
}
