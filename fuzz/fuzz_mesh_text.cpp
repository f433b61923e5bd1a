// The text mesh form on arbitrary text after its magic word, converted, packed and expanded.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_util.h"
#include "scene3d/mesh.h"

namespace {

int32_t NoLists(int32_t) { return 0; }
void NoBegin(int32_t) {}
void NoDraw(int32_t, int32_t, const float*, int32_t, int32_t, int32_t, int32_t, int32_t) {}
void NoEnd() {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MeshLists = {NoLists, NoBegin, NoDraw, NoEnd};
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
