// The program entry: the engine's statics, then the game's, the command line, start-up, and the
// game's main procedure. Every way out runs through the end-of-program sequence.
#include <cstdio>

#include "engine/engine_lifecycle.h"
#include "engine/static_init.h"
#include "runtime/program.h"

// The game's own.
void InitGameArrays();
void GameMain();

namespace {

void RunProgram(const char* commandLine) {
  CommandLine.AssignText(commandLine);
  ProjectScreenWidth = 320;
  ProjectScreenHeight = 240;
  ProjectFrameRate = 60;
  ProjectPointerFlag = 1;
  ProjectFullScreen = 1;
  ProjectScreenOption = 0;
  DebugReportFlag = 0;
  EngineStartup();
  CurrentLine = 0.0;
  ErrorLine = 0.0;
  ErrorCode = kErrorOrderlyEnd;
  GameMain();
  EndProgramAfterMain();
}

}  // namespace

int main(int argc, char** argv) {
  // Line-buffered even into a pipe, so that each trace line is out before an exec replaces us.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  InitEngineStatics();
  InitGameArrays();
  JoinCommandLine(argc, argv);
  RunProgram(CommandLine.Text());
  return 0;
}
