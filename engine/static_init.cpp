#include "engine/static_init.h"

#include <cstdlib>

#include "console/console_screen.h"
#include "engine/engine_lifecycle.h"
#include "fixgl/fixed_math.h"
#include "fixgl/front_end.h"
#include "graphics2d/graphics_device.h"
#include "runtime/library_binding.h"
#include "runtime/program.h"
#include "scene3d/commands3d.h"
#include "storage/file_channels.h"
#include "storage/ini_document.h"
#include "storage/line_file_cache.h"

void DestroyCommandLineAtExit() { CommandLine = EngineString(); }

void RuntimeStaticInit() {
  InitLibraryTables();
  std::atexit(ReleaseLibraryTables);
  // The line-file cache, the channels, the INI document and the command line are built empty by
  // their definitions, which need no code.
  std::atexit(FlushLineFileAtExit);
  std::atexit(CloseAllChannelsAtExit);
  std::atexit(WriteBackIniAtExit);
  std::atexit(DestroyCommandLineAtExit);
}

void InitEngineStatics() {
  static bool done = false;
  if (done) return;
  done = true;
  // In this order, each registering its at-exit handlers as it goes:
  // 1. the GL front end: its fixed-point constants, then its statics (the state record with the
  //    rasterizer and geometry stage is constant-initialised; this registers its release);
  // 2. the console screen record (its handler closes the console video device);
  // 3. the 2D device's polygon buffer;
  // 4. the 3D scene: the texture selection and its growable array;
  // 5. the runtime.
  fixgl::InitFixedTrig();
  fixgl::InitStatics();
  ConsoleScreen::InitStatics();
  std::atexit(FreePolygonBuffer);  // the buffer itself is built empty by its definition
  // 4: the texture selection (the growable array beside it has no user, so none is made).
  InitTextureSelection();
  RuntimeStaticInit();
  InstallEngineHooks();
}
