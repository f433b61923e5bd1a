// Scene description files on arbitrary text, loaded into an object of the 3D device (with a mesh
// file beside them for the names to find), then drawn and queried.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_util.h"
#include "graphics2d/graphics_device.h"
#include "platform/emulator.h"
#include "scene3d/commands3d.h"
#include "scene3d/device3d.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rainbows3D* device = [] {
    // The 2D device opened on the console stand-in, as start-up opens it: the scene is drawn into
    // its back buffer, and its pictures are read with its key colour.
    emu::Config config;
    config.virtualClock = true;
    emu::Configure(config);
    GraphicsDevice = new OpenGLRainbows();
    GraphicsDevice->OpenScreen(0, 320, 240, 0, 60, 0, 1);
    const std::string mesh = "QMDA 1 0 1 255 0 0 3 0 0 1 0 2 0 1 3 0 0 0 1 0 0 0 1 0";
    FuzzWriteFile(FuzzScratchDir() + "/m.txt", reinterpret_cast<const uint8_t*>(mesh.data()),
                  mesh.size());
    return new Rainbows3D(GraphicsDevice);
  }();
  Device3D = device;
  std::string text = ";QMW\n";
  text.append(reinterpret_cast<const char*>(data), size);
  const std::string path = FuzzScratchDir() + "/scene.txt";
  FuzzWriteFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (device->LoadModelFile(path.c_str(), 1) != 1) std::abort();
  RenderModel(1, 0);
  TestSphereHit(1, 0, 1, 0, 0, 0);
  CastRayAtModel(1, 0, 0.2, 0.2, 5, 0, 0, -1);
  CountModelFaces(1);
  return 0;
}
