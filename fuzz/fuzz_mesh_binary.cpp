// The mesh loader on arbitrary bytes (the binary form, and the text form when the magic is not
// there), then everything a loaded mesh goes through: lists, bounds, normals, saving and loading
// what was saved.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixgl/front_end.h"
#include "fuzz/fuzz_util.h"
#include "scene3d/mesh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The front end records the lists (reading every vertex the mesh hands over) and frees them here,
  // so that they do not pile up from input to input.
  fixgl::Reset(nullptr, nullptr, 0, 0);
  const std::string path = FuzzScratchDir() + "/m.qmd";
  FuzzWriteFile(path, data, size);
  MeshObjectX mesh;
  if (mesh.Load(path.c_str(), size % 2 == 1) == 0) {
    if (mesh.frames.count != 0 || mesh.colorTable.count != 0) std::abort();
    return 0;
  }
  mesh.BuildRenderLists();
  mesh.ComputeBounds();
  mesh.GenerateNormals(true, true, true);
  const std::string saved = FuzzScratchDir() + "/s.qmd";
  if (mesh.Save(saved.c_str()) != 1) std::abort();
  MeshObjectX again;
  if (again.Load(saved.c_str(), false) != 1) std::abort();
  if (again.frames.count != mesh.frames.count || again.colorTable.count != mesh.colorTable.count)
    std::abort();
  return 0;
}
