// The text mesh form on arbitrary text after its magic word, converted, packed and expanded.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fixgl/front_end.h"
#include "fuzz/fuzz_util.h"
#include "scene3d/mesh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Lists recorded by the front end are freed from input to input.
  fixgl::Reset(nullptr, nullptr, 0, 0);
  std::string text = "QMDA ";
  text.append(reinterpret_cast<const char*>(data), size);
  const std::string path = FuzzScratchDir() + "/m.txt";
  FuzzWriteFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  MeshObjectX mesh;
  if (mesh.Load(path.c_str(), false) == 0) return 0;
  mesh.GenerateNormals(true, false, true);
  mesh.BuildRenderLists();
  mesh.ComputeBounds();
  return 0;
}
