// Engine start-up and shutdown. The devices join these sequences as their subsystems arrive.
#include <cstdio>
#include <cstdlib>

#include "runtime/program.h"

void EngineStartup() {
  std::atexit(EndProgramAtExit);
  FindProgramDirectory(1024);
  std::puts("Init OK");
}

void EngineShutdown() {
  std::puts("shutdown");
  std::fflush(stdout);
}
