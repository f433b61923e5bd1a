// The BMP reader on arbitrary bytes, with and without a key; a read picture must be consistent.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_util.h"
#include "graphics2d/colour565.h"
#include "graphics2d/picture_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = FuzzScratchDir() + "/t.bmp";
  FuzzWriteFile(path, data, size);
  for (int32_t key : {kNoKey, int32_t{kDefaultKeyColour}}) {
    RgbaImage image;
    if (image.ReadBmp(path.c_str(), key) == 1) {
      if (image.width <= 0 || image.height <= 0 || image.width > kMaxPictureSide ||
          image.height > kMaxPictureSide || image.capacity < image.width * image.height * 4) {
        std::abort();
      }
      // Touch every byte: the sanitizers see any pixel left outside the buffer.
      uint32_t sum = 0;
      for (int32_t i = 0; i < image.width * image.height * 4; ++i) sum += image.data[i];
      if (sum == 0xFFFFFFFFu) std::abort();
    } else if (image.data != nullptr || image.width != 0) {
      std::abort();
    }
  }
  return 0;
}
