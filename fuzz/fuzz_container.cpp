// The media lookup on arbitrary container files. Input: one byte k, k bytes of the requested name,
// then the container file. The name is asked for below a folder that does not exist, so the plain
// file is never found and every lookup goes to the container.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_util.h"
#include "storage/media_container.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t k = data[0];
  if (size < 1 + k) return 0;
  static PackSlot* slot = [] {
    SetExtractDirectory((FuzzScratchDir() + "/sd").c_str());
    std::filesystem::create_directory(FuzzScratchDir() + "/sd");
    return new PackSlot;
  }();
  const std::string container = FuzzScratchDir() + "/media.tkb";
  FuzzWriteFile(container, data + 1 + k, size - 1 - k);
  slot->enabled = 1;
  slot->containerPath = EngineString::FromText(container.c_str());

  const std::string name = FuzzScratchDir() + "/no-such-folder/" +
                           std::string(reinterpret_cast<const char*>(data + 1), k);
  EngineString text = EngineString::FromText(name.c_str());
  const bool found = ResolveMediaPath(slot, text, text);
  if (found) {
    // The entry was unpacked whole into a file of the extraction folder.
    if (text.Length() == 0 || std::string(text.Text()).rfind(FuzzScratchDir() + "/sd/tkb", 0) != 0)
      std::abort();
  }
  return 0;
}
