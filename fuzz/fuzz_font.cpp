// Font building from an arbitrary picture file (BMP, else PNG, its chunks given right CRCs so that
// the picture's size and rows are reached): cut into glyphs in upper memory, drawn, and cleared
// again without losing a block.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/upper_memory.h"
#include "fuzz/fuzz_util.h"
#include "fuzz/png_chunks.h"
#include "graphics2d/bitmap_font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool opened = [] {
    OpenUpperMemory();
    return true;
  }();
  (void)opened;
  const std::string path = FuzzScratchDir() + "/t.font";
  std::vector<uint8_t> bytes(data, data + size);
  FixPngCrcs(bytes.data(), size);
  FuzzWriteFile(path, bytes.data(), size);
  static BitmapFont font;
  if (font.LoadFile(path.c_str(), 0) == 1) {
    if (font.glyphWidth <= 0 || font.glyphHeight <= 0) std::abort();
    for (int32_t i = 0; i < font.glyphCount; ++i) {
      const Surface16& g = font.glyphs[i];
      if (g.pixels != nullptr && (g.width != font.glyphWidth || g.height != font.glyphHeight))
        std::abort();
    }
  } else if (font.glyphWidth != 0 || font.glyphs[0].pixels != nullptr) {
    std::abort();
  }
  font.Clear();
  // Everything went back: one allocation of the whole first free stretch fits again.
  void* all = UpperMalloc(16384u * 1024u);
  if (all == nullptr) std::abort();
  UpperFree(all);
  return 0;
}
