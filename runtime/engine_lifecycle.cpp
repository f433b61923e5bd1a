// Engine start-up and shutdown. The devices join these sequences as their subsystems arrive.
#include <cstdio>
#include <cstdlib>

#include "runtime/program.h"
#include "storage/media_container.h"
#include "storage/storage_state.h"

void EngineStartup() {
  std::atexit(EndProgramAtExit);
  const EngineString programDirectory = FindProgramDirectory(1024);
  // Media are looked up beside the program until the game names its container.
  CreatePackSlots(programDirectory);
  std::puts("Init OK");
}

void EngineShutdown() {
  std::puts("shutdown");
  std::fflush(stdout);
  // Before anything that may replace the process: at-exit handlers do not run after an exec.
  FlushStorageAtEnd();
  ReleasePackSlots();
}
